// One campaign over several processes: zorvek-cli runs that name the same
// session on a PostgreSQL server (started by the test) split the numbers
// between them, and a run whose server goes away and comes back loses nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/freezing_proxy.h"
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
using test::numbersOnce;
using test::printed;

// Number n (below 1,000,000) of the segments 1390000 to 1390099 (联通 北京 北京).
std::string crowdedNumber(int n) {
  std::string digits = std::to_string(n);
  return "13900" + std::string(6 - digits.size(), '0') + digits;
}

class CliSharedSessionTest : public testing::Test {
 protected:
  static constexpr int kPages = 90;

  void SetUp() override {
    ASSERT_TRUE(server_.running()) << server_.error();
    ASSERT_TRUE(server_.createDatabase("campaigns"));
    test::writeSegmentFile(dir_ / "segments.px",
                           test::kCantonSegmentRow +
                               "with recursive s(v) as (select 0 union all select v + 1 from s where v < 99) "
                               "insert into list select 1390000 + v, '联通', '北京', '北京' from s;");
    // List page n carries numbers n and n + 1, so neighbouring pages share one.
    test::serveListPages(
        site_, kPages, [](int n) { return "<p>tel " + number(n) + " / " + number(n + 1) + "</p>"; }, &pageDelay_);
  }

  // The settings of one machine: its own spool file, the shared server.
  fs::path machine(const std::string& name, const std::string& network = {}, std::string url = {}) {
    if (url.empty()) url = server_.url("campaigns");
    const fs::path settings = dir_ / (name + ".ini");
    writeFile(settings, "[database]\nfile=" + (dir_ / "segments.px").string() + "\n[network]\ncookieFile=\n" +
                            network + "[session]\nfile=" + (dir_ / (name + "-spool.sqlite")).string() +
                            "\nurl=" + url + "\n");
    return settings;
  }

  std::vector<std::string> command(const fs::path& settings, std::vector<std::string> args) const {
    return test::cliCommand(settings, std::move(args));
  }
  std::vector<std::string> listRun(const fs::path& settings, int first, int last) const {
    return command(settings, {"navigate", "--template", site_.url("/list_{page}.html"), "--start",
                              std::to_string(first), "--end", std::to_string(last), "--list-only", "--session",
                              "campaign"});
  }

  // The numbers `restore` prints for the session, read through `settings`.
  std::map<std::string, int> restoredNumbers(const fs::path& settings, const std::string& session = "campaign") {
    const Finished restored = Child(command(settings, {"restore", "--session", session})).finish();
    EXPECT_EQ(restored.exitCode, 0) << restored.err;
    return printed(restored.out);
  }

  test::PostgresServer server_;
  LoopbackServer site_;
  std::atomic<std::chrono::milliseconds> pageDelay_{std::chrono::milliseconds(0)};
  test::RunFolder folder_{"cli_shared_"};
  const fs::path dir_ = folder_.path();
};

TEST_F(CliSharedSessionTest, TwoMachinesOnOverlappingPagesPrintEachNumberOnce) {
  const fs::path one = machine("one"), two = machine("two");
  Child first(listRun(one, 1, 60));
  Child second(listRun(two, 31, kPages));
  const Finished a = first.finish(), b = second.finish();
  ASSERT_EQ(a.exitCode, 0) << a.err;
  ASSERT_EQ(b.exitCode, 0) << b.err;

  // Between them every number of pages 1 to 90, and none printed by both.
  std::map<std::string, int> together = printed(a.out);
  for (const auto& [found, times] : printed(b.out)) together[found] += times;
  EXPECT_EQ(together, numbersOnce(1, kPages + 1));
  EXPECT_FALSE(printed(a.out).empty());
  EXPECT_FALSE(printed(b.out).empty());

  // Either machine restores the whole campaign.
  const Finished restored = Child(command(two, {"restore", "--session", "campaign"})).finish();
  ASSERT_EQ(restored.exitCode, 0) << restored.err;
  EXPECT_EQ(printed(restored.out), numbersOnce(1, kPages + 1));
  const Finished sessions = Child(command(one, {"sessions"})).finish();
  EXPECT_NE(sessions.out.find("\tcampaign\t"), std::string::npos) << sessions.out;
}

// Pages that carry many numbers, each page's in descending order, overlapping
// their neighbours by half: both processes claim the same numbers at the same
// time, in the opposite order to the one they find them in.
TEST_F(CliSharedSessionTest, TwoMachinesOnDescendingCrowdedPagesNeitherDeadlockNorPrintTwice) {
  constexpr int kCrowdedPages = 300, kPerPage = 200, kStride = kPerPage / 2;
  for (int n = 1; n <= kCrowdedPages; ++n) {
    site_.route("/crowded_" + std::to_string(n) + ".html", [n](const Request&) {
      Reply reply;
      for (int k = kPerPage - 1; k >= 0; --k) reply.body += "<p>" + crowdedNumber((n - 1) * kStride + k) + "</p>\n";
      return reply;
    });
  }
  auto crowdedRun = [&](const fs::path& settings) {
    return command(settings, {"navigate", "--template", site_.url("/crowded_{page}.html"), "--start", "1", "--end",
                              std::to_string(kCrowdedPages), "--list-only", "--session", "crowded"});
  };
  const fs::path one = machine("one"), two = machine("two");
  Child first(crowdedRun(one));
  Child second(crowdedRun(two));
  const Finished a = first.finish(), b = second.finish();
  ASSERT_EQ(a.exitCode, 0) << a.err;
  ASSERT_EQ(b.exitCode, 0) << b.err;

  std::map<std::string, int> together = printed(a.out);
  for (const auto& [found, times] : printed(b.out)) together[found] += times;
  EXPECT_EQ(together, numbersOnce(0, (kCrowdedPages - 1) * kStride + kPerPage - 1, crowdedNumber));
  EXPECT_EQ(server_.log().find("deadlock detected"), std::string::npos) << server_.log();

  EXPECT_EQ(restoredNumbers(two, "crowded"), together);
}

// A page's URL may hold any bytes; the server keeps only UTF-8. `restore`
// prints each row byte for byte as the run printed it.
TEST_F(CliSharedSessionTest, RestorePrintsWhatTheRunPrintedWhateverBytesTheUrlHolds) {
  const std::vector<std::pair<std::string, std::string>> queries = {
      {"ascii", "q=plain"},
      {"valid code page 936", "q=\xB9\xE3\xD6\xDD"},
      {"never a lead byte", "q=\xFF"},
      {"a lead byte at the end", "q=\xB9"},
      {"a lead byte before a blank", "q=\xB9 x"},
      {"a zero-width space's UTF-8 bytes cut short", "q=a\xE2\x80" "b"},
      {"a single-byte euro sign", "q=\x80"},
  };
  const fs::path settings = machine("one");
  for (std::size_t i = 0; i < queries.size(); ++i) {
    SCOPED_TRACE(queries[i].first);
    const std::string session = "bytes" + std::to_string(i);
    const Finished run = Child(command(settings, {"navigate", "--template",
                                                  site_.url("/list_{page}.html?" + queries[i].second), "--start",
                                                  "1", "--end", "2", "--list-only", "--session", session}))
                             .finish();
    ASSERT_EQ(run.exitCode, 0) << run.err;
    ASSERT_EQ(printed(run.out).size(), 3u) << run.out;
    const Finished restored = Child(command(settings, {"restore", "--session", session})).finish();
    ASSERT_EQ(restored.exitCode, 0) << restored.err;
    EXPECT_EQ(restored.out, run.out);
  }
}

// A run stopped while it claims and keeps pages of many numbers: the session
// holds exactly the numbers it printed, so no number is withheld from a later run.
TEST_F(CliSharedSessionTest, AStoppedRunLeavesNoNumberItDidNotPrint) {
  for (int n = 1; n <= kPages; ++n) {
    site_.route("/many_" + std::to_string(n) + ".html", [n](const Request&) {
      Reply reply;
      for (int k = 0; k < 300; ++k) reply.body += "<p>" + crowdedNumber(n * 1000 + k) + "</p>\n";
      return reply;
    });
  }
  const fs::path settings = machine("one");
  Child run(command(settings, {"navigate", "--template", site_.url("/many_{page}.html"), "--start", "1", "--end",
                               std::to_string(kPages), "--list-only", "--session", "campaign"}));
  ASSERT_TRUE(run.waitForStderr(site_.url("/many_3.html"), 60s));
  run.signal(SIGTERM);
  const Finished stopped = run.finish();
  EXPECT_EQ(stopped.exitCode, 143) << stopped.err;
  EXPECT_EQ(restoredNumbers(settings), printed(stopped.out));
}

TEST_F(CliSharedSessionTest, ARunWhoseServerGoesAwayAndComesBackLosesNoRow) {
  pageDelay_ = 40ms;  // two pages at a time: about two seconds of run
  const fs::path settings = machine("one", "maxTransfersPerHost=2\n");
  Child run(listRun(settings, 1, kPages));
  ASSERT_TRUE(run.waitForStderr(site_.url("/list_5.html"), 60s));
  ASSERT_TRUE(server_.stop());
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(server_.start());
  const Finished finished = run.finish();
  ASSERT_EQ(finished.exitCode, 0) << finished.err;
  EXPECT_EQ(printed(finished.out), numbersOnce(1, kPages + 1));
  // The user is told, in order.
  const std::size_t lost = finished.err.find(": out of reach; the run goes on and its rows wait in " +
                                             (dir_ / "one-spool.sqlite").string());
  ASSERT_NE(lost, std::string::npos) << finished.err;
  EXPECT_NE(finished.err.find(": reached again; the rows that waited go to it now", lost), std::string::npos)
      << finished.err;

  const Finished restored = Child(command(settings, {"restore", "--session", "campaign"})).finish();
  ASSERT_EQ(restored.exitCode, 0) << restored.err;
  EXPECT_EQ(printed(restored.out), numbersOnce(1, kPages + 1));
}

// The shared server is reached over loopback TCP through a proxy that stops
// forwarding mid-run, as a dropped network path does.
class CliFrozenServerTest : public CliSharedSessionTest {
 protected:
  std::string proxiedUrl() const { return "postgresql://zorvek@127.0.0.1:" + std::to_string(proxy_.port()) + "/campaigns"; }
  // A run through the proxy, one page at a time every `delay` (at most
  // `transfers` at once), whose server freezes once page `frozenAfter` is in.
  std::unique_ptr<Child> runThenFreeze(std::chrono::milliseconds delay, int transfers, int frozenAfter) {
    pageDelay_ = delay;
    settings_ = machine("one", "maxTransfersPerHost=" + std::to_string(transfers) + "\n", proxiedUrl());
    auto run = std::make_unique<Child>(listRun(settings_, 1, kPages));
    EXPECT_TRUE(run->waitForStderr(site_.url("/list_" + std::to_string(frozenAfter) + ".html"), 60s));
    proxy_.freeze();
    return run;
  }

  test::FreezingProxy proxy_{server_.socketPath()};
  fs::path settings_;
};

TEST_F(CliFrozenServerTest, TheRunGoesOnAndItsRowsWaitInTheSpool) {
  const Finished finished = runThenFreeze(40ms, 2, 5)->finish();
  ASSERT_EQ(finished.exitCode, 0) << finished.err;
  EXPECT_EQ(printed(finished.out), numbersOnce(1, kPages + 1));
  EXPECT_NE(finished.err.find(": out of reach; the run goes on"), std::string::npos) << finished.err;

  proxy_.thaw();
  EXPECT_EQ(restoredNumbers(settings_), numbersOnce(1, kPages + 1));
}

TEST_F(CliFrozenServerTest, AStoppingSignalEndsTheRunAndKeepsWhatItPrinted) {
  std::unique_ptr<Child> run = runThenFreeze(200ms, 1, 3);
  ASSERT_TRUE(run->waitForStderr(site_.url("/list_6.html"), 60s));
  const auto signalled = std::chrono::steady_clock::now();
  run->signal(SIGTERM);
  const Finished finished = run->finish(60s);
  // A figure for the report (the bound is checked by hand, never by a timed assertion).
  RecordProperty("millisecondsFromSignalToExit",
                 static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - signalled)
                                      .count()));
  EXPECT_EQ(finished.exitCode, 143) << finished.err;
  ASSERT_FALSE(printed(finished.out).empty());

  proxy_.thaw();
  EXPECT_EQ(restoredNumbers(settings_), printed(finished.out));
}

TEST_F(CliSharedSessionTest, ARefusedUrlShowsNoPartOfItsPassword) {
  for (const std::string url : {"postgresql://zorvek:Qx7/Zk9@/campaigns?host=/nonexistent-socket-folder",
                                "host=/nonexistent-socket-folder user=zorvek password=Qx7 Zk9 dbname=campaigns"}) {
    const Finished refused = Child(listRun(machine("one", {}, url), 1, 3)).finish();
    EXPECT_EQ(refused.exitCode, 2) << url;
    EXPECT_NE(refused.err.find("zorvek-cli: session store "), std::string::npos) << refused.err;
    for (const char* fragment : {"Qx7", "Zk9"}) EXPECT_EQ(refused.err.find(fragment), std::string::npos) << refused.err;
  }
}

TEST_F(CliSharedSessionTest, AServerOutOfReachAtStartIsRefused) {
  const fs::path settings = machine("one");
  ASSERT_TRUE(server_.stop());
  const Finished refused = Child(listRun(settings, 1, 3)).finish();
  EXPECT_EQ(refused.exitCode, 2);
  EXPECT_NE(refused.err.find("zorvek-cli: session store zorvek@"), std::string::npos) << refused.err;
  EXPECT_TRUE(refused.out.empty());
}

}  // namespace
}  // namespace zorvek
