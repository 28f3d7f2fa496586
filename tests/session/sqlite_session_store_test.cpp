// The SQLite session store on real files: rows and their order, named sessions
// shared by several stores (as by several processes), how runs ended, and the
// writer thread that commits without being asked.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "session/sqlite_session_store.h"
#include "session/session_restore.h"
#include "support/forked_child.h"
#include "support/held_write_lock.h"
#include "support/recording_updates.h"
#include "support/stored_rows.h"
#include "support/run_folder.h"
#include "support/test_files.h"
#include "text/conversions.h"
#include "text/texts.h"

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

// What a store tells its trouble observer, awaited from the test's thread.
class TroubleWatch {
 public:
  explicit TroubleWatch(SessionStore& store) {
    store.setTroubleObserver([this](const std::string& reason) {
      std::lock_guard lock(mutex_);
      reasons_.push_back(reason);
      told_.notify_all();
    });
  }
  // The first reason told, or nothing within 30 s.
  std::optional<std::string> wait() {
    std::unique_lock lock(mutex_);
    if (!told_.wait_for(lock, 30s, [&] { return !reasons_.empty(); })) return std::nullopt;
    return reasons_.front();
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return reasons_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable told_;
  std::vector<std::string> reasons_;
};

ResultRow numbered(int n, std::size_t urlLength = 20) {
  return row(std::to_string(n), "138" + std::to_string(10000000 + n), "移动", "广东", "广州",
             "http://127.0.0.1/" + std::string(urlLength, 'u'));
}

class SessionStoreTest : public testing::Test {
 protected:
  void SetUp() override {
    file_ = test::freshSqliteFile("session_");
  }

  std::unique_ptr<SqliteSessionStore> open(std::chrono::milliseconds interval = 200ms,
                                           std::chrono::milliseconds patience = 10s) {
    std::string error;
    auto store = SqliteSessionStore::open(file_.string(), &error, interval, patience);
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

// Texts come back byte for byte, also those holding bytes that are not code
// page 936 (a page's URL may hold anything), so a restore prints what the run printed.
TEST_F(SessionStoreTest, EveryTextComesBackByteForByte) {
  std::vector<std::string> urls;
  for (const std::string& text : test::kTextsOfAnyBytes) urls.push_back("http://127.0.0.1/a?q=" + text);
  auto store = open();
  const SessionId session = store->beginSession(named("bytes"));
  std::vector<ResultRow> appended;
  for (std::size_t i = 0; i < urls.size(); ++i) {
    appended.push_back(row(std::to_string(i + 1), "1380013800" + std::to_string(i), "移动", "广东", "广州", urls[i]));
    appended.back()[City] = urls[i].substr(urls[i].find('?') + 1);  // also a column that is short and memoised
    store->rowAppended(session, appended.back());
  }
  EXPECT_EQ(rowsOf(*store, session), appended);
  store.reset();
  EXPECT_EQ(rowsOf(*open(), session), appended);
}

TEST_F(SessionStoreTest, AReadStopsWhereItsVisitorSays) {
  auto store = open();
  const SessionId session = store->beginSession(named("stop"));
  for (int n = 1; n <= 5; ++n) store->rowAppended(session, numbered(n));
  int visited = 0;
  EXPECT_FALSE(store->forEachRowWhile(session, [&](const ResultRow&) { return ++visited < 2; }));
  EXPECT_EQ(visited, 2);
  EXPECT_TRUE(store->forEachRowWhile(session, [](const ResultRow&) { return true; }));
}

TEST_F(SessionStoreTest, AForgottenSessionGoesWithItsRunsAndRowsAndOthersStay) {
  auto store = open();
  const SessionId gone = store->beginSession(named("gone"));
  const SessionId kept = store->beginSession(named("kept"));
  store->rowAppended(gone, row("1", "13800138000", "移动", "广东", "广州", "http://127.0.0.1/a"));
  store->rowAppended(kept, row("1", "13800138000", "移动", "广东", "广州", "http://127.0.0.1/b"));
  // Recorded but not yet written when the deletion comes: it goes too.
  store->rowAppended(gone, row("2", "13900139000", "联通", "", "", "http://127.0.0.1/c"));

  ASSERT_TRUE(store->forgetSession(gone));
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
  EXPECT_EQ(store->sessionWithId(a)->id, a);
  EXPECT_EQ(store->findSession(sessions[1].name)->id, b);
  EXPECT_FALSE(store->findSession("no such session"));
  EXPECT_FALSE(store->sessionWithId(99999));
}

// Names are kept as given, in any script: names that code page 936 cannot
// hold stay apart, and a name of digits is a name, never an id.
TEST_F(SessionStoreTest, SessionNamesAreKeptAsGivenAndNeverTakenForIds) {
  const std::vector<std::string> names = {"한국", "☃☃", "??", "广州 名录", "1", "2", "tab\there", "\x1b[31mred"};
  auto store = open();
  std::vector<SessionId> ids;
  for (const std::string& name : names) {
    ids.push_back(store->beginSession(named(name)));
    ASSERT_GT(ids.back(), 0) << name;
  }
  store.reset();
  auto reader = open();
  EXPECT_EQ(reader->listSessions().size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(reader->findSession(names[i])->id, ids[i]) << names[i];
    EXPECT_EQ(reader->sessionWithId(ids[i])->name, names[i]);
  }
}

// Which sessions a prune at start deletes: those whose latest run ended before the cutoff.
struct PruneCase {
  const char* name;
  std::optional<int> endedDaysAgo;  // the latest run's end; nullopt: it never ended
  bool kept;
};

class SessionPruneTest : public SessionStoreTest, public testing::WithParamInterface<PruneCase> {};

TEST_P(SessionPruneTest, OnlySessionsEndedBeforeTheCutoffGo) {
  constexpr std::int64_t kDay = 24LL * 3600 * 1000;
  const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch()).count();
  {
    auto store = open();
    const SessionId session = store->beginSession(named("s"));
    store->rowAppended(session, numbered(1));
    if (GetParam().endedDaysAgo) store->endSession(session, SessionEnd::Completed);
  }
  if (GetParam().endedDaysAgo) {
    test::execSql(file_, "UPDATE runs SET started_at = " + std::to_string(now - 200 * kDay) + ", ended_at = " +
                             std::to_string(now - *GetParam().endedDaysAgo * kDay));
  } else {
    test::execSql(file_, "UPDATE runs SET started_at = " + std::to_string(now - 200 * kDay));
  }
  auto store = open();
  EXPECT_EQ(store->forgetSessionsEndedBefore(now - 90 * kDay), GetParam().kept ? 0 : 1);
  EXPECT_EQ(store->listSessions().size(), GetParam().kept ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Ages, SessionPruneTest,
                         testing::Values(PruneCase{"EndedLongAgo", 100, false}, PruneCase{"EndedLately", 89, true},
                                         PruneCase{"NeverEnded", std::nullopt, true}),
                         [](const testing::TestParamInfo<PruneCase>& info) { return std::string(info.param.name); });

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

TEST_F(SessionStoreTest, TheOldestRowIsCommittedWhileRowsKeepComing) {
  auto writer = open(50ms);
  auto reader = open();
  const SessionId session = writer->beginSession(named("trickle"));
  EXPECT_TRUE(test::firstRowCommittedWhileRowsKeepComing(*writer, *reader, session,
                                                         [](int n) { return numbered(n); }, 10ms));
}

TEST_F(SessionStoreTest, AFileThatCannotBeCreatedGivesNoStore) {
  std::string error;
  EXPECT_FALSE(SqliteSessionStore::open((file_ / "no-such-folder" / "s.sqlite").string(), &error));
  EXPECT_FALSE(error.empty());
}

TEST_F(SessionStoreTest, RowsHeldUpByAnotherWritersLockAreToldOnceAndKeptUntilTheLockGoes) {
  auto store = open(20ms, 300ms);
  TroubleWatch trouble(*store);
  const SessionId session = store->beginSession(named("locked"));
  ASSERT_GT(session, 0);
  test::HeldWriteLock other(file_);
  ASSERT_TRUE(other.held());

  for (int n = 1; n <= 100; ++n) store->rowAppended(session, numbered(n));
  store->endSession(session, SessionEnd::Completed);
  const std::optional<std::string> reason = trouble.wait();
  ASSERT_TRUE(reason);
  EXPECT_EQ(*reason, "database is locked");
  EXPECT_TRUE(store->troubled());
  store->flush();  // gives up at once: the patience is spent

  other.release();
  store->flush();
  EXPECT_EQ(rowsOf(*store, session).size(), 100u);
  EXPECT_EQ(store->findSession("locked")->end, SessionEnd::Completed);
  EXPECT_EQ(trouble.count(), 1u);
}

TEST_F(SessionStoreTest, RowsPastTheQueuesBoundAreKeptInOrderWhileTheWriterWaitsForALock) {
  auto store = open(20ms, 60s);
  TroubleWatch trouble(*store);
  const SessionId session = store->beginSession(named("bounded"));
  test::HeldWriteLock other(file_);
  ASSERT_TRUE(other.held());
  constexpr int kRows = 100'000;  // a few times the queue's bound
  for (int n = 1; n <= kRows; ++n) store->rowAppended(session, numbered(n));
  EXPECT_GT(store->fullQueueWaits(), 0u);  // the queue is bounded: the appender waited for room
  other.release();
  store->flush();
  const std::vector<ResultRow> rows = rowsOf(*store, session);
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(kRows));
  for (int n = 1; n <= kRows; n += 9999) EXPECT_EQ(rows[n - 1], numbered(n));
  EXPECT_FALSE(store->troubled());
}

// What the window does with it: the catalogue's text, once, in its log and status bar.
TEST_F(SessionStoreTest, TroubleIsSaidOnceInTheRunsLogAndStatusBar) {
  auto store = open(20ms, 200ms);
  test::RecordingUpdates updates;
  logSessionTrouble(*store, updates, /*statusBarToo=*/true);
  const SessionId session = store->beginSession(named("window"));
  test::HeldWriteLock other(file_);
  for (int n = 1; n <= 3; ++n) store->rowAppended(session, numbered(n));
  const std::string text = texts::sessionRecordFailed("database is locked");
  ASSERT_TRUE(updates.waitFor({test::Update::StatusText, text}));
  store->rowAppended(session, numbered(4));
  store->flush();  // fails again, and is not said again
  EXPECT_EQ(updates.texts(test::Update::LogLine), std::vector<std::string>{text + "\r\n"});
  EXPECT_EQ(updates.countText(test::Update::StatusText, text), 1u);
}

TEST_F(SessionStoreTest, ALockHeldForLessThanThePatienceIsWaitedOutInSilence) {
  auto store = open(20ms, 30s);
  TroubleWatch trouble(*store);
  const SessionId session = store->beginSession(named("briefly"));
  auto other = std::make_unique<test::HeldWriteLock>(file_);
  for (int n = 1; n <= 10; ++n) store->rowAppended(session, numbered(n));
  std::thread releaser([&] {
    std::this_thread::sleep_for(300ms);  // the writer is waiting for the lock by now, or soon will be
    other.reset();
  });
  store->flush();
  releaser.join();
  EXPECT_EQ(rowsOf(*store, session).size(), 10u);
  EXPECT_FALSE(store->troubled());
}

TEST_F(SessionStoreTest, OpeningAFileThatIsSetUpWritesNothingSoAnotherWritersLockDoesNotStopIt) {
  open().reset();  // made and set up
  const auto modified = fs::last_write_time(file_);
  test::HeldWriteLock other(file_);
  ASSERT_TRUE(other.held());
  std::string error;
  auto store = SqliteSessionStore::open(file_.string(), &error, 200ms, 30s);
  ASSERT_TRUE(store) << error;
  EXPECT_TRUE(store->listSessions().empty());
  EXPECT_EQ(fs::last_write_time(file_), modified);
}

// A child process whose files may not grow past a limit, as on a full disk:
// the rows that do not fit are told and kept, and stored once there is room.
TEST_F(SessionStoreTest, RowsThatDoNotFitOnTheDiskAreToldAndStoredOnceThereIsRoom) {
  SessionId session;
  {
    auto store = open();
    session = store->beginSession(named("full"));
    ASSERT_GT(session, 0);
  }
  // Forked with no other thread running, so that the child inherits no lock held.
  ASSERT_EQ(test::threadsOfThisProcess(), 1);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead of ending the process
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    const rlim_t unlimited = limit.rlim_cur;
    limit.rlim_cur = static_cast<rlim_t>(fs::file_size(file_)) + 64 * 1024;
    setrlimit(RLIMIT_FSIZE, &limit);
    int status = 0;
    {
      std::string error;
      auto store = SqliteSessionStore::open(file_.string(), &error, 20ms, 300ms);
      if (!store) _exit(10);
      TroubleWatch trouble(*store);
      for (int n = 1; n <= 2000; ++n) store->rowAppended(session, numbered(n, 400));
      const std::optional<std::string> reason = trouble.wait();
      if (!reason || reason->empty()) _exit(11);
      std::fprintf(stderr, "told: %s\n", reason->c_str());
      limit.rlim_cur = unlimited;
      setrlimit(RLIMIT_FSIZE, &limit);
      store->flush();
      if (store->numbersOf(session).size() != 2000) status = 12;
    }
    _exit(status);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no store, 11: nothing told, 12: rows missing";
  auto store = open();
  EXPECT_EQ(store->numbersOf(session).size(), 2000u);
}

}  // namespace
}  // namespace zorvek
