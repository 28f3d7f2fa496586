// One campaign worked on by several zorvek-cli processes: the starter
// publishes its pages as tasks in the shared PostgreSQL session, joiners take
// them, each page is fetched once and each number kept once, whoever dies or
// stops.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <csignal>
#include <filesystem>
#include <algorithm>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_end_to_end.h"
#include "support/child_process.h"
#include "support/loopback_server.h"
#include "support/postgres_server.h"
#include "support/printed_numbers.h"
#include "support/run_folder.h"
#include "support/test_files.h"

namespace zorvek {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Child;
using test::Finished;
using test::LoopbackServer;
using test::Reply;
using test::Request;
using test::writeFile;

using test::number;
using test::fields;
using test::numbersOnce;
using test::printed;

class CliCampaignTest : public testing::Test {
 protected:
  static constexpr int kPages = 300;

  void SetUp() override {
    ASSERT_TRUE(server_.running()) << server_.error();
    ASSERT_TRUE(server_.createDatabase("campaigns"));
    test::writeSegmentFile(dir_ / "segments.px", test::kCantonSegmentRow);
    // List page n carries numbers n and n + 1, so neighbouring pages share one.
    test::serveListPages(
        site_, kPages,
        [this](int n) {
          waitAtGate(n);
          return "<p>tel " + number(n) + " / " + number(n + 1) + "</p>";
        },
        &pageDelay_);
  }

  // The settings of one machine: its own spool file, the shared server.
  fs::path machine(const std::string& name, const std::string& extra = {}) {
    const fs::path settings = dir_ / (name + ".ini");
    writeFile(settings, "[database]\nfile=" + (dir_ / "segments.px").string() +
                            "\n[network]\ncookieFile=\nretries=0\n[session]\nfile=" +
                            (dir_ / (name + "-spool.sqlite")).string() + "\nurl=" + server_.url("campaigns") + "\n" +
                            extra);
    return settings;
  }

  std::vector<std::string> command(const fs::path& settings, std::vector<std::string> args) const {
    return test::cliCommand(settings, std::move(args));
  }
  std::vector<std::string> listCampaign(const fs::path& settings, int last = kPages) const {
    return command(settings, {"navigate", "--share-work", "--session", "campaign", "--template",
                              site_.url("/list_{page}.html"), "--start", "1", "--end", std::to_string(last),
                              "--list-only"});
  }
  std::vector<std::string> join(const fs::path& settings, std::vector<std::string> more = {}) const {
    std::vector<std::string> args{"join", "--session", "campaign"};
    args.insert(args.end(), more.begin(), more.end());
    return command(settings, args);
  }

  // Requests per path the site answered.
  std::map<std::string, int> fetches() const {
    std::map<std::string, int> counts;
    for (const Request& request : site_.requests()) ++counts[request.path];
    return counts;
  }

  std::map<std::string, int> restoredNumbers(const fs::path& settings) {
    const Finished restored = Child(command(settings, {"restore", "--session", "campaign"})).finish();
    EXPECT_EQ(restored.exitCode, 0) << restored.err;
    return printed(restored.out);
  }

  // The `sessions` line of the campaign, split in its columns.
  std::vector<std::string> sessionsLine(const fs::path& settings) {
    const Finished listed = Child(command(settings, {"sessions"})).finish();
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    std::istringstream in(listed.out);
    for (std::string line; std::getline(in, line);) {
      std::vector<std::string> columns = fields(line);
      if (columns.size() > 1 && columns[1] == "campaign") return columns;
    }
    return {};
  }

  void waitAtGate(int page) {
    if (gatedFrom_ == 0 || page < gatedFrom_) return;
    std::unique_lock lock(gateMutex_);
    gateChanged_.wait_for(lock, 60s, [this] { return gateOpen_; });
  }
  void openGate() {
    {
      std::lock_guard lock(gateMutex_);
      gateOpen_ = true;
    }
    gateChanged_.notify_all();
  }

  test::PostgresServer server_;
  LoopbackServer site_;
  std::atomic<std::chrono::milliseconds> pageDelay_{std::chrono::milliseconds(5)};
  // List pages from this one on are answered only once the gate opens (0: no gate).
  std::atomic<int> gatedFrom_{0};
  std::mutex gateMutex_;
  std::condition_variable gateChanged_;
  bool gateOpen_ = false;
  test::RunFolder folder_{"cli_campaign_"};
  const fs::path dir_ = folder_.path();
};

TEST_F(CliCampaignTest, AStarterAndTwoJoinersFetchEveryPageOnceAndKeepEveryNumberOnce) {
  const fs::path one = machine("one"), two = machine("two"), three = machine("three");
  Child starter(listCampaign(one));
  // The first page fetched means the campaign and its tasks are on the server.
  ASSERT_TRUE(site_.waitForRequests(1, 30s));
  Child joinerA(join(two)), joinerB(join(three));
  const Finished a = starter.finish(), b = joinerA.finish(), c = joinerB.finish();
  ASSERT_EQ(a.exitCode, 0) << a.err;
  ASSERT_EQ(b.exitCode, 0) << b.err;
  ASSERT_EQ(c.exitCode, 0) << c.err;

  std::map<std::string, int> expectedFetches;
  for (int n = 1; n <= kPages; ++n) expectedFetches["/list_" + std::to_string(n) + ".html"] = 1;
  EXPECT_EQ(fetches(), expectedFetches);

  std::map<std::string, int> together = printed(a.out);
  for (const std::string* out : {&b.out, &c.out}) {
    for (const auto& [found, times] : printed(*out)) together[found] += times;
  }
  EXPECT_EQ(together, numbersOnce(1, kPages + 1));
  EXPECT_EQ(restoredNumbers(three), numbersOnce(1, kPages + 1));

  // id, name, start, mode, rows, ending, then done, failed, left, workers.
  const std::vector<std::string> line = sessionsLine(two);
  ASSERT_EQ(line.size(), 10u);
  EXPECT_EQ(line[6], std::to_string(kPages));
  EXPECT_EQ(line[7], "0");
  EXPECT_EQ(line[8], "0");
  EXPECT_NE(line[9], "0");
}

TEST_F(CliCampaignTest, TheTasksOfAKilledJoinerReturnWhenItsLeaseRunsOut) {
  pageDelay_ = 20ms;  // the joiner is killed while it holds tasks
  const std::string shortLease = "leaseSeconds=2\n";
  const fs::path one = machine("one", shortLease), two = machine("two", shortLease),
                 three = machine("three", shortLease);
  Child starter(listCampaign(one));
  ASSERT_TRUE(site_.waitForRequests(1, 30s));
  Child victim(join(two));
  ASSERT_TRUE(victim.waitForStdout("\t", 60s)) << "the joiner never printed a row";
  victim.signal(SIGKILL);
  Child survivor(join(three));
  const Finished a = starter.finish(), c = survivor.finish();
  ASSERT_EQ(a.exitCode, 0) << a.err;
  ASSERT_EQ(c.exitCode, 0) << c.err;
  victim.finish();

  EXPECT_EQ(restoredNumbers(one), numbersOnce(1, kPages + 1));
  for (int n = 1; n <= kPages; ++n) {
    EXPECT_GE(fetches()["/list_" + std::to_string(n) + ".html"], 1) << n;
  }
  const std::vector<std::string> line = sessionsLine(one);
  ASSERT_EQ(line.size(), 10u);
  EXPECT_EQ(line[6], std::to_string(kPages));
  EXPECT_EQ(line[8], "0");
}

TEST_F(CliCampaignTest, AStoppingSignalGivesTheLeasesBackAtOnce) {
  pageDelay_ = 20ms;
  // Leases that outlive the test: only a process that gives them back lets the next one finish.
  const std::string longLease = "leaseSeconds=3600\n";
  const fs::path one = machine("one", longLease), two = machine("two", longLease);
  Child starter(listCampaign(one));
  ASSERT_TRUE(starter.waitForStdout("\t", 60s));
  starter.signal(SIGTERM);
  const Finished stopped = starter.finish();
  EXPECT_EQ(stopped.exitCode, 143) << stopped.err;
  const Finished joined = Child(join(two)).finish();
  ASSERT_EQ(joined.exitCode, 0) << joined.err;
  EXPECT_EQ(restoredNumbers(two), numbersOnce(1, kPages + 1));
}

TEST_F(CliCampaignTest, ALinkOnSeveralListPagesIsFetchedOnceAndAFailedOneIsListed) {
  // Every directory page links to the shared contact page, its own one and a missing one.
  for (int n = 1; n <= 4; ++n) {
    site_.page("/dir_" + std::to_string(n) + ".html",
               "<a href=\"" + site_.url("/contact/shared.html") + "\">a</a> <a href=\"" +
                   site_.url("/contact/own_" + std::to_string(n) + ".html") + "\">b</a> <a href=\"" +
                   site_.url("/contact/gone.html") + "\">c</a> <a href=\"" + site_.url("/about.html") + "\">d</a>");
    site_.page("/contact/own_" + std::to_string(n) + ".html", "tel " + number(100 + n));
  }
  site_.page("/contact/shared.html", "tel " + number(1));
  site_.route("/contact/gone.html", [](const Request&) {
    Reply reply;
    reply.status = 404;
    return reply;
  });
  const fs::path one = machine("one"), two = machine("two");
  Child starter(command(one, {"navigate", "--share-work", "--session", "campaign", "--template",
                              site_.url("/dir_{page}.html"), "--start", "1", "--end", "4", "--pause-every", "0",
                              "--failed-urls", (dir_ / "failed-one.txt").string()}));
  ASSERT_TRUE(site_.waitForRequests(1, 30s));
  Child joiner(join(two, {"--failed-urls", (dir_ / "failed-two.txt").string()}));
  const Finished a = starter.finish(), b = joiner.finish();

  std::map<std::string, int> counts = fetches();
  EXPECT_EQ(counts["/contact/shared.html"], 1);
  EXPECT_EQ(counts["/contact/gone.html"], 1);
  EXPECT_EQ(counts.count("/about.html"), 0u);  // the filter holds for every process
  for (int n = 1; n <= 4; ++n) EXPECT_EQ(counts["/contact/own_" + std::to_string(n) + ".html"], 1);

  std::map<std::string, int> together = printed(a.out);
  for (const auto& [found, times] : printed(b.out)) together[found] += times;
  EXPECT_EQ(together, (std::map<std::string, int>{{number(1), 1}, {number(101), 1}, {number(102), 1},
                                                  {number(103), 1}, {number(104), 1}}));

  // The process that met the missing page says so as a run does; the other completes.
  const std::string gone = site_.url("/contact/gone.html");
  const std::string failedUrls =
      test::readFile(dir_ / "failed-one.txt") + test::readFile(dir_ / "failed-two.txt");
  EXPECT_EQ(failedUrls, gone + "\n");
  EXPECT_EQ(std::multiset<int>({a.exitCode, b.exitCode}), std::multiset<int>({0, 3})) << a.err << b.err;

  const Finished listed = Child(command(one, {"failed", "--session", "campaign"})).finish();
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  const std::vector<std::string> columns = fields(listed.out.substr(0, listed.out.find('\n')));
  ASSERT_EQ(columns.size(), 3u) << listed.out;
  EXPECT_EQ(columns[0], gone);
  EXPECT_EQ(columns[1], "1");
  EXPECT_FALSE(columns[2].empty());
  EXPECT_EQ(std::count(listed.out.begin(), listed.out.end(), '\n'), 1);
}

TEST_F(CliCampaignTest, AKeywordSearchIsSharedByItsResultPagesAndTheirLinks) {
  // Every result page links to the shared contact page and to one of its own.
  LoopbackServer engine;
  std::mutex mutex;
  std::map<std::string, int> resultPages;  // request target -> its own page
  engine.route("/s", [&](const Request& request) {
    std::lock_guard lock(mutex);
    const int own = resultPages.emplace(request.target, static_cast<int>(resultPages.size()) + 1).first->second;
    Reply reply;
    reply.body = cli_test::firstEngineResultPage(
        {site_.url("/contact/shared.html"), site_.url("/contact/own_" + std::to_string(own) + ".html")});
    reply.delay = 20ms;
    return reply;
  });
  site_.page("/contact/shared.html", "tel " + number(1));
  for (int n = 1; n <= 6; ++n) site_.page("/contact/own_" + std::to_string(n) + ".html", "tel " + number(10 + n));
  const std::string engines = "[engines]\nhost0=" + engine.hostPort() + "\n";
  const fs::path one = machine("one", engines), two = machine("two", engines);
  Child starter(command(one, {"keywords", "--share-work", "--session", "campaign", "--engine", "0", "--pages", "2",
                              "--keyword", "alpha", "--keyword", "", "--keyword", "beta", "--keyword", "gamma"}));
  ASSERT_TRUE(engine.waitForRequests(1, 30s));
  Child joiner(join(two));
  const Finished a = starter.finish(), b = joiner.finish();
  ASSERT_EQ(a.exitCode, 0) << a.err;
  ASSERT_EQ(b.exitCode, 0) << b.err;

  // Three keywords, two pages each; every one requested once.
  EXPECT_EQ(engine.requestCount(), 6u);
  EXPECT_EQ(resultPages.size(), 6u);
  std::map<std::string, int> expectedFetches{{"/contact/shared.html", 1}};
  for (int n = 1; n <= 6; ++n) expectedFetches["/contact/own_" + std::to_string(n) + ".html"] = 1;
  EXPECT_EQ(fetches(), expectedFetches);
  std::map<std::string, int> together = printed(a.out);
  for (const auto& [found, times] : printed(b.out)) together[found] += times;
  std::map<std::string, int> expected{{number(1), 1}};
  for (int n = 1; n <= 6; ++n) expected[number(10 + n)] = 1;
  EXPECT_EQ(together, expected);

  // Another keyword list under the same session is another definition.
  const Finished other = Child(command(one, {"keywords", "--share-work", "--session", "campaign", "--engine", "0",
                                             "--pages", "2", "--keyword", "alpha"}))
                             .finish();
  EXPECT_EQ(other.exitCode, 2) << other.err;
}

TEST_F(CliCampaignTest, OnlyTheSameDefinitionJoinsACampaign) {
  const fs::path one = machine("one"), two = machine("two");
  const Finished first = Child(listCampaign(one, 20)).finish();
  ASSERT_EQ(first.exitCode, 0) << first.err;
  const std::size_t fetchedByFirst = site_.requestCount();

  struct Case {
    const char* what;
    std::vector<std::string> args;
    int exitCode;
  };
  const std::string otherTemplate = site_.url("/list_{page}.html?x");
  const Case cases[] = {
      {"the same definition joins (and finds nothing left)", listCampaign(two, 20), 0},
      {"another range", listCampaign(two, 21), 2},
      {"another template",
       command(two, {"navigate", "--share-work", "--session", "campaign", "--template", otherTemplate, "--start", "1",
                     "--end", "20", "--list-only"}),
       2},
      {"full navigation instead of list pages",
       command(two, {"navigate", "--share-work", "--session", "campaign", "--template",
                     site_.url("/list_{page}.html"), "--start", "1", "--end", "20"}),
       2},
      {"another prefix list",
       command(two, {"--prefixes", "13", "navigate", "--share-work", "--session", "campaign", "--template",
                     site_.url("/list_{page}.html"), "--start", "1", "--end", "20", "--list-only"}),
       2},
  };
  for (const Case& c : cases) {
    const Finished run = Child(c.args).finish();
    EXPECT_EQ(run.exitCode, c.exitCode) << c.what << "\n" << run.err;
    if (c.exitCode == 2) {
      EXPECT_NE(run.err.find("another definition"), std::string::npos) << c.what << run.err;
    }
    EXPECT_EQ(run.out, "") << c.what;
  }
  EXPECT_EQ(site_.requestCount(), fetchedByFirst);
}

TEST_F(CliCampaignTest, SharingWorkNeedsASharedServerAndASessionName) {
  const fs::path shared = machine("shared");
  const fs::path local = dir_ / "local.ini";
  writeFile(local, "[database]\nfile=" + (dir_ / "segments.px").string() + "\n[session]\nfile=" +
                       (dir_ / "local.sqlite").string() + "\n");
  const std::string tmpl = site_.url("/list_{page}.html");
  const std::vector<std::vector<std::string>> refused = {
      command(shared, {"navigate", "--share-work", "--template", tmpl, "--list-only"}),
      command(local, {"navigate", "--share-work", "--session", "campaign", "--template", tmpl, "--list-only"}),
      command(local, {"join", "--session", "campaign"}),
      command(shared, {"join", "--session", "nobody-started-this"}),
      command(local, {"stop", "--session", "campaign"}),
  };
  for (const std::vector<std::string>& args : refused) {
    const Finished run = Child(args).finish();
    EXPECT_EQ(run.exitCode, 2) << args[3] << " " << args[4] << "\n" << run.err;
    EXPECT_NE(run.err, "");
  }
  EXPECT_EQ(site_.requestCount(), 0u);
}

TEST_F(CliCampaignTest, StopEndsEveryWorkerOfTheCampaign) {
  pageDelay_ = 300ms;  // the campaign would take a minute: the stop comes long before its end
  const fs::path one = machine("one"), two = machine("two");
  Child starter(listCampaign(one));
  ASSERT_TRUE(site_.waitForRequests(1, 30s));
  Child joiner(join(two));
  ASSERT_TRUE(joiner.waitForStdout("\t", 60s));
  const Finished stop = Child(command(one, {"stop", "--session", "campaign"})).finish();
  ASSERT_EQ(stop.exitCode, 0) << stop.err;
  const Finished a = starter.finish(), b = joiner.finish();
  EXPECT_EQ(a.exitCode, 130) << a.err;
  EXPECT_EQ(b.exitCode, 130) << b.err;
  // What they printed is what the session keeps.
  std::map<std::string, int> together = printed(a.out);
  for (const auto& [found, times] : printed(b.out)) together[found] += times;
  EXPECT_EQ(restoredNumbers(one), together);
  // A joiner that comes after the stop ends at once with the same status.
  EXPECT_EQ(Child(join(two)).finish().exitCode, 130);
}

// A stop lets each worker finish the pages it holds: their numbers are
// printed and kept, and the worker ends with the stopped status.
TEST_F(CliCampaignTest, AStoppedWorkerFinishesThePagesItHolds) {
  constexpr int kOpen = 10;
  gatedFrom_ = kOpen + 1;
  const fs::path one = machine("one", "leaseSeconds=3\n");  // the renewal every second hears of the stop
  Child starter(listCampaign(one));
  // Pages 1 to 10 are done; then every walker holds a page behind the gate.
  ASSERT_TRUE(site_.waitForRequests(kOpen + 8, 60s));
  const Finished stop = Child(command(one, {"stop", "--session", "campaign"})).finish();
  ASSERT_EQ(stop.exitCode, 0) << stop.err;
  ASSERT_TRUE(starter.waitForStderr("活动已停止:做完手头的网页后结束", 60s));
  openGate();
  const Finished ended = starter.finish();
  EXPECT_EQ(ended.exitCode, 130) << ended.err;
  std::set<int> held;
  for (const Request& request : site_.requests()) {
    const int page = std::atoi(request.path.c_str() + std::string("/list_").size());
    if (page > kOpen) held.insert(page);
  }
  ASSERT_EQ(held.size(), 8u);
  const std::map<std::string, int> printedNumbers = printed(ended.out);
  for (int page : held) {
    EXPECT_EQ(printedNumbers.count(number(page)), 1u) << "page " << page;
    EXPECT_EQ(printedNumbers.count(number(page + 1)), 1u) << "page " << page;
  }
  EXPECT_EQ(restoredNumbers(one), printedNumbers);
  EXPECT_EQ(site_.requestCount(), static_cast<std::size_t>(kOpen + 8));  // no page after the stop
}

TEST_F(CliCampaignTest, AWorkersStatusLineShowsTheWholeCampaignsTotals) {
  gatedFrom_ = 11;
  const fs::path one = machine("one"), two = machine("two");
  Child starter(listCampaign(one));
  // The starter finishes pages 1 to 10; then each of its walkers waits on a page behind the gate.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  for (;;) {
    const std::vector<std::string> line = sessionsLine(two);
    if (line.size() == 10 && line[6] == "10") break;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the starter never finished ten pages";
    std::this_thread::sleep_for(50ms);
  }
  // The joiner has finished no page of its own when it first says how far the campaign is.
  Child joiner(join(two));
  EXPECT_TRUE(joiner.waitForStderr("全部进程合计:完成10页,失败0页,剩余290页", 60s));
  openGate();
  const Finished a = starter.finish(), b = joiner.finish();
  ASSERT_EQ(a.exitCode, 0) << a.err;
  ASSERT_EQ(b.exitCode, 0) << b.err << b.out;
}

// The server goes away while both workers hold pages: they finish them, keep
// their rows and done marks in the spool, say that they wait, and take no
// more until the server is back; then the spool is handed on and no page
// finished meanwhile is fetched again.
TEST_F(CliCampaignTest, WorkersWaitForAServerThatWentAwayAndFetchNoFinishedPageAgain) {
  gatedFrom_ = 150;
  const fs::path one = machine("one"), two = machine("two");
  Child starter(listCampaign(one));
  ASSERT_TRUE(site_.waitForRequests(1, 30s));
  Child joiner(join(two));
  // Every walker of both processes now waits on a page behind the gate (one
  // process has at most 8). The joiner may find every open page taken before
  // it starts, so it need not have printed a row by then.
  ASSERT_TRUE(site_.waitForRequests(149 + 16, 60s));
  ASSERT_TRUE(server_.stop());
  openGate();
  const std::string waiting = "手头的网页做完后,等待服务器恢复再领取新的网页";
  ASSERT_TRUE(starter.waitForStderr(waiting, 60s));
  ASSERT_TRUE(joiner.waitForStderr(waiting, 60s));
  ASSERT_TRUE(server_.start());
  const Finished a = starter.finish(), b = joiner.finish();
  ASSERT_EQ(a.exitCode, 0) << a.err;
  ASSERT_EQ(b.exitCode, 0) << b.err;

  std::map<std::string, int> expectedFetches;
  for (int n = 1; n <= kPages; ++n) expectedFetches["/list_" + std::to_string(n) + ".html"] = 1;
  EXPECT_EQ(fetches(), expectedFetches);
  for (const Finished* worker : {&a, &b}) {
    const std::size_t said = worker->err.find(waiting);
    EXPECT_EQ(worker->err.find(waiting, said + 1), std::string::npos) << "said more than once:\n" << worker->err;
    EXPECT_NE(worker->err.find("已恢复,继续领取网页", said), std::string::npos) << worker->err;
  }
  // Numbers kept while the server was away were kept without asking the other
  // process, so a number of two neighbouring pages may be printed by both; the session holds it once.
  std::map<std::string, int> together = printed(a.out);
  for (const auto& [found, times] : printed(b.out)) together[found] = 1;
  EXPECT_EQ(together, numbersOnce(1, kPages + 1));
  EXPECT_EQ(restoredNumbers(one), numbersOnce(1, kPages + 1));
  const std::vector<std::string> line = sessionsLine(two);
  ASSERT_EQ(line.size(), 10u);
  EXPECT_EQ(line[6], std::to_string(kPages));
  EXPECT_EQ(line[8], "0");
}

}  // namespace
}  // namespace zorvek
