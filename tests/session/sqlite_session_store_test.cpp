// The SQLite session store on real files: rows and their order, named sessions
// shared by several stores (as by several processes), how runs ended, and the
// writer thread that commits without being asked.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "session/sqlite_session_store.h"
#include "support/stored_rows.h"
#include "textweb/conversions.h"

namespace zorvek {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::numbersInOrder;
using test::rowsOf;

ResultRow row(std::string sequence, std::string number, const char* type, const char* province, const char* city,
              std::string url) {
  ResultRow r;
  r[Sequence] = std::move(sequence);
  r[Number] = std::move(number);
  r[Type] = utf8ToAnsi(type);
  r[Province] = utf8ToAnsi(province);
  r[City] = utf8ToAnsi(city);
  r[SourceUrl] = std::move(url);
  return r;
}

class SessionStoreTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '_');  // parameterised names hold a slash
    file_ = fs::path(ZORVEK_TEST_TMP) / ("session_" + name + ".sqlite");
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(file_.string() + suffix);
  }

  std::unique_ptr<SqliteSessionStore> open(std::chrono::milliseconds interval = 200ms) {
    std::string error;
    auto store = SqliteSessionStore::open(file_.string(), &error, interval);
    EXPECT_TRUE(store) << error;
    return store;
  }

  static SessionStart named(std::string name, SessionMode mode = SessionMode::Keywords) {
    SessionStart start;
    start.name = std::move(name);
    start.mode = mode;
    start.inputs = utf8ToAnsi("手机\r\n广州");
    start.pageRange = "2";
    return start;
  }

  fs::path file_;
};

TEST_F(SessionStoreTest, RowsComeBackInTheOrderAppendedWithEveryFieldAcrossReopening) {
  const ResultRow first = row("1", "13800138000", "移动", "广东", "广州", "http://127.0.0.1/a?q=\xB9\xE3");
  const ResultRow second = row("2", "13900139000", "联通", "", "", "http://127.0.0.1/b");
  const ResultRow third = row("3", "15000150000", "电信", "浙江", "杭州", "http://127.0.0.1/c");
  SessionId session;
  {
    auto store = open();
    session = store->beginSession(named("a"));
    ASSERT_GT(session, 0);
    store->rowAppended(session, first);
    store->rowAppended(session, second);
    store->rowAppended(session, third);
    store->rowRemoved(session, "13900139000");
    // Found again after its removal: it joins at the end with its new sequence.
    store->rowAppended(session, row("3", "13900139000", "联通", "", "", "http://127.0.0.1/d"));
    EXPECT_EQ(numbersInOrder(*store, session),
              (std::vector<std::string>{"13800138000", "15000150000", "13900139000"}));
  }
  auto reopened = open();
  EXPECT_EQ(rowsOf(*reopened, session),
            (std::vector<ResultRow>{first, third, row("3", "13900139000", "联通", "", "", "http://127.0.0.1/d")}));
}

TEST_F(SessionStoreTest, ADeletedSessionLeavesWithItsRunsAndRowsAndTheOthersStay) {
  auto store = open();
  const SessionId gone = store->beginSession(named("gone"));
  const SessionId kept = store->beginSession(named("kept"));
  store->rowAppended(gone, row("1", "13800138000", "移动", "广东", "广州", "http://127.0.0.1/a"));
  store->rowAppended(kept, row("1", "13800138000", "移动", "广东", "广州", "http://127.0.0.1/b"));
  // Recorded but not yet written when the deletion comes: it goes too.
  store->rowAppended(gone, row("2", "13900139000", "联通", "", "", "http://127.0.0.1/c"));

  ASSERT_TRUE(store->deleteSession(gone));
  auto reader = open();  // another process sees the same
  ASSERT_EQ(reader->listSessions().size(), 1u);
  EXPECT_EQ(reader->listSessions()[0].id, kept);
  EXPECT_TRUE(reader->numbersOf(gone).empty());
  EXPECT_EQ(numbersInOrder(*reader, kept), (std::vector<std::string>{"13800138000"}));
  // The name is free again: a new session, with none of the old rows.
  const SessionId again = store->beginSession(named("gone"));
  EXPECT_NE(again, gone);
  EXPECT_TRUE(store->numbersOf(again).empty());
}

TEST_F(SessionStoreTest, ANamedSessionCollectsTheRunsOfSeveralStoresAndKeepsEachNumberOnce) {
  auto one = open();
  auto two = open();  // another process on the same file
  const SessionId first = one->beginSession(named("campaign"));
  const SessionId second = two->beginSession(named("campaign", SessionMode::Navigation));
  ASSERT_GT(first, 0);
  EXPECT_EQ(second, first);

  one->rowAppended(first, row("1", "13800138000", "移动", "广东", "广州", "http://one/1"));
  one->rowAppended(first, row("2", "13800138001", "移动", "广东", "广州", "http://one/2"));
  one->flush();
  two->rowAppended(second, row("1", "13800138001", "移动", "广东", "广州", "http://two/1"));
  two->rowAppended(second, row("2", "13800138002", "移动", "广东", "广州", "http://two/2"));
  two->flush();

  const std::vector<ResultRow> rows = rowsOf(*one, first);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1][SourceUrl], "http://one/2");  // the first store to record a number keeps it
  EXPECT_EQ(one->numbersOf(first), (std::unordered_set<std::string>{"13800138000", "13800138001", "13800138002"}));
  const std::optional<SessionInfo> info = one->findSession("campaign");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->rows, 3);
  EXPECT_EQ(info->mode, SessionMode::Navigation);  // of the latest run
  EXPECT_EQ(one->listSessions().size(), 1u);
}

// How the latest run of a session ended, as the listing shows it.
struct EndingCase {
  const char* name;
  std::vector<std::optional<SessionEnd>> runs;  // each run's end, nullopt: never told
  SessionEnd listed;
};

class SessionEndingTest : public SessionStoreTest, public testing::WithParamInterface<EndingCase> {};

TEST_P(SessionEndingTest, TheLatestRunDecides) {
  for (const std::optional<SessionEnd>& end : GetParam().runs) {
    auto store = open();  // each run a process of its own
    const SessionId session = store->beginSession(named("s"));
    store->rowAppended(session, row("1", "13800138000", "移动", "", "", "u"));
    if (end) store->endSession(session, *end);
  }
  auto store = open();
  const std::optional<SessionInfo> info = store->latestSession();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->end, GetParam().listed);
  EXPECT_EQ(info->endedAt != 0, GetParam().listed != SessionEnd::Interrupted);
  EXPECT_EQ(info->rows, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Endings, SessionEndingTest,
    testing::Values(EndingCase{"Completed", {SessionEnd::Completed}, SessionEnd::Completed},
                    EndingCase{"Stopped", {SessionEnd::Stopped}, SessionEnd::Stopped},
                    EndingCase{"NeverEnded", {std::nullopt}, SessionEnd::Interrupted},
                    EndingCase{"KilledAfterACompletedRun", {SessionEnd::Completed, std::nullopt},
                               SessionEnd::Interrupted},
                    EndingCase{"CompletedAfterAKilledRun", {std::nullopt, SessionEnd::Completed},
                               SessionEnd::Completed}),
    [](const testing::TestParamInfo<EndingCase>& info) { return std::string(info.param.name); });

TEST_F(SessionStoreTest, UnnamedSessionsGetDistinctNamesAndTheLatestComesFirst) {
  auto store = open();
  const SessionId a = store->beginSession({});
  const SessionId b = store->beginSession({});  // the same second
  const SessionId c = store->beginSession(named("x"));
  ASSERT_TRUE(a > 0 && b > 0 && c > 0);
  const std::vector<SessionInfo> sessions = store->listSessions();
  ASSERT_EQ(sessions.size(), 3u);
  EXPECT_EQ(sessions[0].id, c);
  EXPECT_EQ(sessions[1].id, b);
  EXPECT_EQ(sessions[2].id, a);
  EXPECT_NE(sessions[1].name, sessions[2].name);
  EXPECT_EQ(sessions[2].name.substr(0, 2), "20");  // named by the start time
  EXPECT_EQ(store->latestSession()->id, c);
  // By name, or by id when no session has that name.
  EXPECT_EQ(store->findSession(std::to_string(a))->id, a);
  EXPECT_EQ(store->findSession(sessions[1].name)->id, b);
  EXPECT_FALSE(store->findSession("no such session"));
  EXPECT_FALSE(store->findSession("99999"));
}

TEST_F(SessionStoreTest, TheWriterCommitsWithoutBeingAsked) {
  auto writer = open(50ms);
  auto reader = open();
  const SessionId session = writer->beginSession(named("w"));
  writer->rowAppended(session, row("1", "13800138000", "移动", "", "", "u"));
  // No flush: the writer thread commits on its own (the bound on its delay is a benchmark's business).
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (reader->numbersOf(session).empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(reader->numbersOf(session), std::unordered_set<std::string>{"13800138000"});
}

TEST_F(SessionStoreTest, AFileThatCannotBeCreatedGivesNoStore) {
  std::string error;
  EXPECT_FALSE(SqliteSessionStore::open((file_ / "no-such-folder" / "s.sqlite").string(), &error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace zorvek
