// The recorder between a run and the session store: what a run records, what
// a named session makes the harvest skip, and what rows restored into the list
// do (nothing) as against rows the user removes (left out of the session).
#include "session/session_recorder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "crawl/crawl_rig.h"
#include "session/session_restore.h"
#include "session/sqlite_session_store.h"
#include "support/fake_engines.h"
#include "support/run_folder.h"

namespace zorvek {
namespace {

namespace fs = std::filesystem;
using test::CrawlRig;
using test::FakeSite;
using test::testNumber;

test::Controls listPages(const FakeSite& site, int first, int last) {
  test::Controls c;
  c.keywordMode = false;
  c.listTemplateText = site.listTemplate();
  c.startPageText = std::to_string(first);
  c.endPageText = std::to_string(last);
  c.stepText = "1";
  c.listPagesOnly = true;
  return c;
}

ResultRow storedRow(int n) {
  ResultRow r;
  r[Sequence] = "1";
  r[Number] = testNumber(n);
  r[Type] = utf8ToAnsi("中国移动");
  r[SourceUrl] = "http://127.0.0.1/earlier";
  return r;
}

class SessionRecorderTest : public testing::Test {
 protected:
  void SetUp() override {
    const fs::path file = test::freshSqliteFile("recorder_");
    store_ = SqliteSessionStore::open(file.string()).release();  // lives on for late workers
    ASSERT_TRUE(store_);
  }

  // A rig whose runs are recorded in `sessionName` (empty: a session per run).
  CrawlRig& recordedRig(test::Controls controls, std::string sessionName = {}) {
    CrawlRig& rig = CrawlRig::make(std::move(controls));
    recorder_ = new SessionRecorder(*store_, std::move(sessionName));
    recorder_->attach(rig.controller, rig.rows);
    return rig;
  }

  std::vector<std::string> storedNumbers(SessionId session) {
    std::vector<std::string> numbers;
    store_->forEachRow(session, [&](const ResultRow& r) { numbers.push_back(r[Number]); });
    return numbers;
  }

  SqliteSessionStore* store_ = nullptr;
  SessionRecorder* recorder_ = nullptr;
  FakeSite site_;
};

TEST_F(SessionRecorderTest, ARunAddingToANamedSessionSkipsItsNumbersWithoutALookup) {
  // An earlier run (another process) kept number 1.
  const SessionId session = store_->beginSession({"campaign", SessionMode::Navigation, "t", "1-1 step 1"});
  store_->rowAppended(session, storedRow(1));
  store_->endSession(session, SessionEnd::Completed);
  store_->flush();
  site_.listPage(1, FakeSite::pageWithNumbers({testNumber(1), testNumber(2)}));
  site_.listPage(2, FakeSite::pageWithNumbers({testNumber(3), testNumber(1)}));

  CrawlRig& rig = recordedRig(listPages(site_, 1, 2), "campaign");
  rig.controller.startRun();
  ASSERT_TRUE(rig.waitIdle());

  EXPECT_EQ(rig.numbers().size(), 2u);
  EXPECT_EQ(rig.database.lookupCount(), 2);  // numbers 2 and 3 only
  std::vector<std::string> stored = storedNumbers(session);
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[0], testNumber(1));
  std::sort(stored.begin() + 1, stored.end());
  EXPECT_EQ(stored, (std::vector<std::string>{testNumber(1), testNumber(2), testNumber(3)}));
  const SessionInfo info = *store_->findSession("campaign");
  EXPECT_EQ(info.end, SessionEnd::Completed);
  EXPECT_EQ(info.inputs, site_.listTemplate());
  EXPECT_EQ(info.pageRange, "1-2 step 1");
  EXPECT_EQ(store_->listSessions().size(), 1u);
}

TEST_F(SessionRecorderTest, EachUnnamedRunIsASessionOfItsOwnAndAStopIsRecorded) {
  site_.listPage(1, FakeSite::pageWithNumbers({testNumber(1)}));
  CrawlRig& rig = recordedRig(listPages(site_, 1, 1));
  rig.controller.startRun();
  ASSERT_TRUE(rig.waitIdle());
  const SessionId first = store_->latestSession()->id;

  // The second run is stopped while its list page is on its way: the page
  // answers only when the site closes, so the run cannot complete first
  // however slowly this thread gets to the Stop.
  site_.server().route("/list", [](const test::Request&) {
    test::Reply held;
    held.delay = std::chrono::minutes(10);
    return held;
  });
  site_.server().clearRequests();
  rig.controller.startRun();
  ASSERT_TRUE(site_.server().waitForRequests(1, std::chrono::seconds(30)));
  rig.controller.stopRun();
  const SessionInfo second = *store_->latestSession();

  EXPECT_NE(second.id, first);
  EXPECT_EQ(second.end, SessionEnd::Stopped);
  EXPECT_EQ(second.rows, 0);
  EXPECT_EQ(store_->sessionWithId(first)->end, SessionEnd::Completed);
  EXPECT_EQ(storedNumbers(first), std::vector<std::string>{testNumber(1)});
}

TEST_F(SessionRecorderTest, RestoredRowsAreNotRecordedAgainButRemovalsLeaveTheAdoptedSession) {
  const SessionId earlier = store_->beginSession({"earlier", SessionMode::Keywords, "k", "1"});
  store_->rowAppended(earlier, storedRow(1));
  store_->rowAppended(earlier, storedRow(2));
  store_->endSession(earlier, SessionEnd::Completed);
  site_.listPage(1, FakeSite::pageWithNumbers({testNumber(3)}));
  CrawlRig& rig = recordedRig(listPages(site_, 1, 1));
  rig.controller.startRun();
  ASSERT_TRUE(rig.waitIdle());
  const SessionId run = store_->latestSession()->id;

  // What the window's restore does while idle.
  ASSERT_EQ(restoreSessionInto(*store_, earlier, rig.rows), 2);
  EXPECT_EQ(storedNumbers(run), std::vector<std::string>{testNumber(3)});
  EXPECT_EQ(rig.numbers(), (std::vector<std::string>{testNumber(3), testNumber(1), testNumber(2)}));
  EXPECT_EQ(rig.rows.rowAt(2)[Sequence], "3");  // numbered as it joined the list
  EXPECT_EQ(rig.rows.rowAt(2)[SourceUrl], "http://127.0.0.1/earlier");

  // Until a session is adopted, removals belong to the last run's session.
  rig.rows.removeAt(0);  // number 3
  EXPECT_TRUE(storedNumbers(run).empty());
  recorder_->adopt(earlier);
  rig.rows.removeAt(0);  // number 1
  EXPECT_EQ(storedNumbers(earlier), std::vector<std::string>{testNumber(2)});
  // Restoring again brings back only what the list lacks.
  EXPECT_EQ(restoreSessionInto(*store_, earlier, rig.rows), 0);
}

}  // namespace
}  // namespace zorvek
