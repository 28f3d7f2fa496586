// The shared session store against a real PostgreSQL server that the test
// starts: rows and runs as the file store keeps them, numbers claimed by one
// of several stores (as by processes on several machines), and a server that
// goes away and comes back during a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <filesystem>
#include <thread>

#include "session/pg_session_store.h"
#include "session/session_restore.h"
#include "support/stored_rows.h"
#include "support/recording_updates.h"
#include "support/postgres_server.h"
#include "textweb/conversions.h"

namespace zorvek {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::numbersInOrder;
using test::rowsOf;

ResultRow row(std::string sequence, std::string number, std::string url = "http://127.0.0.1/p") {
  ResultRow r;
  r[Sequence] = std::move(sequence);
  r[Number] = std::move(number);
  r[Type] = utf8ToAnsi("中国移动");
  r[Province] = utf8ToAnsi("广东");
  r[City] = utf8ToAnsi("广州");
  r[SourceUrl] = std::move(url);
  return r;
}

ResultRow withoutSequence(ResultRow r) {
  r[Sequence].clear();
  return r;
}

// What one process does for a number it finds: claim it, and keep it when the claim holds.
bool keep(PgSessionStore& store, SessionId session, const ResultRow& found) {
  if (store.claimNumbers(session, {withoutSequence(found)}).empty()) return false;
  store.rowAppended(session, found);
  return true;
}

class PgSessionStoreTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new test::PostgresServer; }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(server_->running()) << server_->error();
    const std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
    database_ = "db_" + std::to_string(++databases_);
    ASSERT_TRUE(server_->createDatabase(database_));
    spool_ = fs::path(ZORVEK_TEST_TMP) / ("pg_spool_" + name + ".sqlite");
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(spool_.string() + suffix);
  }
  void TearDown() override {
    if (server_ && !server_->running()) server_->start();
  }

  std::unique_ptr<PgSessionStore> open(std::chrono::milliseconds reconnectInterval = 100ms) {
    std::string error;
    auto store = PgSessionStore::open(server_->url(database_), spool_.string(), &error, 50ms, reconnectInterval);
    EXPECT_TRUE(store) << error;
    return store;
  }

  static SessionStart named(std::string name) { return {std::move(name), SessionMode::Navigation, "t", "1-9 step 1"}; }

  static test::PostgresServer* server_;
  static int databases_;
  std::string database_;
  fs::path spool_;
};

test::PostgresServer* PgSessionStoreTest::server_ = nullptr;
int PgSessionStoreTest::databases_ = 0;

TEST_F(PgSessionStoreTest, KeepsRowsRunsAndSessionsAsTheFileStoreDoes) {
  auto store = open();
  const SessionId session = store->beginSession(named("广州 名录"));
  ASSERT_GT(session, 0);
  const ResultRow first = row("1", "13800138001"), second = row("2", "13800138002", "http://127.0.0.1/p?a=1&b=2");
  EXPECT_TRUE(keep(*store, session, first));
  EXPECT_TRUE(keep(*store, session, second));
  // A row the user removes leaves the session.
  EXPECT_TRUE(keep(*store, session, row("3", "13800138003")));
  store->rowRemoved(session, "13800138003");
  store->endSession(session, SessionEnd::Stopped);
  store->flush();

  auto reader = open();  // another process reads it back
  EXPECT_EQ(rowsOf(*reader, session), (std::vector<ResultRow>{first, second}));
  EXPECT_EQ(reader->numbersOf(session), (std::unordered_set<std::string>{"13800138001", "13800138002"}));
  const std::optional<SessionInfo> info = reader->findSession("广州 名录");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->id, session);
  EXPECT_EQ(info->rows, 2);
  EXPECT_EQ(info->mode, SessionMode::Navigation);
  EXPECT_EQ(info->pageRange, "1-9 step 1");
  EXPECT_EQ(info->end, SessionEnd::Stopped);
  EXPECT_GT(info->endedAt, 0);
  EXPECT_EQ(reader->sessionWithId(session)->name, "广州 名录");
  EXPECT_FALSE(reader->findSession("no such session"));

  // Unnamed sessions are named by their start time, each once; the newest is listed first.
  const SessionId unnamed1 = reader->beginSession({});
  const SessionId unnamed2 = reader->beginSession({});
  ASSERT_GT(unnamed2, unnamed1);
  const std::vector<SessionInfo> listed = reader->listSessions();
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].id, unnamed2);
  EXPECT_NE(listed[0].name, listed[1].name);
  EXPECT_EQ(listed[0].end, SessionEnd::Interrupted);  // not ended yet
  EXPECT_EQ(reader->latestSession()->id, unnamed2);
}

TEST_F(PgSessionStoreTest, ANumberIsKeptByTheFirstStoreToClaimIt) {
  auto one = open(), two = open();
  const SessionId session = one->beginSession(named("shared"));
  ASSERT_EQ(two->beginSession(named("shared")), session);

  EXPECT_TRUE(keep(*one, session, row("1", "13800138001", "http://127.0.0.1/one")));
  EXPECT_FALSE(keep(*two, session, row("1", "13800138001", "http://127.0.0.1/two")));
  EXPECT_TRUE(keep(*two, session, row("1", "13800138002", "http://127.0.0.1/two")));
  // A claim asked again by its own run holds (its first answer may have been lost with a connection).
  EXPECT_EQ(one->claimNumbers(session, {withoutSequence(row("", "13800138001"))}).size(), 1u);
  EXPECT_TRUE(two->claimNumbers(session, {withoutSequence(row("", "13800138001"))}).empty());
  // A claim is seen at once, before the row's append is written.
  EXPECT_EQ(two->numbersOf(session), (std::unordered_set<std::string>{"13800138001", "13800138002"}));
  one->flush();
  two->flush();

  // The number once, with the row and sequence of the store that claimed it.
  EXPECT_EQ(rowsOf(*two, session),
            (std::vector<ResultRow>{row("1", "13800138001", "http://127.0.0.1/one"),
                                    row("1", "13800138002", "http://127.0.0.1/two")}));
  // Another session claims its numbers apart.
  const SessionId other = two->beginSession(named("other"));
  EXPECT_TRUE(keep(*two, other, row("1", "13800138001")));
}

TEST_F(PgSessionStoreTest, StoresClaimingOverlappingPagesAtOnceSplitTheNumbers) {
  auto one = open(), two = open();
  const SessionId session = one->beginSession(named("pages"));
  ASSERT_EQ(two->beginSession(named("pages")), session);
  // Pages of 20 numbers, overlapping by half, claimed by both stores at once in
  // opposite orders: no number is claimed by both, none is lost, none waits for
  // ever. A store's own claim holds again on its next page.
  auto page = [](int first, bool reversed) {
    std::vector<ResultRow> rows;
    for (int n = first; n < first + 20; ++n) rows.push_back(withoutSequence(row("", "1380013" + std::to_string(1000 + n))));
    if (reversed) std::reverse(rows.begin(), rows.end());
    return rows;
  };
  std::set<std::string> keptByOne, keptByTwo;
  auto claimPages = [&](PgSessionStore& store, bool reversed, std::set<std::string>& kept) {
    for (int first = 0; first < 400; first += 10) {
      for (const std::string& number : store.claimNumbers(session, page(first, reversed))) kept.insert(number);
    }
  };
  std::thread other([&] { claimPages(*two, true, keptByTwo); });
  claimPages(*one, false, keptByOne);
  other.join();

  std::set<std::string> all = keptByOne;
  all.insert(keptByTwo.begin(), keptByTwo.end());
  EXPECT_EQ(all.size(), 410u);
  EXPECT_EQ(keptByOne.size() + keptByTwo.size(), 410u);  // none by both
  EXPECT_EQ(one->numbersOf(session).size(), 410u);
}

TEST_F(PgSessionStoreTest, ARunGoesOnWhileTheServerIsAwayAndCatchesUpWhenItIsBack) {
  // This store looks for the server only when asked, so that the other gets there first.
  auto store = open(1h), other = open();
  const SessionId session = other->beginSession(named("outage"));
  ASSERT_EQ(store->beginSession(named("outage")), session);  // the latest run, whose ending the session shows
  ASSERT_TRUE(keep(*store, session, row("1", "13800138001")));
  store->flush();

  ASSERT_TRUE(server_->stop());
  // Without the server nothing can be claimed: the numbers are kept here.
  EXPECT_TRUE(keep(*store, session, row("2", "13800138002")));
  EXPECT_FALSE(store->connected());
  EXPECT_TRUE(keep(*store, session, row("3", "13800138003")));
  EXPECT_TRUE(keep(*store, session, row("4", "13800138004")));
  store->endSession(session, SessionEnd::Completed);

  ASSERT_TRUE(server_->start());
  // The other process reached the server first and kept number 3 meanwhile.
  other->flush();
  ASSERT_TRUE(other->connected());
  EXPECT_TRUE(keep(*other, session, row("9", "13800138003", "http://127.0.0.1/other")));
  other->flush();

  store->flush();  // finds the server and hands on what waited, in its order
  EXPECT_TRUE(store->connected());
  // In the order the server got them; number 3 once.
  EXPECT_EQ(numbersInOrder(*other, session),
            (std::vector<std::string>{"13800138001", "13800138003", "13800138002", "13800138004"}));
  EXPECT_EQ(rowsOf(*other, session)[1][SourceUrl], "http://127.0.0.1/other");  // kept by the one that claimed it
  EXPECT_EQ(other->findSession("outage")->end, SessionEnd::Completed);
}

TEST_F(PgSessionStoreTest, TheWriterFindsTheServerAgainByItself) {
  auto store = open(), reader = open();
  const SessionId session = store->beginSession(named("unattended"));
  ASSERT_TRUE(server_->stop());
  EXPECT_TRUE(keep(*store, session, row("1", "13800138001")));
  ASSERT_TRUE(server_->start());
  // Nobody asks the store to write: its writer looks for the server again.
  std::vector<std::string> numbers;
  for (int i = 0; i < 200 && numbers.empty(); ++i) {
    std::this_thread::sleep_for(50ms);
    numbers = numbersInOrder(*reader, session);
  }
  EXPECT_EQ(numbers, std::vector<std::string>{"13800138001"});
  EXPECT_TRUE(store->connected());
}

TEST_F(PgSessionStoreTest, TheRunsLogSaysWhenTheServerGoesAndComesBack) {
  test::RecordingUpdates updates;  // outlives the store, which may speak as it closes
  auto store = open(1h);
  logServerReach(*store, updates, "lost\r\n", "back\r\n");
  const SessionId session = store->beginSession(named("told"));
  ASSERT_TRUE(keep(*store, session, row("1", "13800138001")));
  EXPECT_TRUE(updates.texts(test::Update::LogLine).empty());  // nothing to say while all is well

  ASSERT_TRUE(server_->stop());
  EXPECT_TRUE(keep(*store, session, row("2", "13800138002")));
  EXPECT_TRUE(keep(*store, session, row("3", "13800138003")));  // said once, not once a number
  ASSERT_TRUE(server_->start());
  store->flush();
  EXPECT_EQ(updates.texts(test::Update::LogLine), (std::vector<std::string>{"lost\r\n", "back\r\n"}));
}

TEST_F(PgSessionStoreTest, WhatWaitedWhenTheProcessEndedIsHandedOnByTheNextStore) {
  SessionId session;
  {
    auto store = open();
    session = store->beginSession(named("handed on"));
    ASSERT_TRUE(keep(*store, session, row("1", "13800138001")));
    ASSERT_TRUE(server_->stop());
    EXPECT_TRUE(keep(*store, session, row("2", "13800138002")));
    store->endSession(session, SessionEnd::Stopped);
  }  // ends with the server away: the rows are in the spool file
  ASSERT_TRUE(server_->start());

  auto next = open();
  EXPECT_EQ(numbersInOrder(*next, session), (std::vector<std::string>{"13800138001", "13800138002"}));
  EXPECT_EQ(next->findSession("handed on")->end, SessionEnd::Stopped);
  // Handed on once: a third store finds the spool empty.
  next.reset();
  EXPECT_EQ(numbersInOrder(*open(), session).size(), 2u);
}

TEST_F(PgSessionStoreTest, AServerOutOfReachIsRefusedWithoutShowingItsPassword) {
  const std::string url = "postgresql://zorvek:s3cret-word@/postgres?host=/nonexistent-socket-folder";
  std::string error;
  EXPECT_FALSE(PgSessionStore::open(url, spool_.string(), &error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(error.find("s3cret-word"), std::string::npos) << error;
  EXPECT_EQ(serverLabel(url), "zorvek@/nonexistent-socket-folder/postgres");
  EXPECT_EQ(serverLabel("host=db.example port=5433 dbname=zv user=u password=p"), "u@db.example:5433/zv");
}

TEST_F(PgSessionStoreTest, AForgottenSessionGoesWithItsRunsAndRows) {
  auto store = open();
  const SessionId gone = store->beginSession(named("gone"));
  const SessionId kept = store->beginSession(named("kept"));
  for (const SessionId session : {gone, kept}) {
    ASSERT_GT(session, 0);
    store->rowAppended(session, row("1", "13800138001"));
    store->endSession(session, SessionEnd::Completed);
  }
  ASSERT_TRUE(store->forgetSession(gone));
  auto reader = open();
  EXPECT_FALSE(reader->sessionWithId(gone));
  EXPECT_TRUE(rowsOf(*reader, gone).empty());
  EXPECT_EQ(rowsOf(*reader, kept).size(), 1u);
}

}  // namespace
}  // namespace zorvek
