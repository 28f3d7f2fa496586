// The shared session store against a real PostgreSQL server that the test
// starts: rows and runs as the file store keeps them, numbers claimed by one
// of several stores (as by processes on several machines), and a server that
// goes away and comes back during a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <filesystem>
#include <latch>
#include <thread>

#include "session/pg_connection.h"
#include "session/pg_session_store.h"
#include "session/pending_spool.h"
#include "session/session_restore.h"
#include "session/work_queue.h"
#include "support/stored_rows.h"
#include "support/recording_updates.h"
#include "support/freezing_proxy.h"
#include "support/run_folder.h"
#include "support/postgres_server.h"
#include "text/conversions.h"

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

// What one process does for a page it harvests: claims the page's new
// numbers, appends those that are its own (numbered on from `kept`), and
// settles the claim. Gives the rows it appended.
std::vector<ResultRow> keepPage(PgSessionStore& store, SessionId session, std::vector<ResultRow> page, int kept = 0) {
  for (std::size_t i = 0; i < page.size(); ++i) page[i][Sequence] = std::to_string(kept + i + 1);
  const PageClaim answer = store.claimNumbers(session, page);
  std::vector<ResultRow> appended;
  for (ResultRow found : page) {
    if (answer.mine.count(found[Number]) == 0) continue;
    found[Sequence] = std::to_string(kept + appended.size() + 1);
    store.rowAppended(session, found);
    appended.push_back(found);
  }
  store.settleClaim(answer.id);
  return appended;
}

// The same for a page of one number, numbered as `found` is.
bool keep(PgSessionStore& store, SessionId session, const ResultRow& found) {
  return !keepPage(store, session, {found}, std::stoi(found[Sequence]) - 1).empty();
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
    database_ = "db_" + std::to_string(++databases_);
    ASSERT_TRUE(server_->createDatabase(database_));
    spool_ = test::freshSqliteFile("pg_spool_");
  }
  void TearDown() override {
    if (server_ && !server_->running()) server_->start();
  }

  std::unique_ptr<PgSessionStore> open(std::chrono::milliseconds reconnectInterval = 100ms, std::string url = {},
                                        const fs::path& spool = {}) {
    if (url.empty()) url = server_->url(database_);
    std::string error;
    auto store = PgSessionStore::open(url, (spool.empty() ? spool_ : spool).string(), &error, 50ms, reconnectInterval);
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

// The server keeps UTF-8 only, yet every text comes back byte for byte, also
// one holding bytes that are not code page 936 (a page's URL may hold any),
// whether a claim wrote it or the hand-on of rows kept while the server was away.
TEST_F(PgSessionStoreTest, EveryTextComesBackByteForByte) {
  auto store = open(1h);
  const SessionId session = store->beginSession(named("bytes"));
  std::vector<ResultRow> kept;
  auto rowOf = [&](const std::string& text) {
    ResultRow r = row(std::to_string(kept.size() + 1), "1380013800" + std::to_string(kept.size()),
                      "http://127.0.0.1/a?q=" + text);
    r[Type] = r[Province] = r[City] = text;
    return r;
  };
  for (const std::string& text : test::kTextsOfAnyBytes) {
    kept.push_back(rowOf(text));
    ASSERT_TRUE(keep(*store, session, kept.back()));
  }
  ASSERT_TRUE(server_->stop());
  for (const std::string& text : test::kTextsOfAnyBytes) {
    kept.push_back(rowOf(text));
    ASSERT_TRUE(keep(*store, session, kept.back()));
  }
  ASSERT_FALSE(store->connected());
  ASSERT_TRUE(server_->start());
  store->flush();
  ASSERT_TRUE(store->connected());
  EXPECT_EQ(rowsOf(*open(), session), kept);
}

// A database an earlier version set up, whose rows have no byte columns yet:
// its rows are read as they were, and rows of any bytes are added to it.
TEST_F(PgSessionStoreTest, ADatabaseOfAnEarlierVersionIsReadAndWrittenOn) {
  {
    PgConnection earlier;
    ASSERT_TRUE(earlier.connect(server_->url(database_)));
    ASSERT_TRUE(earlier.run(R"sql(
CREATE TABLE zorvek_sessions (id BIGSERIAL PRIMARY KEY, name TEXT NOT NULL UNIQUE, created_at BIGINT NOT NULL);
CREATE TABLE zorvek_runs (id BIGSERIAL PRIMARY KEY, session_id BIGINT NOT NULL REFERENCES zorvek_sessions(id),
  mode TEXT NOT NULL, inputs TEXT NOT NULL, page_range TEXT NOT NULL, started_at BIGINT NOT NULL, ended_at BIGINT,
  ending TEXT);
CREATE TABLE zorvek_rows (id BIGSERIAL PRIMARY KEY, session_id BIGINT NOT NULL REFERENCES zorvek_sessions(id),
  run_id BIGINT NOT NULL, sequence TEXT, number TEXT NOT NULL, type TEXT NOT NULL, province TEXT NOT NULL,
  city TEXT NOT NULL, source_url TEXT NOT NULL, found BIGINT, UNIQUE (session_id, number));
INSERT INTO zorvek_sessions (name, created_at) VALUES ('earlier', 1);
INSERT INTO zorvek_runs (session_id, mode, inputs, page_range, started_at, ended_at, ending)
  VALUES (1, 'navigation', 't', '1-9 step 1', 1, 2, 'completed');
INSERT INTO zorvek_rows (session_id, run_id, sequence, found, number, type, province, city, source_url)
  VALUES (1, 1, '1', 1, '13800138001', '中国移动', '广东', '广州', 'http://127.0.0.1/广');
)sql")) << earlier.lastError();
  }
  auto store = open();
  const SessionId session = store->findSession("earlier")->id;
  const ResultRow earlier = row("1", "13800138001", utf8ToAnsi("http://127.0.0.1/广"));
  ASSERT_EQ(rowsOf(*store, session), std::vector<ResultRow>{earlier});

  ASSERT_EQ(store->beginSession(named("earlier")), session);
  const ResultRow odd = row("2", "13800138002", "http://127.0.0.1/?q=\xB9");
  EXPECT_TRUE(keep(*store, session, odd));
  store->flush();
  EXPECT_EQ(rowsOf(*open(), session), (std::vector<ResultRow>{earlier, odd}));
}

// The window removes rows after its run has ended, or from a session it
// restored without running in it: both reach the session.
TEST_F(PgSessionStoreTest, RemovalsOutsideARunAreRecorded) {
  auto store = open();
  const SessionId session = store->beginSession(named("removed later"));
  for (const char* number : {"13800138001", "13800138002", "13800138003"}) ASSERT_TRUE(keep(*store, session, row("1", number)));
  store->endSession(session, SessionEnd::Completed);
  store->rowRemoved(session, "13800138001");
  store->flush();

  auto restoring = open();  // another process that only restored the session
  restoring->rowRemoved(session, "13800138003");
  restoring->flush();
  EXPECT_EQ(numbersInOrder(*open(), session), std::vector<std::string>{"13800138002"});
}

TEST_F(PgSessionStoreTest, ANumberIsKeptByTheFirstStoreToClaimIt) {
  auto one = open(), two = open();
  const SessionId session = one->beginSession(named("shared"));
  ASSERT_EQ(two->beginSession(named("shared")), session);

  EXPECT_TRUE(keep(*one, session, row("1", "13800138001", "http://127.0.0.1/one")));
  EXPECT_FALSE(keep(*two, session, row("1", "13800138001", "http://127.0.0.1/two")));
  EXPECT_TRUE(keep(*two, session, row("1", "13800138002", "http://127.0.0.1/two")));
  // A settled claim is the session's row at once, before any write behind.
  EXPECT_EQ(two->numbersOf(session), (std::unordered_set<std::string>{"13800138001", "13800138002"}));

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
    for (int n = first; n < first + 20; ++n) rows.push_back(row("", "1380013" + std::to_string(1000 + n)));
    if (reversed) std::reverse(rows.begin(), rows.end());
    return rows;
  };
  std::set<std::string> keptByOne, keptByTwo;
  auto claimPages = [&](PgSessionStore& store, bool reversed, std::set<std::string>& kept) {
    for (int first = 0; first < 400; first += 10) {
      for (const ResultRow& appended : keepPage(store, session, page(first, reversed), kept.size())) {
        EXPECT_TRUE(kept.insert(appended[Number]).second);
      }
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
  EXPECT_EQ(server_->log().find("deadlock detected"), std::string::npos);
}

// A page whose numbers run backwards, one of them held by another process and
// one the run stopped before keeping: the rows come back in the order found,
// numbered as they were appended, and the number never kept is free again.
TEST_F(PgSessionStoreTest, APageKeepsItsOrderAndReleasesWhatItDidNotKeep) {
  auto one = open(), two = open();
  const SessionId session = two->beginSession(named("order"));  // the earlier run: its rows come first
  ASSERT_EQ(one->beginSession(named("order")), session);
  ASSERT_TRUE(keep(*two, session, row("1", "13800138007", "http://127.0.0.1/two")));

  std::vector<ResultRow> page = {row("", "13800138009"), row("", "13800138007"), row("", "13800138005"),
                                 row("", "13800138001")};
  const PageClaim answer = one->claimNumbers(session, page);
  EXPECT_EQ(answer.mine, (std::unordered_set<std::string>{"13800138009", "13800138005", "13800138001"}));
  EXPECT_EQ(answer.unsettled, 0);
  // The page keeps two of its three before the run stops; they take sequences 1 and 2.
  one->rowAppended(session, row("1", "13800138009"));
  one->rowAppended(session, row("2", "13800138005"));
  one->settleClaim(answer.id);
  one->flush();

  EXPECT_EQ(rowsOf(*two, session), (std::vector<ResultRow>{row("1", "13800138007", "http://127.0.0.1/two"),
                                                             row("1", "13800138009"), row("2", "13800138005")}));
  EXPECT_TRUE(keep(*two, session, row("2", "13800138001", "http://127.0.0.1/two")));
}

// A page whose numbers are partly held by another process already: the new
// ones are this process's, written whole in one statement whatever their
// texts hold, and a byte column is stored only for a text that cannot give
// its bytes back (NULL otherwise, as older rows have it).
TEST_F(PgSessionStoreTest, APageMixingHeldAndNewNumbersKeepsTheNewOnesWithEveryText) {
  auto one = open(), two = open();
  const SessionId session = two->beginSession(named("mixed"));  // the earlier run: its rows come first
  ASSERT_EQ(one->beginSession(named("mixed")), session);
  const std::vector<ResultRow> held = {row("1", "13800138004", "http://127.0.0.1/two"),
                                       row("2", "13800138002", "http://127.0.0.1/two")};
  for (const ResultRow& found : held) ASSERT_TRUE(keep(*two, session, found));

  struct Text {
    std::string text;
    bool exact;  // code page 936 gives the same bytes back
  };
  const Text texts[] = {{"say \"hi\"", true}, {"back\\slash\\", true}, {"{brace},comma", true}, {" blanks ", true},
                        {"NULL", true},         {"", true},                {"\xB9\xE3", true},      {"\xB9\"{\\", false},
                        {"\xB9", false}};
  // Numbers falling as the page goes, the held ones between them.
  std::vector<ResultRow> page;
  std::set<std::string> inexact;
  for (std::size_t i = 0; i < std::size(texts); ++i) {
    ResultRow found = row("", "139000000" + std::to_string(20 - i), "http://127.0.0.1/p?q=" + texts[i].text);
    found[Type] = found[Province] = found[City] = texts[i].text;
    if (!texts[i].exact) inexact.insert(found[Number]);
    page.push_back(found);
    if (i == 2 || i == 5) page.push_back(row("", held[i / 5][Number], "http://127.0.0.1/one"));
  }
  const std::vector<ResultRow> appended = keepPage(*one, session, page);
  ASSERT_EQ(appended.size(), std::size(texts));
  for (std::size_t i = 0; i < appended.size(); ++i) EXPECT_EQ(appended[i][Type], texts[i].text) << i;
  one->flush();

  std::vector<ResultRow> stored = held;
  stored.insert(stored.end(), appended.begin(), appended.end());
  EXPECT_EQ(rowsOf(*open(), session), stored);
  PgConnection reader;
  ASSERT_TRUE(reader.connect(server_->url(database_)));
  const PgResult bytes = reader.exec(
      "SELECT number FROM zorvek_rows WHERE session_id = $1 AND type_bytes IS NOT NULL AND province_bytes IS NOT NULL "
      "AND city_bytes IS NOT NULL AND source_url_bytes IS NOT NULL",
      {std::to_string(session)});
  std::set<std::string> withBytes;
  for (int i = 0; i < bytes.rows(); ++i) withBytes.emplace(bytes.text(i, 0));
  EXPECT_EQ(withBytes, inexact);
  EXPECT_EQ(reader.exec("SELECT count(*) FROM zorvek_rows WHERE type_bytes IS NOT NULL OR source_url_bytes IS NOT NULL")
                .int64(0, 0),
            static_cast<std::int64_t>(inexact.size()));
}

// A page is claimed, kept and committed in one exchange with the server; only
// a page cut short (its run stopped) costs another, to free what it did not keep.
TEST_F(PgSessionStoreTest, APageCostsOneExchangeUnlessItIsCutShort) {
  struct Case {
    const char* what;
    std::vector<std::string> kept;  // of 13800138001 and 13800138002, in the order appended
    std::int64_t exchanges;
  };
  const Case cases[] = {
      {"every number kept", {"13800138001", "13800138002"}, 1},
      {"one kept before the stop", {"13800138002"}, 2},
  };
  for (const Case& c : cases) {
    auto store = open(1h);
    const SessionId session = store->beginSession(named(c.what));
    store->flush();  // the spool of earlier stores is looked at once, before the page
    const std::int64_t before = PgConnection::exchangesSoFar();
    const PageClaim answer = store->claimNumbers(session, {row("1", "13800138001"), row("2", "13800138002")});
    EXPECT_EQ(answer.mine.size(), 2u) << c.what;
    std::vector<ResultRow> appended;
    for (const std::string& number : c.kept) {
      appended.push_back(row(std::to_string(appended.size() + 1), number));
      store->rowAppended(session, appended.back());
    }
    store->settleClaim(answer.id);
    EXPECT_EQ(PgConnection::exchangesSoFar() - before, c.exchanges) << c.what;
    EXPECT_EQ(rowsOf(*open(), session), appended) << c.what;
  }
}

// Pages of one process claim at once from several threads, their numbers
// overlapping: whether their claims meet in one exchange or not, each number
// is given to one page only, and the session holds it once, with the sequence it was
// kept under (not the one it was offered with).
TEST_F(PgSessionStoreTest, ClaimsMadeAtOnceGiveEachNumberToOnePage) {
  auto store = open();
  const SessionId session = store->beginSession(named("together"));
  constexpr int kThreads = 4, kRounds = 20;
  std::mutex keptMutex;
  std::vector<ResultRow> kept;  // in the order kept, numbered as kept
  std::set<std::string> offered;
  for (int round = 0; round < kRounds; ++round) {
    std::latch start(kThreads);
    std::vector<std::thread> pages;
    for (int t = 0; t < kThreads; ++t) {
      // Page t carries numbers t to t + 2 of the round: neighbours share two.
      std::vector<ResultRow> page;
      for (int k = t; k < t + 3; ++k) {
        page.push_back(row("0", "1380" + std::to_string(1000000 + round * 10 + k)));
        offered.insert(page.back()[Number]);
      }
      pages.emplace_back([&, page] {
        start.arrive_and_wait();
        const PageClaim answer = store->claimNumbers(session, page);
        EXPECT_EQ(answer.unsettled, 0);
        for (ResultRow found : page) {
          if (answer.mine.count(found[Number]) == 0) continue;
          std::lock_guard lock(keptMutex);
          found[Sequence] = std::to_string(kept.size() + 1);
          store->rowAppended(session, found);
          kept.push_back(found);
        }
        store->settleClaim(answer.id);
      });
    }
    for (std::thread& page : pages) page.join();
  }
  store->flush();
  // Every number once, by whichever page got it.
  std::set<std::string> keptNumbers;
  for (const ResultRow& found : kept) EXPECT_TRUE(keptNumbers.insert(found[Number]).second) << found[Number];
  EXPECT_EQ(keptNumbers, offered);
  EXPECT_EQ(rowsOf(*open(), session), kept);
}

// A claim the server refuses for now (here: a table lock held past the lock
// time-out) is tried again; one it still refuses is nobody's here, and the
// server stays in use.
TEST_F(PgSessionStoreTest, AClaimTheServerKeepsRefusingIsNotKept) {
  std::string error;
  auto store = PgSessionStore::open(server_->url(database_) + "&options=-c%20lock_timeout%3D100", spool_.string(),
                                    &error, 50ms, 100ms);
  ASSERT_TRUE(store) << error;
  const SessionId session = store->beginSession(named("refused"));
  PgConnection holder;
  ASSERT_TRUE(holder.connect(server_->url(database_)));
  ASSERT_TRUE(holder.run("BEGIN; LOCK TABLE zorvek_rows IN EXCLUSIVE MODE"));

  const PageClaim refused = store->claimNumbers(session, {row("1", "13800138001"), row("2", "13800138002")});
  store->settleClaim(refused.id);
  EXPECT_TRUE(refused.mine.empty());
  EXPECT_EQ(refused.unsettled, 2);
  EXPECT_TRUE(store->connected());

  ASSERT_TRUE(holder.run("COMMIT"));
  EXPECT_EQ(keepPage(*store, session, {row("", "13800138001"), row("", "13800138002")}).size(), 2u);
  EXPECT_EQ(numbersInOrder(*store, session), (std::vector<std::string>{"13800138001", "13800138002"}));
  EXPECT_EQ(numbersInOrder(*open(), session), (std::vector<std::string>{"13800138001", "13800138002"}));
}

// A page whose server goes away between its claim and its settling keeps the
// rows it printed: they wait in the spool and reach the server when it is back.
TEST_F(PgSessionStoreTest, APageWhoseServerGoesBeforeItIsSettledKeepsItsRows) {
  auto store = open();
  const SessionId session = store->beginSession(named("unsettled"));
  const PageClaim answer = store->claimNumbers(session, {row("1", "13800138001")});
  ASSERT_EQ(answer.mine.size(), 1u);
  store->rowAppended(session, row("1", "13800138001"));
  ASSERT_TRUE(server_->stop());
  store->settleClaim(answer.id);
  ASSERT_TRUE(server_->start());
  store->flush();
  EXPECT_EQ(rowsOf(*open(), session), std::vector<ResultRow>{row("1", "13800138001")});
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
  // Run by run, each in the order found; number 3 once, kept by the run that claimed it.
  EXPECT_EQ(numbersInOrder(*other, session),
            (std::vector<std::string>{"13800138003", "13800138001", "13800138002", "13800138004"}));
  EXPECT_EQ(rowsOf(*other, session)[0][SourceUrl], "http://127.0.0.1/other");
  EXPECT_EQ(other->findSession("outage")->end, SessionEnd::Completed);
}

// Two processes kept the same numbers while the server was away, each in the
// order its pages found them, and hand them on at once while a third holds
// one of them uncommitted. They wait on each other in turn, never in a
// circle, and every row of both reaches the session.
TEST_F(PgSessionStoreTest, StoresHandingOnSharedNumbersAtOnceNeitherDeadlockNorLoseARow) {
  const std::string url = server_->url(database_);
  SessionId session = 0;
  std::int64_t run = 0;
  {
    auto first = open();
    session = first->beginSession(named("handed on together"));
    ASSERT_GT(session, 0);
  }
  PgConnection holder, watcher;
  ASSERT_TRUE(holder.connect(url));
  ASSERT_TRUE(watcher.connect(url));
  run = watcher.exec("SELECT max(id) FROM zorvek_runs").int64(0, 0);
  ASSERT_GT(run, 0);

  const std::string x = "13800138001", z = "13800138002", y = "13800138003";
  const fs::path spoolOne = test::freshSqliteFile("pg_spool_one_"), spoolTwo = test::freshSqliteFile("pg_spool_two_");
  auto spoolRows = [&](const fs::path& file, const std::vector<std::string>& numbers) {
    std::vector<SharedChange> changes;
    for (const std::string& number : numbers) {
      SharedChange change;
      change.session = session;
      change.run = run;
      change.row = row(std::to_string(changes.size() + 1), number);
      changes.push_back(change);
    }
    auto spool = PendingSpool::open(file.string(), serverLabel(url));
    ASSERT_TRUE(spool);
    ASSERT_TRUE(spool->add(changes));
  };
  spoolRows(spoolOne, {x, z, y, "13800138011"});
  spoolRows(spoolTwo, {y, z, x, "13800138012"});

  ASSERT_TRUE(holder.run(("BEGIN; INSERT INTO zorvek_rows (session_id, run_id, number, type, province, city, "
                          "source_url) VALUES (" + std::to_string(session) + ", " + std::to_string(run) + ", '" + z +
                          "', '', '', '', '')").c_str()));
  // These stores look for the server only when asked. They open while the
  // number is held: opening the session does not wait on the tables.
  auto one = open(1h, url, spoolOne), two = open(1h, url, spoolTwo);
  std::thread handOnOne([&] { one->numbersOf(session); });
  std::thread handOnTwo([&] { two->numbersOf(session); });
  // Both hand-ons wait (on the held number, or one on the other) before it is let go.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (watcher.exec("SELECT count(*) FROM pg_locks WHERE NOT granted").int64(0, 0) < 2 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(holder.run("ROLLBACK"));
  handOnOne.join();
  handOnTwo.join();

  std::vector<std::string> numbers = numbersInOrder(*open(), session);
  std::sort(numbers.begin(), numbers.end());
  EXPECT_EQ(numbers, (std::vector<std::string>{x, z, y, "13800138011", "13800138012"}));
  EXPECT_FALSE(one->troubled());
  EXPECT_FALSE(two->troubled());
  EXPECT_EQ(server_->log().find("deadlock detected"), std::string::npos);
}

// A change the server will never take is not kept for ever: it is said, with
// the server's own reason, and the changes written with it are kept.
TEST_F(PgSessionStoreTest, AChangeTheServerNeverTakesIsToldWithTheServersReasonAndCostsNoOther) {
  auto store = open(1h);
  std::mutex mutex;
  std::vector<std::string> reasons;
  store->setTroubleObserver([&](const std::string& reason) {
    std::lock_guard lock(mutex);
    reasons.push_back(reason);
  });
  const SessionId session = store->beginSession(named("refused for good"));
  PgConnection admin;
  ASSERT_TRUE(admin.connect(server_->url(database_)));
  ASSERT_TRUE(admin.run("ALTER TABLE zorvek_rows ADD CONSTRAINT no_number_ending_in_nine CHECK (number NOT LIKE '%9')"));

  for (const char* number : {"13800138001", "13800138009", "13800138002"}) store->rowAppended(session, row("1", number));
  store->flush();  // by its end the writer, or the flush itself, has tried every row
  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(reasons.size(), 1u);
    EXPECT_NE(reasons[0].find("23514"), std::string::npos) << reasons[0];
    EXPECT_NE(reasons[0].find("no_number_ending_in_nine"), std::string::npos) << reasons[0];
  }
  EXPECT_EQ(numbersInOrder(*store, session), (std::vector<std::string>{"13800138001", "13800138002"}));
  EXPECT_EQ(numbersInOrder(*open(), session), (std::vector<std::string>{"13800138001", "13800138002"}));
}

// A worker's done and failed marks of one batch are written a statement for
// each kind, each mark to its own task, and only to a task still leased to
// that worker. A mark the server refuses for good (here: a check on the
// table) is told and costs no other mark of its batch.
TEST_F(PgSessionStoreTest, TaskMarksAreWrittenTogetherAndARefusedOneCostsNoOther) {
  std::string error;
  // It writes when flushed, not before: every mark goes in one batch.
  auto store = PgSessionStore::open(server_->url(database_), spool_.string(), &error, 1h, 1h);
  ASSERT_TRUE(store) << error;
  std::vector<std::string> reasons;
  store->setTroubleObserver([&](const std::string& reason) { reasons.push_back(reason); });
  auto queue = WorkQueue::open(server_->url(database_), "marks", "worker-1", 60s, &error);
  ASSERT_TRUE(queue) << error;
  std::vector<std::string> urls;
  for (int n = 1; n <= WorkQueue::kFirstBatch; ++n) urls.push_back("http://127.0.0.1/page-" + std::to_string(n));
  ASSERT_EQ(queue->start("definition", urls, TaskKind::Page, nullptr), CampaignJoin::Started);
  queue->commitDoneWith(store.get());
  const std::vector<QueuedTask> tasks = queue->take();
  ASSERT_EQ(tasks.size(), urls.size());

  PgConnection admin;
  ASSERT_TRUE(admin.connect(server_->url(database_)));
  ASSERT_TRUE(admin.run("ALTER TABLE zorvek_tasks ADD CONSTRAINT page_3_never_done "
                        "CHECK (state <> 'done' OR url NOT LIKE '%/page-3'); "
                        "UPDATE zorvek_tasks SET worker = 'worker-2' WHERE url LIKE '%/page-4'"));
  struct Mark {
    int page;
    const char* failure;  // nullptr: done
    const char* state;    // afterwards
    const char* worker;
  };
  const Mark marks[] = {
      {1, nullptr, "done", "worker-1"},
      {3, nullptr, "leased", "worker-1"},  // refused by the check
      {4, nullptr, "leased", "worker-2"},  // leased to another worker meanwhile
      {2, "no answer, {twice} \"in\" a \\ row", "failed", "worker-1"},
      {5, "", "failed", "worker-1"},
  };
  for (const Mark& mark : marks) {
    const QueuedTask& task = tasks[mark.page - 1];
    ASSERT_EQ(task.url, urls[mark.page - 1]);
    if (mark.failure) {
      queue->pageFailed(task, mark.failure);
    } else {
      queue->pageDone(task);
    }
  }
  store->flush();

  const PgResult stored = admin.exec("SELECT state, worker, coalesce(reason, '-') FROM zorvek_tasks ORDER BY id");
  ASSERT_EQ(stored.rows(), static_cast<int>(urls.size()));
  for (const Mark& mark : marks) {
    const int row = mark.page - 1;
    EXPECT_EQ(stored.text(row, 0), mark.state) << mark.page;
    EXPECT_EQ(stored.text(row, 1), mark.worker) << mark.page;
    EXPECT_EQ(stored.text(row, 2), mark.failure && mark.worker == std::string("worker-1") ? mark.failure : "-")
        << mark.page;
  }
  ASSERT_EQ(reasons.size(), 1u);
  EXPECT_NE(reasons[0].find("page_3_never_done"), std::string::npos) << reasons[0];
}

// Server away and spool locked by another process: the rows stay in memory,
// the trouble is told once it lasts, and they reach the server in the end.
TEST_F(PgSessionStoreTest, ASpoolThatCannotBeWrittenLosesNothingAndIsTold) {
  auto store = open();
  std::mutex mutex;
  std::condition_variable told;
  std::vector<std::string> reasons;
  store->setTroubleObserver([&](const std::string& reason) {
    std::lock_guard lock(mutex);
    reasons.push_back(reason);
    told.notify_all();
  });
  const SessionId session = store->beginSession(named("spool locked"));
  ASSERT_TRUE(keep(*store, session, row("1", "13800138001")));
  sqlite3* locker = nullptr;
  ASSERT_EQ(sqlite3_open(spool_.c_str(), &locker), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(locker, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  ASSERT_TRUE(server_->stop());
  EXPECT_TRUE(keep(*store, session, row("2", "13800138002")));
  EXPECT_TRUE(keep(*store, session, row("3", "13800138003")));
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(told.wait_for(lock, 60s, [&] { return !reasons.empty(); }));
    EXPECT_EQ(reasons.size(), 1u);
  }
  EXPECT_TRUE(store->troubled());

  sqlite3_exec(locker, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(locker);
  ASSERT_TRUE(server_->start());
  store->flush();
  EXPECT_EQ(numbersInOrder(*open(), session), (std::vector<std::string>{"13800138001", "13800138002", "13800138003"}));
}

TEST_F(PgSessionStoreTest, TheOldestRowIsWrittenWhileRowsKeepComing) {
  auto writer = open(), reader = open();
  const SessionId session = writer->beginSession(named("trickle"));
  EXPECT_TRUE(test::firstRowCommittedWhileRowsKeepComing(
      *writer, *reader, session, [](int n) { return row(std::to_string(n), std::to_string(13900000000 + n)); },
      10ms));
}

// A server that stops answering holds the writer up: the queue fills, the
// appender waits for room (it never drops a row), and every row reaches the
// server once it answers again.
TEST_F(PgSessionStoreTest, AFullQueueMakesTheAppenderWaitAndLosesNoRow) {
  test::FreezingProxy proxy(server_->socketPath());
  auto store = open(100ms, "postgresql://zorvek@127.0.0.1:" + std::to_string(proxy.port()) + "/" + database_);
  const SessionId session = store->beginSession(named("frozen"));
  ASSERT_GT(session, 0);
  proxy.freeze();
  // The writer takes a queue and waits on the server; the next queue fills
  // while it waits (however slowly the rows come, within this many).
  constexpr int kMostRows = 20 * static_cast<int>(PgSessionStore::kQueueLimit);
  std::unordered_set<std::string> appended;
  for (int n = 1; n <= kMostRows && store->fullQueueWaits() == 0; ++n) {
    const ResultRow found = row(std::to_string(n), std::to_string(13900000000 + n));
    store->rowAppended(session, found);
    appended.insert(found[Number]);
  }
  EXPECT_GT(store->fullQueueWaits(), 0u);
  proxy.thaw();

  // Nobody asks: the writer hands on what waited once it reaches the server again.
  auto reader = open();
  std::unordered_set<std::string> stored;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (stored.size() < appended.size() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
    stored = reader->numbersOf(session);
  }
  EXPECT_EQ(stored, appended);
  EXPECT_FALSE(store->troubled());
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

// Passwords around the characters that URLs and the key=value form treat
// specially; "Qx7" and "Zk9" stand for any part of the password.
struct SecretCase {
  const char* password;
  const char* percentEncoded;  // as a URL writes it
  const char* quoted;          // as the key=value form writes it
};
const SecretCase kSecrets[] = {
    {"Qx7%Zk9", "Qx7%25Zk9", "'Qx7%Zk9'"}, {"Qx7/Zk9", "Qx7%2FZk9", "'Qx7/Zk9'"},
    {"Qx7@Zk9", "Qx7%40Zk9", "'Qx7@Zk9'"}, {"Qx7:Zk9", "Qx7%3AZk9", "'Qx7:Zk9'"},
    {"Qx7'Zk9", "Qx7%27Zk9", "'Qx7\\'Zk9'"}, {"Qx7 Zk9", "Qx7%20Zk9", "'Qx7 Zk9'"},
};

// Every way a user may write each password, well or badly.
std::vector<std::string> urlsWith(const SecretCase& secret, const std::string& socketFolder) {
  const std::string uriTail = "@/db?host=" + socketFolder, keys = "host=" + socketFolder + " user=zorvek dbname=db ";
  return {"postgresql://zorvek:" + std::string(secret.percentEncoded) + uriTail,
          "postgresql://zorvek:" + std::string(secret.password) + uriTail,
          keys + "password=" + secret.quoted,
          keys + "password=" + secret.password};
}

void expectNoFragment(const std::string& text, const std::string& url) {
  for (const char* fragment : {"Qx7", "Zk9"}) EXPECT_EQ(text.find(fragment), std::string::npos) << url << "\n" << text;
}

TEST_F(PgSessionStoreTest, NoPartOfAPasswordIsShown) {
  for (const SecretCase& secret : kSecrets) {
    for (const std::string& url : urlsWith(secret, "/nonexistent-socket-folder")) {
      std::string error;
      EXPECT_FALSE(PgSessionStore::open(url, spool_.string(), &error));
      EXPECT_FALSE(error.empty()) << url;
      expectNoFragment(error, url);
      expectNoFragment(serverLabel(url), url);
    }
  }
  EXPECT_EQ(serverLabel("postgresql://zorvek:s3cret@/postgres?host=/sockets"), "zorvek@/sockets/postgres");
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

// The password reaches libpq as written: each well-written form reaches the server.
TEST_F(PgSessionStoreTest, AWellWrittenPasswordOfAnyCharactersIsUsed) {
  const std::string folder = server_->url(database_).substr(server_->url(database_).find("host=") + 5);
  for (const SecretCase& secret : kSecrets) {
    const std::vector<std::string> urls = urlsWith(secret, folder);
    for (const std::string& url : {urls[0], urls[2]}) {
      std::string error;
      const std::string named = url.find("://") != std::string::npos
                                    ? std::string(url).replace(url.find("/db?"), 3, "/" + database_)
                                    : std::string(url).replace(url.find("dbname=db"), 9, "dbname=" + database_);
      EXPECT_TRUE(PgSessionStore::open(named, spool_.string(), &error)) << named << ": " << error;
      expectNoFragment(serverLabel(named), named);
    }
  }
}

}  // namespace
}  // namespace zorvek
