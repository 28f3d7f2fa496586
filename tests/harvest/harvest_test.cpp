// The page harvest and the harvest worker against pages served on loopback,
// with a segment database that counts its lookups and a run gate the test steers.
#include "harvest/harvest.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <mutex>
#include <optional>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <unordered_set>

#include "support/counting_database.h"
#include "support/cp936_texts.h"
#include "support/loopback_server.h"
#include "support/recording_updates.h"
#include "text/texts.h"

namespace zorvek {
namespace {

using test::Update;
using namespace std::chrono_literals;

using test::kGuangdong;
using test::kGuangzhou;
using test::kMobile;
using test::kUnicom;

// A run gate steered by the test: one run, a plain lock, a registry of entry
// ids, and a record of how the worker ended. Stop flips the state without the
// run lock so that it can be pressed from inside a locked step.
class ScriptedGate : public RunGate {
 public:
  static constexpr RunNumber kRun = 7;

  bool isRunActive(RunNumber run) const override { return active_.load() && run == kRun; }
  // Stop arrives just before the lock is taken for the n-th time (0: never),
  // that is between a worker's unlocked check and its locked one.
  std::mutex& runLock() override {
    if (++lockCalls == stopAtLock) stop();
    return lock_;
  }
  int activeWorkerCount() const override { return static_cast<int>(entries_.size()); }

  FinishResult finishWorker(RunNumber run, EntryId entry) override {
    std::lock_guard<std::mutex> guard(lock_);
    ++finishCalls;
    if (!isRunActive(run) || entries_.erase(entry) == 0) return FinishResult::Stopped;
    FinishResult result = entries_.empty() ? FinishResult::Last : FinishResult::More;
    if (stopAfterFinish) stop();
    return result;
  }
  void completeRun(RunNumber run) override {
    std::lock_guard<std::mutex> guard(lock_);
    if (isRunActive(run)) ++completions;
  }

  void add(EntryId entry) {
    std::lock_guard<std::mutex> guard(lock_);
    entries_.insert(entry);
  }
  void stop() { active_.store(false); }

  std::atomic<int> finishCalls{0};
  std::atomic<int> completions{0};
  std::atomic<int> lockCalls{0};
  int stopAtLock = 0;
  bool stopAfterFinish = false;

 private:
  std::atomic<bool> active_{true};
  std::mutex lock_;
  std::set<EntryId> entries_;  // guarded by lock_
};

// The rows a page added, or nullopt when it was stopped.
std::optional<int> appendedBy(const std::optional<PageHarvest>& harvest) {
  if (!harvest) return std::nullopt;
  return harvest->appended;
}

class HarvestTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { initNetworkOnce(); }

  void SetUp() override {
    database.set("1380013", {kMobile, kGuangdong, kGuangzhou});
    database.set("1390000", {kMobile, "", ""});      // empty province and city are kept
    database.set("1860000", {kUnicom + " ", "", ""}); // a trailing blank is not "未知"
    database.set("1470000", {texts::unknownType(), kGuangdong, kGuangzhou});
    database.set("1500000", {"", kGuangdong, kGuangzhou});
    database.open();
  }

  // Serves `body` at a fresh path and gives its URL.
  std::string serve(const std::string& body) {
    std::string path = "/page" + std::to_string(++pages_);
    server.page(path, body);
    return server.url(path);
  }

  std::vector<std::string> numbers() const {
    std::vector<std::string> result;
    for (int i = 0; i < rows.count(); ++i) result.push_back(rows.rowAt(i)[Number]);
    return result;
  }

  test::LoopbackServer server;
  PageFetcher fetcher;
  test::CountingDatabase database;
  ResultList rows;
  ScriptedGate gate;
  test::RecordingUpdates updates;
  HarvestContext context{fetcher, database, rows, gate, updates};

 private:
  int pages_ = 0;
};

// --- One page: which numbers become rows and which cost a lookup -------------

// A dropped number is not remembered: the next page that carries it asks again.
TEST_F(HarvestTest, DroppedNumberIsAskedAgainByTheNextPage) {
  for (int page = 0; page < 2; ++page) {
    ASSERT_TRUE(harvestPage(context, serve("14700001111"), ScriptedGate::kRun, StatusForm::RowsOnly));
  }
  EXPECT_EQ(database.lookups(), (std::vector<std::string>{"1470000", "1470000"}));
  EXPECT_TRUE(numbers().empty());
}

struct PageCase {
  const char* name;
  std::string body;
  std::vector<std::string> keptBefore;  // rows already in the store
  std::vector<std::string> appended;    // numbers of the new rows, in order
  std::vector<std::string> lookups;     // segments asked, in order
};

class HarvestPageCases : public HarvestTest, public ::testing::WithParamInterface<PageCase> {};

TEST_P(HarvestPageCases, AppendsNewUsableNumbersAndLooksUpOnlyNewOnes) {
  const PageCase& c = GetParam();
  for (const std::string& number : c.keptBefore) rows.append(number, kMobile, "", "", "earlier");
  std::string url = serve(c.body);

  std::optional<int> appended = appendedBy(harvestPage(context, url, ScriptedGate::kRun, StatusForm::RowsOnly));

  ASSERT_TRUE(appended.has_value());
  EXPECT_EQ(*appended, static_cast<int>(c.appended.size()));
  std::vector<std::string> expectedRows = c.keptBefore;
  expectedRows.insert(expectedRows.end(), c.appended.begin(), c.appended.end());
  EXPECT_EQ(numbers(), expectedRows);
  EXPECT_EQ(database.lookups(), c.lookups);
  for (int i = static_cast<int>(c.keptBefore.size()); i < rows.count(); ++i)
    EXPECT_EQ(rows.rowAt(i)[SourceUrl], url);
}

INSTANTIATE_TEST_SUITE_P(
    Pages, HarvestPageCases,
    ::testing::Values(
        PageCase{"TwiceOnPageGivesOneRowOneLookup", "a 13800138000 b 13800138000 c", {},
                 {"13800138000"}, {"1380013"}},
        PageCase{"KeptNumberCostsNoLookupAndIsNotCounted", "13800138000 13900001111", {"13800138000"},
                 {"13900001111"}, {"1390000"}},
        // A page lists each number once, so a dropped one is asked once per page.
        PageCase{"UnknownTypeDroppedAndAskedOncePerPage", "14700001111 x 14700001111", {}, {}, {"1470000"}},
        PageCase{"EmptyTypeDropped", "15000001111", {}, {}, {"1500000"}},
        PageCase{"NoAnswerDropped", "18900001111", {}, {}, {"1890000"}},
        PageCase{"TrailingBlankTypeKept", "18600001111", {}, {"18600001111"}, {"1860000"}},
        PageCase{"EmptyProvinceAndCityKept", "13900001111", {}, {"13900001111"}, {"1390000"}},
        PageCase{"ZeroByteHidesLaterNumbers", std::string("13900001111 \0 13800138000", 25), {},
                 {"13900001111"}, {"1390000"}},
        PageCase{"ZeroByteFirstHidesEverything", std::string("\0" "13900001111", 12), {}, {}, {}},
        PageCase{"PageBytesTakenUnconverted",
                 "\xC1\xAA\xCF\xB5\xB5\xE7\xBB\xB0" "13800138000\xE7\x94\xB5" "13900001111", {},
                 {"13800138000", "13900001111"}, {"1380013", "1390000"}},
        PageCase{"NoNumbers", "<html>12345678901 1760000111</html>", {}, {}, {}}),
    [](const ::testing::TestParamInfo<PageCase>& info) { return info.param.name; });

// The page is scanned with the context's prefixes: other ones are found and
// looked up, the default ones no longer.
TEST_F(HarvestTest, ScansWithTheContextsPrefixes) {
  database.set("1990000", {kUnicom, "", ""});
  database.set("1700013", {kMobile, kGuangdong, kGuangzhou});
  std::string error;
  context.prefixes = NumberPrefixes::parse("17,19", error).value();
  std::string url = serve("13800138000 19900001111 x17000131234");

  EXPECT_EQ(appendedBy(harvestPage(context, url, ScriptedGate::kRun, StatusForm::RowsOnly)), 2);
  EXPECT_EQ(numbers(), (std::vector<std::string>{"19900001111", "17000131234"}));
  EXPECT_EQ(database.lookups(), (std::vector<std::string>{"1990000", "1700013"}));
}

// A session shared with other processes, which hold some numbers already.
class FakeClaims : public NumberClaims {
 public:
  PageClaim claim(const std::vector<ResultRow>& rows) override {
    std::size_t id;
    {
      std::lock_guard lock(mutex);
      offered.push_back(rows);
      id = offered.size();
    }
    if (duringClaim) duringClaim();
    PageClaim answer;
    for (const ResultRow& row : rows) {
      if (heldElsewhere.count(row[Number]) == 0) answer.mine.insert(row[Number]);
    }
    if (unsettled) answer = {{}, static_cast<int>(rows.size())};
    answer.id = id;
    return answer;
  }
  void settle(std::uint64_t) override { ++settled; }
  std::mutex mutex;  // pages may claim at once
  std::function<void()> duringClaim;
  bool unsettled = false;  // the store could not settle the claim
  std::unordered_set<std::string> heldElsewhere;
  std::vector<std::vector<ResultRow>> offered;  // one entry per exchange
  std::atomic<int> settled{0};
};

TEST_F(HarvestTest, ASharedSessionIsAskedOnceAPageForItsNewKeepableNumbers) {
  FakeClaims claims;
  claims.heldElsewhere = {"13900001111"};
  context.claims = &claims;
  rows.append("18600002222", kUnicom, "", "", "earlier");
  // Kept here already, dropped (未知, no type), held elsewhere, twice on the page, and one to keep.
  const std::string url =
      serve("18600002222 14700001111 15000001111 13900001111 13800138000 13800138000 13900001111");

  EXPECT_EQ(appendedBy(harvestPage(context, url, ScriptedGate::kRun, StatusForm::RowsOnly)), 1);
  EXPECT_EQ(numbers(), (std::vector<std::string>{"18600002222", "13800138000"}));
  ASSERT_EQ(claims.offered.size(), 1u);
  // Numbered on from the rows kept so far, as they would be if all were kept.
  EXPECT_EQ(claims.offered[0], (std::vector<ResultRow>{{{"2", "13900001111", kMobile, "", "", url}},
                                                        {{"3", "13800138000", kMobile, kGuangdong, kGuangzhou, url}}}));
  EXPECT_EQ(claims.settled, 1);
  // One lookup for each number offered or dropped; the kept row is not looked up again.
  EXPECT_EQ(database.lookupCount(), 4);

  // A page with nothing new asks nothing.
  EXPECT_EQ(appendedBy(harvestPage(context, serve("13800138000"), ScriptedGate::kRun, StatusForm::RowsOnly)), 0);
  EXPECT_EQ(claims.offered.size(), 1u);
}

// Two pages claim at once: the second claims while the first's claim is
// still under way, numbers its rows on after the first page's, leaves the
// number the first claims to it, and keeps its rows only after the first.
TEST_F(HarvestTest, PagesClaimAtOnceAndKeepTheirRowsInTurn) {
  FakeClaims claims;
  claims.heldElsewhere = {"13900001111"};
  std::atomic<int> claimsMade{0};
  std::promise<void> secondClaimed;
  std::shared_future<void> secondDone = secondClaimed.get_future().share();
  std::atomic<bool> overlapped{false};
  std::promise<void> firstClaiming;
  claims.duringClaim = [&] {
    if (claimsMade++ == 0) {
      firstClaiming.set_value();
      overlapped = secondDone.wait_for(10s) == std::future_status::ready;
    } else {
      secondClaimed.set_value();
    }
  };
  context.claims = &claims;
  const std::string first = serve("13800138000 13900001111 13800138001");
  const std::string second = serve("13800138002 13800138001");
  std::optional<PageHarvest> firstKept, secondKept;
  std::thread one([&] { firstKept = harvestPage(context, first, ScriptedGate::kRun, StatusForm::RowsOnly); });
  firstClaiming.get_future().wait();
  std::thread two([&] { secondKept = harvestPage(context, second, ScriptedGate::kRun, StatusForm::RowsOnly); });
  one.join();
  two.join();

  EXPECT_TRUE(overlapped);
  EXPECT_EQ(appendedBy(firstKept), 2);
  EXPECT_EQ(appendedBy(secondKept), 1);
  ASSERT_EQ(claims.offered.size(), 2u);
  EXPECT_EQ(claims.offered[1], (std::vector<ResultRow>{{{"4", "13800138002", kMobile, kGuangdong, kGuangzhou, second}}}));
  EXPECT_EQ(numbers(), (std::vector<std::string>{"13800138000", "13800138001", "13800138002"}));
  EXPECT_EQ(claims.settled, 2);
}

// A Stop while the page's numbers are claimed: nothing is kept, and the claim
// is still settled, so the store releases the numbers for other processes.
TEST_F(HarvestTest, AClaimWhoseRunStopsIsSettledWithNothingKept) {
  FakeClaims claims;
  claims.duringClaim = [&] { gate.stop(); };
  context.claims = &claims;
  EXPECT_FALSE(harvestPage(context, serve("13800138000 13900001111"), ScriptedGate::kRun, StatusForm::RowsOnly));
  EXPECT_TRUE(numbers().empty());
  EXPECT_EQ(claims.offered.size(), 1u);
  EXPECT_EQ(claims.settled, 1);
}

// Numbers the shared store could not settle are skipped, and the log says so.
TEST_F(HarvestTest, NumbersWhoseClaimCannotBeSettledAreSkippedAndSaid) {
  FakeClaims claims;
  claims.unsettled = true;
  context.claims = &claims;
  const std::string url = serve("13800138000 13900001111");
  EXPECT_EQ(appendedBy(harvestPage(context, url, ScriptedGate::kRun, StatusForm::RowsOnly)), 0);
  EXPECT_TRUE(numbers().empty());
  EXPECT_EQ(updates.texts(Update::LogLine), std::vector<std::string>{texts::claimsUnsettled(url, 2)});
}

TEST_F(HarvestTest, EachAppendShowsTheRowThenTheStatusText) {
  gate.add(1);
  gate.add(2);
  std::string url = serve("13800138000 14700001111 13900001111");

  ASSERT_EQ(appendedBy(harvestPage(context, url, ScriptedGate::kRun, StatusForm::WithRemaining)), 2);
  std::vector<Update> expected = {
      {Update::RowAppended, {}, 0, true},
      {Update::StatusText, texts::rowsFoundStillSearching(1, 2)},
      {Update::RowAppended, {}, 1, true},
      {Update::StatusText, texts::rowsFoundStillSearching(2, 2)},
  };
  EXPECT_EQ(updates.all(), expected) << test::describe(updates.all());

  ResultRow row = rows.rowAt(0);
  EXPECT_EQ(row, (ResultRow{{"1", "13800138000", kMobile, kGuangdong, kGuangzhou, url}}));
}

TEST_F(HarvestTest, RowsOnlyStatusCountsEveryRowOfTheStore) {
  rows.append("13000000000", kMobile, "", "", "earlier");
  std::string url = serve("13800138000");
  ASSERT_EQ(appendedBy(harvestPage(context, url, ScriptedGate::kRun, StatusForm::RowsOnly)), 1);
  EXPECT_EQ(updates.texts(Update::StatusText), std::vector<std::string>{texts::rowsFound(2)});
}

TEST_F(HarvestTest, RemovedNumberComesBackNumberedWithTheNewCount) {
  const std::vector<std::string> first = {"13800138000", "13900001111", "13900002222", "13900003333",
                                          "13900004444"};
  for (const std::string& number : first) rows.append(number, kMobile, "", "", "earlier");
  rows.removeAt(0);
  database.resetCounts();

  ASSERT_EQ(appendedBy(harvestPage(context, serve("13800138000"), ScriptedGate::kRun, StatusForm::RowsOnly)), 1);
  ASSERT_EQ(rows.count(), 5);
  EXPECT_EQ(rows.rowAt(4)[Number], "13800138000");
  EXPECT_EQ(rows.rowAt(4)[Sequence], "5");
  EXPECT_EQ(rows.rowAt(3)[Sequence], "5");  // sequences are never renumbered
  EXPECT_EQ(database.lookupCount(), 1);
}

TEST_F(HarvestTest, StopDuringALookupEndsThePageAtItsNextCheck) {
  // The database presses Stop while the run lock is held for the first number.
  class StoppingDatabase : public test::CountingDatabase {
   public:
    explicit StoppingDatabase(ScriptedGate& gate) : gate_(gate) {}
    SegmentInfo lookup(std::string_view segment) override {
      gate_.stop();
      return CountingDatabase::lookup(segment);
    }
    ScriptedGate& gate_;
  } stopping(gate);
  stopping.set("1380013", {kMobile, "", ""});
  stopping.set("1390000", {kMobile, "", ""});
  stopping.open();
  HarvestContext stoppingContext{fetcher, stopping, rows, gate, updates};

  gate.add(1);
  HarvestTask task{serve("13800138000 13900001111"), 1, ScriptedGate::kRun};
  runHarvestWorker(stoppingContext, task);

  // The row whose check came before Stop is complete; nothing follows it.
  EXPECT_EQ(numbers(), std::vector<std::string>{"13800138000"});
  EXPECT_EQ(stopping.lookupCount(), 1);
  EXPECT_EQ(updates.count(Update::LogLine), 0u);
  EXPECT_EQ(updates.count(Update::ProgressStep), 0u);
  EXPECT_EQ(gate.finishCalls.load(), 0);
}

TEST_F(HarvestTest, StopBetweenTheCheckAndTheLockAppendsNothing) {
  gate.add(1);
  gate.stopAtLock = 2;  // the second number's locked step
  EXPECT_EQ(appendedBy(harvestPage(context, serve("13800138000 13900001111"), ScriptedGate::kRun, StatusForm::WithRemaining)),
            std::nullopt);
  EXPECT_EQ(numbers(), std::vector<std::string>{"13800138000"});
  EXPECT_EQ(database.lookupCount(), 1);
}

TEST_F(HarvestTest, StopJustAfterLeavingTheRegistryWritesNoClosingEffects) {
  for (bool last : {false, true}) {
    SCOPED_TRACE(last ? "last worker" : "others left");
    ScriptedGate stopping;
    stopping.stopAfterFinish = true;
    stopping.add(1);
    if (!last) stopping.add(2);
    HarvestContext stoppingContext{fetcher, database, rows, stopping, updates};
    runHarvestWorker(stoppingContext, HarvestTask{serve("13800138000"), 1, ScriptedGate::kRun});
    EXPECT_EQ(stopping.finishCalls.load(), 1);
    EXPECT_EQ(stopping.completions.load(), 0);
  }
  EXPECT_EQ(updates.count(Update::ProgressStep), 0u);
  EXPECT_EQ(updates.count(Update::LogLine), 0u);
}

// --- The harvest worker: its end, its closing effects, the completion ---------

struct WorkerEndCase {
  const char* name;
  std::vector<EntryId> registered;  // entries in the registry before the worker runs
  bool expectCompletion;
};

class HarvestWorkerEnd : public HarvestTest, public ::testing::WithParamInterface<WorkerEndCase> {};

TEST_P(HarvestWorkerEnd, WritesProgressAndLogLineThenCompletesWhenLast) {
  for (EntryId entry : GetParam().registered) gate.add(entry);
  std::string url = serve("13800138000 13800138000 13900001111");
  rows.append("13900001111", kMobile, "", "", "earlier");

  runHarvestWorker(context, HarvestTask{url, 1, ScriptedGate::kRun});

  std::vector<Update> all = updates.all();
  ASSERT_GE(all.size(), 2u);
  std::vector<Update> closing(all.end() - 2, all.end());
  EXPECT_EQ(closing, (std::vector<Update>{{Update::ProgressStep, {}}, {Update::LogLine, texts::pageLogLine(url, 1)}}))
      << test::describe(all);
  EXPECT_EQ(gate.finishCalls.load(), 1);
  EXPECT_EQ(gate.completions.load(), GetParam().expectCompletion ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Registry, HarvestWorkerEnd,
                         ::testing::Values(WorkerEndCase{"LastWorkerCompletes", {1}, true},
                                           WorkerEndCase{"OthersLeftNoCompletion", {1, 2}, false}),
                         [](const auto& info) { return info.param.name; });

TEST_F(HarvestTest, ErrorPageIsReportedAsFailedNotAsZeroNumbers) {
  gate.add(1);
  gate.add(2);
  std::string url = server.url("/missing");  // the server answers 404 without numbers
  runHarvestWorker(context, HarvestTask{url, 1, ScriptedGate::kRun});
  EXPECT_EQ(updates.all(), (std::vector<Update>{{Update::ProgressStep, {}},
                                                {Update::LogLine, texts::failedPageLogLine(url, "HTTP 404")}}));
}

TEST_F(HarvestTest, EmptyUrlFetchesNothingWritesNothingAndLeavesTheRegistry) {
  for (bool last : {false, true}) {
    SCOPED_TRACE(last ? "last worker" : "others left");
    if (!last) gate.add(2);
    gate.add(1);
    runHarvestWorker(context, HarvestTask{"", 1, ScriptedGate::kRun});
    if (!last) {
      EXPECT_EQ(gate.finishWorker(ScriptedGate::kRun, 2), FinishResult::Last);
    }
    EXPECT_EQ(gate.completions.load(), last ? 1 : 0);
    gate.completions = 0;
  }
  EXPECT_EQ(server.requestCount(), 0u);
  EXPECT_TRUE(updates.all().empty()) << test::describe(updates.all());
}

TEST_F(HarvestTest, WorkerOfAnEndedRunTouchesNothing) {
  gate.add(1);
  gate.stop();
  runHarvestWorker(context, HarvestTask{serve("13800138000"), 1, ScriptedGate::kRun});
  EXPECT_EQ(server.requestCount(), 0u);
  EXPECT_EQ(gate.finishCalls.load(), 0);
  EXPECT_TRUE(updates.all().empty());
}

TEST_F(HarvestTest, StopWhileThePageIsOnItsWayLeavesNoTrace) {
  std::atomic<bool> release{false};
  server.route("/slow", [&](const test::Request&) {
    while (!release.load()) std::this_thread::sleep_for(5ms);
    test::Reply reply;
    reply.body = "13800138000 13900001111";
    return reply;
  });
  gate.add(1);
  std::thread worker(runHarvestWorker, std::ref(context), HarvestTask{server.url("/slow"), 1, ScriptedGate::kRun});
  bool arrived = server.waitForRequests(1, 60s);
  gate.stop();
  release = true;
  worker.join();
  ASSERT_TRUE(arrived);

  EXPECT_EQ(rows.count(), 0);
  EXPECT_EQ(database.lookupCount(), 0);
  EXPECT_EQ(gate.finishCalls.load(), 0);
  EXPECT_TRUE(updates.all().empty()) << test::describe(updates.all());
}

}  // namespace
}  // namespace zorvek
