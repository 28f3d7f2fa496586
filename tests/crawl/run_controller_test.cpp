// The run controller: refusals at Start, the registry, the one rule of
// completion, Stop, and harvest workers dispatched through it against pages
// served on loopback.
#include "crawl/run_controller.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <set>
#include <thread>

#include "support/counting_database.h"
#include "support/cp936_texts.h"
#include "support/fake_front_end.h"
#include "support/loopback_server.h"
#include "support/recording_updates.h"
#include "support/tls_loopback_server.h"
#include "text/texts.h"

namespace zorvek {
namespace {

using test::kMobile;
using test::Update;
using namespace std::chrono_literals;

std::vector<Update> completionUpdates(int rows, int seconds) {
  return {{Update::ProgressToMaximum, {}},
          {Update::RunButtons, {}, 0, false},
          {Update::StatusText, texts::completion(rows, seconds)}};
}

std::vector<Update> stopUpdates(int rows) {
  return {{Update::ProgressPosition, {}, 0},
          {Update::RunButtons, {}, 0, false},
          {Update::StatusText, texts::stopped(rows)}};
}

// Counts worker bodies not yet destroyed, whether they ran or their thread never
// started. It outlives every test, as detached workers may end after one.
class WorkerTracker {
 public:
  std::function<void(EntryId)> track(std::function<void(EntryId)> body) {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      ++alive_;
    }
    std::shared_ptr<void> token(nullptr, [this](void*) {
      std::lock_guard<std::mutex> guard(mutex_);
      --alive_;
      ended_.notify_all();
    });
    return [body = std::move(body), token = std::move(token)](EntryId entry) { body(entry); };
  }
  bool waitAllEnded(std::chrono::milliseconds timeout = 120s) {
    std::unique_lock<std::mutex> guard(mutex_);
    return ended_.wait_for(guard, timeout, [&] { return alive_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  int alive_ = 0;
};

WorkerTracker& workers() {
  static auto* tracker = new WorkerTracker;  // never destroyed: late workers may still signal it
  return *tracker;
}

class RunControllerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { initNetworkOnce(); }

  void SetUp() override {
    database.set("1380013", {kMobile, "", ""});
    database.set("1380010", {kMobile, "", ""});
  }

  void TearDown() override {
    EXPECT_TRUE(workers().waitAllEnded());
  }

  int activeWorkers() {
    std::lock_guard<std::mutex> guard(controller.runLock());
    return controller.activeWorkerCount();
  }

  EntryId registered(RunNumber run) {
    EntryId entry = 0;
    EXPECT_TRUE(controller.registerWorker(run, entry));
    return entry;
  }

  // A harvest worker for `url`, dispatched through the controller and tracked.
  bool dispatchHarvest(RunNumber run, std::string url) {
    return controller.dispatch(run, workers().track([this, run, url](EntryId entry) {
      runHarvestWorker(controller.harvestContext(), HarvestTask{url, entry, run});
    }));
  }

  // Updates recorded from the update at `from` on.
  std::vector<Update> updatesFrom(std::size_t from) {
    std::vector<Update> all = updates.all();
    return std::vector<Update>(all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end());
  }

  std::atomic<std::uint64_t> now{500000};
  test::LoopbackServer server;
  PageFetcher fetcher;
  test::CountingDatabase database;
  ResultList rows;
  test::RecordingUpdates updates;
  test::FakeFrontEnd frontEnd;
  RunController controller{fetcher, database, rows, updates, frontEnd, [this] { return now.load(); }};
};

// --- Start ---------------------------------------------------------------------

struct RefusalCase {
  const char* name;
  test::Controls controls;
  std::string message;
  FocusTarget focus;
};

test::Controls navigation(std::string pattern, std::string step = "1") {
  test::Controls controls;
  controls.keywordMode = false;
  controls.listTemplateText = std::move(pattern);
  controls.stepText = std::move(step);
  return controls;
}

class StartRefusal : public RunControllerTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(StartRefusal, ShowsTheMessageMovesTheFocusAndStaysIdle) {
  frontEnd.setControls(GetParam().controls);
  controller.startRun();

  EXPECT_EQ(frontEnd.messages(), (std::vector<test::Message>{{GetParam().message, texts::errorTitle(), 17}}));
  EXPECT_EQ(frontEnd.focusMoves(), std::vector<FocusTarget>{GetParam().focus});
  EXPECT_EQ(controller.state(), RunState::Idle);
  EXPECT_EQ(controller.currentRun(), 0u);
  EXPECT_TRUE(updates.all().empty()) << test::describe(updates.all());
  EXPECT_EQ(database.openCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, StartRefusal,
    ::testing::Values(
        RefusalCase{"EmptyKeywordBox", test::Controls{}, texts::fillInKeywords(), FocusTarget::KeywordBox},
        RefusalCase{"EmptyTemplate", navigation(""), texts::fillInKeywords(), FocusTarget::TemplateBox},
        RefusalCase{"TemplateWithoutPageVariable", navigation("http://127.0.0.1/list?p="), texts::noPageVariable(),
                    FocusTarget::TemplateBox},
        RefusalCase{"PageVariableIsCaseSensitive", navigation("http://127.0.0.1/list?p={PAGE}"),
                    texts::noPageVariable(), FocusTarget::TemplateBox},
        RefusalCase{"ZeroStep", navigation("http://127.0.0.1/{page}.html", "0"), texts::zeroStep(), FocusTarget::StepBox},
        RefusalCase{"StepTruncatedToZero", navigation("http://127.0.0.1/{page}.html", "-0.9"), texts::zeroStep(),
                    FocusTarget::StepBox},
        RefusalCase{"FullWidthZeroStep", navigation("http://127.0.0.1/{page}.html", "\xA3\xB0"), texts::zeroStep(),
                    FocusTarget::StepBox},
        RefusalCase{"StepWithoutDigits", navigation("http://127.0.0.1/{page}.html", "x"), texts::zeroStep(),
                    FocusTarget::StepBox}),
    [](const auto& info) { return info.param.name; });

TEST_F(RunControllerTest, BlankKeywordsStartAndCompleteAtOnceCountingEarlierRows) {
  rows.append("13800138000", kMobile, "", "", "earlier");
  rows.append("13800138001", kMobile, "", "", "earlier");
  test::Controls controls;
  controls.keywordText = "  \r\n\r\n\xA1\xA1";
  frontEnd.setControls(controls);

  controller.startRun();

  std::vector<Update> all = updates.all();
  ASSERT_GE(all.size(), 5u) << test::describe(all);
  EXPECT_EQ(all.front(), (Update{Update::RunButtons, {}, 0, true}));
  std::vector<Update> closing(all.end() - 4, all.end());
  std::vector<Update> expected = completionUpdates(2, 0);
  expected.push_back({Update::StopCaption, texts::stopCaption()});
  EXPECT_EQ(closing, expected) << test::describe(all);
  EXPECT_EQ(controller.state(), RunState::Idle);
  EXPECT_EQ(controller.currentRun(), 1u);
  EXPECT_EQ(database.openCount(), 1);
  EXPECT_EQ(database.closeCount(), 1);
  EXPECT_TRUE(frontEnd.messages().empty());
}

TEST_F(RunControllerTest, StartWhileRunningChangesNothing) {
  RunNumber run = controller.beginRun(false);
  EntryId entry = registered(run);
  frontEnd.setControls(navigation("http://127.0.0.1/{page}.html"));
  std::size_t before = updates.all().size();

  controller.startRun();

  EXPECT_EQ(updates.all().size(), before);
  EXPECT_EQ(controller.currentRun(), run);
  EXPECT_EQ(activeWorkers(), 1);
  EXPECT_EQ(database.openCount(), 0);
  EXPECT_EQ(controller.finishWorker(run, entry), FinishResult::Last);
}

TEST_F(RunControllerTest, NavigationStartOpensTheDatabaseAndDispatchesTheCrawl) {
  // The walk waits on its first list page until the start has shown all of its steps.
  auto releaseFlag = std::make_shared<std::atomic<bool>>(false);
  std::atomic<bool>& release = *releaseFlag;
  server.route("/1.html", [releaseFlag](const test::Request&) {
    while (!releaseFlag->load()) std::this_thread::sleep_for(5ms);
    return test::Reply{};
  });
  test::Controls controls = navigation(server.url("/{page}.html"));
  controls.endPageText = "1.7";
  frontEnd.setControls(controls);
  now = 10000;

  controller.startRun();

  const std::vector<Update> started = {{Update::RunButtons, {}, 0, true},
                                       {Update::StatusText, texts::searching()},
                                       {Update::ProgressMaximum, {}, 1},
                                       {Update::StopCaption, texts::stopCaption()}};
  EXPECT_EQ(updates.all(), started) << test::describe(updates.all());
  EXPECT_EQ(database.openCount(), 1);

  release = true;
  ASSERT_TRUE(updates.waitFor({Update::StatusText, texts::completion(0, 0)}));
  // The walk moves the bar to the list page it has done, then the run completes.
  std::vector<Update> expected = started;
  expected.push_back({Update::ProgressPosition, {}, 1});
  for (const Update& update : completionUpdates(0, 0)) expected.push_back(update);
  EXPECT_EQ(updates.all(), expected) << test::describe(updates.all());
  EXPECT_EQ(database.closeCount(), 1);
  EXPECT_EQ(controller.state(), RunState::Idle);
}

// --- Registry and completion ----------------------------------------------------

TEST_F(RunControllerTest, EntriesAreUniqueAcrossRunsAndRefusedForEndedRuns) {
  RunNumber first = controller.beginRun(false);
  std::set<EntryId> seen;
  for (int i = 0; i < 3; ++i) seen.insert(registered(first));
  EXPECT_EQ(activeWorkers(), 3);
  controller.stopRun();
  EXPECT_EQ(activeWorkers(), 0);

  EntryId refused = 0;
  EXPECT_FALSE(controller.registerWorker(first, refused));

  RunNumber second = controller.beginRun(false);
  EXPECT_EQ(second, first + 1);
  for (int i = 0; i < 3; ++i) seen.insert(registered(second));
  EXPECT_EQ(seen.size(), 6u);
  EXPECT_EQ(seen.count(0), 0u);
  EXPECT_EQ(activeWorkers(), 3);
  controller.stopRun();
}

TEST_F(RunControllerTest, FinishWorkerGivesMoreUntilTheLastThenLast) {
  RunNumber run = controller.beginRun(false);
  EntryId a = registered(run), b = registered(run);

  EXPECT_EQ(controller.finishWorker(run, 999), FinishResult::Stopped);  // not in the registry
  EXPECT_EQ(controller.finishWorker(run + 1, a), FinishResult::Stopped);  // another run
  EXPECT_EQ(controller.finishWorker(run, b), FinishResult::More);
  EXPECT_EQ(controller.finishWorker(run, b), FinishResult::Stopped);  // already gone
  EXPECT_EQ(controller.finishWorker(run, a), FinishResult::Last);
  EXPECT_EQ(controller.state(), RunState::Running);  // until the worker completes the run

  now += 1500;
  std::size_t mark = updates.all().size();
  controller.completeRun(run);
  controller.completeRun(run);  // the run is no longer active: nothing
  EXPECT_EQ(updatesFrom(mark), completionUpdates(0, 1)) << test::describe(updates.all());
  EXPECT_EQ(controller.state(), RunState::Idle);
  EXPECT_EQ(database.closeCount(), 1);
}

TEST_F(RunControllerTest, WhileDispatchingTheLastWorkerGivesMoreAndEndDispatchCompletes) {
  RunNumber run = controller.beginRun(true);
  EntryId a = registered(run);
  EXPECT_EQ(controller.finishWorker(run, a), FinishResult::More);
  EXPECT_TRUE(controller.dispatching());

  std::size_t mark = updates.all().size();
  controller.endDispatch(run);
  EXPECT_EQ(updatesFrom(mark), completionUpdates(0, 0));
  EXPECT_FALSE(controller.dispatching());
  EXPECT_EQ(controller.state(), RunState::Idle);
}

TEST_F(RunControllerTest, EndDispatchWithWorkersLeftOnlyEndsDispatching) {
  RunNumber run = controller.beginRun(true);
  EntryId a = registered(run);
  std::size_t mark = updates.all().size();

  controller.endDispatch(run);
  EXPECT_TRUE(updatesFrom(mark).empty());
  EXPECT_FALSE(controller.dispatching());
  EXPECT_EQ(controller.state(), RunState::Running);
  EXPECT_EQ(controller.finishWorker(run, a), FinishResult::Last);
  controller.completeRun(run);
  EXPECT_EQ(updatesFrom(mark), completionUpdates(0, 0));
}

struct ElapsedCase {
  std::uint64_t millis;
  int seconds;
};

class ElapsedSeconds : public RunControllerTest, public ::testing::WithParamInterface<ElapsedCase> {};

TEST_P(ElapsedSeconds, AreTruncatedTowardZero) {
  rows.append("13800138000", kMobile, "", "", "earlier");
  RunNumber run = controller.beginRun(true);
  now += GetParam().millis;
  controller.endDispatch(run);
  EXPECT_EQ(updates.texts(Update::StatusText).back(), texts::completion(1, GetParam().seconds));
}

INSTANTIATE_TEST_SUITE_P(Clock, ElapsedSeconds,
                         ::testing::Values(ElapsedCase{0, 0}, ElapsedCase{999, 0}, ElapsedCase{1999, 1},
                                           ElapsedCase{2000, 2}, ElapsedCase{3600000, 3600}));

// --- Stop ------------------------------------------------------------------------

TEST_F(RunControllerTest, StopEndsTheRunAndItsWorkersChangeNothingAfterwards) {
  rows.append("13800138000", kMobile, "", "", "earlier");
  RunNumber run = controller.beginRun(true);
  controller.openDatabase();
  EntryId a = registered(run);
  registered(run);
  std::size_t mark = updates.all().size();

  controller.stopRun();

  EXPECT_EQ(updatesFrom(mark), stopUpdates(1)) << test::describe(updates.all());
  EXPECT_EQ(controller.state(), RunState::Idle);
  EXPECT_FALSE(controller.dispatching());
  EXPECT_EQ(activeWorkers(), 0);
  EXPECT_FALSE(database.isOpen());
  EXPECT_EQ(database.closeCount(), 1);

  // What a late worker or the driver of the stopped run could still call.
  EXPECT_EQ(controller.finishWorker(run, a), FinishResult::Stopped);
  controller.completeRun(run);
  controller.endDispatch(run);
  EntryId entry = 0;
  EXPECT_FALSE(controller.registerWorker(run, entry));
  EXPECT_EQ(updatesFrom(mark), stopUpdates(1));
}

TEST_F(RunControllerTest, StopWhileIdleOnlyResetsTheWindow) {
  rows.append("13800138000", kMobile, "", "", "earlier");
  controller.stopRun();
  EXPECT_EQ(updates.all(), stopUpdates(1));
  EXPECT_EQ(database.closeCount(), 0);
  EXPECT_EQ(controller.currentRun(), 0u);
}

// The last worker ends at the moment Stop is pressed: whoever wins, the run ends
// once. The database is closed once, a completion text appears at most once and
// before the stopped text, and the window ends idle with the stopped text.
TEST_F(RunControllerTest, LastWorkerRacingStopEndsTheRunExactlyOnce) {
  constexpr int kRounds = 3000;
  int completedFirst = 0;
  for (int round = 0; round < kRounds && !HasFailure(); ++round) {
    updates.clear();
    database.resetCounts();
    std::atomic<bool> ready{false}, go{false};
    RunNumber run = controller.beginRun(false);
    ASSERT_TRUE(controller.dispatch(run, workers().track([&, run](EntryId entry) {
      ready = true;
      while (!go.load()) std::this_thread::yield();
      if (controller.finishWorker(run, entry) == FinishResult::Last) controller.completeRun(run);
    })));
    while (!ready.load()) std::this_thread::yield();
    go = true;
    // A varying head start for the worker, so that both orders are met often.
    for (int spin = 0; spin < (round % 64) * 300; ++spin) ready.load(std::memory_order_relaxed);
    controller.stopRun();
    ASSERT_TRUE(workers().waitAllEnded());

    std::vector<std::string> statusTexts = updates.texts(Update::StatusText);
    std::size_t completions = updates.countText(Update::StatusText, texts::completion(0, 0));
    EXPECT_LE(completions, 1u);
    EXPECT_EQ(statusTexts.back(), texts::stopped(0));
    if (completions == 1) {
      EXPECT_EQ(statusTexts.size(), 2u);
      ++completedFirst;
    }
    EXPECT_EQ(database.closeCount(), 1);
    EXPECT_EQ(updates.ofKind(Update::RunButtons).back(), (Update{Update::RunButtons, {}, 0, false}));
    EXPECT_EQ(controller.state(), RunState::Idle);
    EXPECT_EQ(activeWorkers(), 0);
  }
  RecordProperty("completedBeforeStop", completedFirst);
}

TEST_F(RunControllerTest, DispatchForAnEndedRunStartsNothing) {
  RunNumber run = controller.beginRun(false);
  controller.stopRun();
  std::atomic<int> ran{0};
  EXPECT_FALSE(controller.dispatch(run, workers().track([&](EntryId) { ++ran; })));
  EXPECT_TRUE(workers().waitAllEnded());
  EXPECT_EQ(ran.load(), 0);
}

// --- Harvest workers through the controller -------------------------------------

TEST_F(RunControllerTest, HarvestWorkersFillTheStoreOnceAndTheLastCompletesTheRun) {
  constexpr int kPages = 40;
  // Every page carries the shared number and one of its own; one task has no URL.
  for (int i = 0; i < kPages; ++i) {
    char own[12];
    std::snprintf(own, sizeof own, "138001%05d", i);
    server.page("/p" + std::to_string(i), std::string("<p>13800138999 ") + own + " 13800138999</p>");
  }
  RunNumber run = controller.beginRun(true);
  controller.openDatabase();
  for (int i = 0; i < kPages; ++i) ASSERT_TRUE(dispatchHarvest(run, server.url("/p" + std::to_string(i))));
  ASSERT_TRUE(dispatchHarvest(run, ""));
  controller.endDispatch(run);

  ASSERT_TRUE(updates.waitFor({Update::StatusText, texts::completion(kPages + 1, 0)}));
  ASSERT_TRUE(workers().waitAllEnded());

  EXPECT_EQ(rows.count(), kPages + 1);
  EXPECT_EQ(database.lookupCount(), kPages + 1);  // the shared number was looked up once
  EXPECT_EQ(server.requestCount(), static_cast<std::size_t>(kPages));
  EXPECT_EQ(updates.count(Update::ProgressStep), static_cast<std::size_t>(kPages));
  EXPECT_EQ(updates.count(Update::RowAppended), static_cast<std::size_t>(kPages + 1));
  std::vector<std::string> logLines = updates.texts(Update::LogLine);
  ASSERT_EQ(logLines.size(), static_cast<std::size_t>(kPages));
  std::set<std::string> logged(logLines.begin(), logLines.end());
  int sharedCounted = 0;
  for (int i = 0; i < kPages; ++i) {
    const std::string url = server.url("/p" + std::to_string(i));
    bool one = logged.count(texts::pageLogLine(url, 1)) == 1, two = logged.count(texts::pageLogLine(url, 2)) == 1;
    EXPECT_TRUE(one != two) << "page " << i;
    sharedCounted += two;
  }
  EXPECT_EQ(sharedCounted, 1);
  EXPECT_EQ(updates.all().back(), (Update{Update::StatusText, texts::completion(kPages + 1, 0)}));
  EXPECT_EQ(updates.countText(Update::StatusText, texts::completion(kPages + 1, 0)), 1u);
  EXPECT_FALSE(database.isOpen());
}

// Two workers ending at the same moment: the one that is not last must not find
// the run already completed by the other and lose its closing effects.
TEST_F(RunControllerTest, ClosingEffectsOfEveryWorkerComeBeforeTheCompletion) {
  for (int round = 0; round < 2000; ++round) {
    updates.clear();
    RunNumber run = controller.beginRun(false);
    EntryId first = registered(run), second = registered(run);
    std::atomic<bool> go{false};
    auto end = [&](EntryId entry) {
      while (!go.load()) std::this_thread::yield();
      FinishResult result = controller.finishWorkerWithEffects(
          run, entry, [&] { updates.logLine("line " + std::to_string(entry)); });
      if (result == FinishResult::Last) controller.completeRun(run);
    };
    std::thread a(end, first), b(end, second);
    go = true;
    a.join();
    b.join();
    std::vector<Update> all = updates.all();
    ASSERT_EQ(updates.count(Update::LogLine), 2u) << "round " << round << ": " << test::describe(all);
    ASSERT_EQ(all.back().kind, Update::StatusText) << "round " << round << ": " << test::describe(all);
  }
}

TEST_F(RunControllerTest, EmptyUrlTaskThatIsLastCompletesTheRun) {
  RunNumber run = controller.beginRun(false);
  std::size_t mark = updates.all().size();
  ASSERT_TRUE(dispatchHarvest(run, ""));
  ASSERT_TRUE(updates.waitFor({Update::StatusText, texts::completion(0, 0)}));
  ASSERT_TRUE(workers().waitAllEnded());
  EXPECT_EQ(updatesFrom(mark), completionUpdates(0, 0));
  EXPECT_EQ(server.requestCount(), 0u);
}

// Worker threads have a small stack; a harvest over TLS (curl, OpenSSL, the scan,
// the lookup) must fit in it.
TEST_F(RunControllerTest, HarvestOverTlsFitsInAWorkerStack) {
  test::TlsLoopbackServer secureServer;
  ASSERT_TRUE(secureServer.ok());
  secureServer.page("/secure", "<p>13800138000</p>");
  FetcherSettings settings;
  settings.caFile = secureServer.certFile();
  PageFetcher secureFetcher(settings);
  HarvestContext secure{secureFetcher, database, rows, controller, updates};

  RunNumber run = controller.beginRun(false);
  controller.openDatabase();
  std::string url = secureServer.url("/secure");
  ASSERT_TRUE(controller.dispatch(run, workers().track([&secure, url, run](EntryId entry) {
    runHarvestWorker(secure, HarvestTask{url, entry, run});
  })));
  ASSERT_TRUE(updates.waitFor({Update::StatusText, texts::completion(1, 0)}));
  ASSERT_TRUE(workers().waitAllEnded());
  EXPECT_EQ(rows.rowAt(0)[SourceUrl], url);
}

// Stop aborts the run's transfers and drops its queued pages: the server sees
// no page that was still waiting, and the next run is not queued behind them.
TEST_F(RunControllerTest, StopCancelsTransfersAndTheNextRunIsNotHeldUp) {
  auto releaseFlag = std::make_shared<std::atomic<bool>>(false);
  server.route("/slow", [releaseFlag](const test::Request&) {
    while (!releaseFlag->load()) std::this_thread::sleep_for(5ms);
    return test::Reply{};
  });
  server.page("/fast", "13800138000");
  constexpr int kPages = 300;  // far more than the transfers allowed to one host at once
  RunNumber first = controller.beginRun(true);
  controller.openDatabase();
  for (int i = 0; i < kPages; ++i) ASSERT_TRUE(dispatchHarvest(first, server.url("/slow?p=" + std::to_string(i))));
  ASSERT_TRUE(server.waitForRequests(1, 60s));
  controller.stopRun();
  ASSERT_TRUE(workers().waitAllEnded(10s));

  RunNumber second = controller.beginRun(false);
  controller.openDatabase();
  ASSERT_TRUE(dispatchHarvest(second, server.url("/fast")));
  // The slow pages are still held by the server, yet the new page comes through.
  EXPECT_TRUE(updates.waitFor({Update::StatusText, texts::completion(1, 0)}, 1, 10s)) << test::describe(updates.all());
  // Only the slow pages under way at the Stop ever reached the server (a
  // server thread may record one of them late, so they are counted at the end).
  std::size_t slow = 0, fast = 0;
  for (const test::Request& request : server.requests()) (request.path == "/slow" ? slow : fast) += 1;
  EXPECT_LE(slow, static_cast<std::size_t>(fetcher.settings().maxTransfersPerHost));
  EXPECT_EQ(fast, 1u);
  releaseFlag->store(true);
}

// A worker of a stopped run whose page arrives after a new run has started adds
// no row and changes neither the new run's count nor its window.
TEST_F(RunControllerTest, LateWorkerOfAStoppedRunChangesNothingOfTheNextRun) {
  // The Stop cancels the transfer, so the test may end before the server's
  // handler wakes: the flag lives as long as the handler.
  auto releaseFlag = std::make_shared<std::atomic<bool>>(false);
  std::atomic<bool>& release = *releaseFlag;
  server.route("/slow", [releaseFlag](const test::Request&) {
    while (!releaseFlag->load()) std::this_thread::sleep_for(5ms);
    test::Reply reply;
    reply.body = "13800138000";
    return reply;
  });
  RunNumber first = controller.beginRun(true);
  controller.openDatabase();
  ASSERT_TRUE(dispatchHarvest(first, server.url("/slow")));
  bool arrived = server.waitForRequests(1, 60s);
  controller.stopRun();

  RunNumber second = controller.beginRun(false);
  controller.openDatabase();
  EntryId current = registered(second);
  std::size_t mark = updates.all().size();
  release = true;
  ASSERT_TRUE(arrived);
  ASSERT_TRUE(workers().waitAllEnded());

  EXPECT_EQ(rows.count(), 0);
  EXPECT_EQ(database.lookupCount(), 0);
  EXPECT_TRUE(updatesFrom(mark).empty()) << test::describe(updatesFrom(mark));
  EXPECT_EQ(activeWorkers(), 1);
  EXPECT_EQ(controller.finishWorker(second, current), FinishResult::Last);
}

}  // namespace
}  // namespace zorvek
