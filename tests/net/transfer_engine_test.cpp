// The transfer engine against loopback servers that misbehave: every page ends
// as done, failed (with its reason) or cancelled, never as nothing; retries,
// the limits per host, the byte budget and cancellation.
#include "net/transfer_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/dead_endpoints.h"
#include "support/forked_child.h"
#include "support/gate.h"
#include "support/loopback_server.h"
#include "support/no_proxy.h"
#include "net/page_fetcher.h"
#include "text/texts.h"

namespace zorvek {
namespace {

using test::DeadPort;
using test::ForkedChild;
using test::Gate;
using test::FullAcceptQueue;
using test::LoopbackServer;
using test::Reply;
using test::Request;
using test::threadsOfThisProcess;
using namespace std::chrono_literals;

// Fast retries, so that the cases below take milliseconds.
FetcherSettings testSettings() {
  FetcherSettings settings;
  settings.retryBaseDelayMs = 10;
  settings.connectTimeoutMs = 1000;
  settings.lowSpeedSeconds = 1;
  settings.lowSpeedBytesPerSecond = 100;
  return settings;
}

// Collects the results of asynchronous fetches.
class Results {
 public:
  std::function<void(FetchResult&&)> slot(std::size_t index) {
    std::lock_guard lock(mutex_);
    if (results_.size() <= index) results_.resize(index + 1);
    return [this, index](FetchResult&& result) {
      std::lock_guard lock(mutex_);
      results_[index] = std::move(result);
      ++done_;
      changed_.notify_all();
    };
  }
  bool waitFor(std::size_t count, std::chrono::milliseconds timeout = 60s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return done_ >= count; });
  }
  std::vector<FetchResult> all() {
    std::lock_guard lock(mutex_);
    return results_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<FetchResult> results_;
  std::size_t done_ = 0;
};

// Answers `status` the first `failures` times a path is asked for, then 200 with `body`.
std::function<Reply(const Request&)> failingFirst(int failures, int status, std::string body,
                                                  std::vector<std::pair<std::string, std::string>> headers = {}) {
  auto count = std::make_shared<std::atomic<int>>(0);
  return [=](const Request&) {
    Reply reply;
    if (count->fetch_add(1) < failures) {
      reply.status = status;
      reply.body = "busy";
      reply.headers = headers;
    } else {
      reply.body = body;
    }
    return reply;
  };
}

// Asks for `count` pages of `path` (told apart by their query), each result into its slot.
void fetchMany(PageFetcher& fetcher, const LoopbackServer& server, const std::string& path, int count,
               Results& results) {
  for (int i = 0; i < count; ++i) fetcher.fetchAsync(server.url(path + "?i=" + std::to_string(i)), 1, results.slot(i));
}

// Waits until `holds` is true, looking every few milliseconds; false after 30 s.
template <typename Condition>
bool eventually(Condition holds) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!holds()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// A harvest that holds its page for `hold` before it hands it to `slot`.
std::function<void(FetchResult&&)> slowly(std::function<void(FetchResult&&)> slot, std::chrono::milliseconds hold) {
  return [slot = std::move(slot), hold](FetchResult&& result) {
    std::this_thread::sleep_for(hold);
    slot(std::move(result));
  };
}

// Answers once `release` is set.
std::function<Reply(const Request&)> heldUntil(std::shared_ptr<std::atomic<bool>> release) {
  return [release](const Request&) {
    while (!release->load()) std::this_thread::sleep_for(5ms);
    return Reply{};
  };
}

// --- Outcomes: every page ends as done or failed with its reason --------------

struct OutcomeCase {
  const char* name;
  std::function<std::string(LoopbackServer&, const DeadPort&)> url;  // sets up the server, gives the URL
  FetchOutcome outcome;
  FetchFailure failure;
  int attempts;
  std::string body;  // what the page gives, failed or not
};

class TransferOutcome : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(TransferOutcome, EndsAsDoneOrFailedWithItsReason) {
  initNetworkOnce();
  LoopbackServer server;
  DeadPort dead;
  PageFetcher fetcher(testSettings());
  const std::string url = GetParam().url(server, dead);

  FetchResult result = fetcher.fetchPage(url);

  EXPECT_EQ(result.outcome, GetParam().outcome);
  EXPECT_EQ(result.failure, GetParam().failure);
  EXPECT_EQ(result.attempts, GetParam().attempts);
  EXPECT_EQ(result.body, GetParam().body);
}

INSTANTIATE_TEST_SUITE_P(
    Servers, TransferOutcome,
    ::testing::Values(
        OutcomeCase{"Page",
                    [](LoopbackServer& s, const DeadPort&) {
                      s.page("/p", "13800138000");
                      return s.url("/p");
                    },
                    FetchOutcome::Done, FetchFailure::None, 1, "13800138000"},
        OutcomeCase{"NotFoundIsNotRetried",
                    [](LoopbackServer& s, const DeadPort&) {
                      s.route("/p", [](const Request&) {
                        Reply reply;
                        reply.status = 404;
                        reply.body = "gone 13800138000";
                        return reply;
                      });
                      return s.url("/p");
                    },
                    FetchOutcome::Failed, FetchFailure::HttpStatus, 1, "gone 13800138000"},
        OutcomeCase{"ServiceUnavailableThenPage",
                    [](LoopbackServer& s, const DeadPort&) {
                      s.route("/p", failingFirst(1, 503, "13800138000"));
                      return s.url("/p");
                    },
                    FetchOutcome::Done, FetchFailure::None, 2, "13800138000"},
        OutcomeCase{"BadGatewayTwiceThenPage",
                    [](LoopbackServer& s, const DeadPort&) {
                      s.route("/p", failingFirst(2, 502, "ok"));
                      return s.url("/p");
                    },
                    FetchOutcome::Done, FetchFailure::None, 3, "ok"},
        OutcomeCase{"ServiceUnavailableEveryTime",
                    [](LoopbackServer& s, const DeadPort&) {
                      s.route("/p", failingFirst(100, 503, "ok"));
                      return s.url("/p");
                    },
                    FetchOutcome::Failed, FetchFailure::HttpStatus, 3, "busy"},
        OutcomeCase{"FullAcceptQueue",
                    [](LoopbackServer&, const DeadPort&) {
                      static FullAcceptQueue full;  // lives as long as the test program
                      return full.url("/p");
                    },
                    FetchOutcome::Failed, FetchFailure::ConnectTimeout, 3, ""},
        OutcomeCase{"DeadPort",
                    [](LoopbackServer&, const DeadPort& d) { return d.url("/p"); },
                    FetchOutcome::Failed, FetchFailure::Refused, 3, ""},
        OutcomeCase{"ResetMidBodyKeepsWhatCame",
                    [](LoopbackServer& s, const DeadPort&) {
                      s.route("/p", [](const Request&) {
                        Reply reply;
                        reply.body = "13800138000" + std::string(5000, 'x');
                        reply.cutAfter = 11;
                        return reply;
                      });
                      return s.url("/p");
                    },
                    FetchOutcome::Failed, FetchFailure::Reset, 3, "13800138000"},
        OutcomeCase{"StallTimesOut",
                    [](LoopbackServer& s, const DeadPort&) {
                      s.route("/p", [](const Request&) {
                        Reply reply;
                        reply.body = "late";
                        reply.stallAfterHeaders = 30s;
                        return reply;
                      });
                      return s.url("/p");
                    },
                    FetchOutcome::Failed, FetchFailure::TransferTimeout, 3, ""},
        OutcomeCase{"UrlThatCannotBeFetched",
                    [](LoopbackServer&, const DeadPort&) { return std::string("ftp://127.0.0.1/p"); },
                    FetchOutcome::Failed, FetchFailure::BadUrl, 0, ""}),
    [](const auto& info) { return info.param.name; });

TEST(FailureReason, ShortChineseReasons) {
  FetchResult result;
  result.outcome = FetchOutcome::Failed;
  result.failure = FetchFailure::Refused;
  EXPECT_EQ(failureReasonText(result), texts::reasonRefused());
  result.failure = FetchFailure::HttpStatus;
  result.httpStatus = 503;
  EXPECT_EQ(failureReasonText(result), "HTTP 503");
  result.failure = FetchFailure::None;
  EXPECT_EQ(failureReasonText(result), "");
}

TEST(TransferRetry, RetryAfterIsHonoured) {
  initNetworkOnce();
  LoopbackServer server;
  server.route("/p", failingFirst(1, 429, "ok", {{"Retry-After", "1"}}));
  PageFetcher fetcher(testSettings());  // its own delay would be about 10 ms
  const auto started = std::chrono::steady_clock::now();
  FetchResult result = fetcher.fetchPage(server.url("/p"));
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(result.outcome, FetchOutcome::Done);
  EXPECT_EQ(result.attempts, 2);
  EXPECT_GE(waited, 900ms);
}

// A server that asks to be left alone for longer than the longest wait gets
// no second request: the page fails at once and says how long was asked.
TEST(TransferRetry, RetryAfterBeyondTheLongestWaitFailsAtOnce) {
  initNetworkOnce();
  struct Case {
    int status;
    const char* retryAfter;
    long long seconds;
  } cases[] = {{429, "3600", 3600}, {503, "61", 61}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " Retry-After: " + c.retryAfter);
    LoopbackServer server;
    server.route("/p", failingFirst(100, c.status, "ok", {{"Retry-After", c.retryAfter}}));
    FetcherSettings settings = testSettings();
    settings.retryMaxDelayMs = 60000;
    PageFetcher fetcher(settings);
    const FetchResult result = fetcher.fetchPage(server.url("/p"));
    EXPECT_EQ(result.outcome, FetchOutcome::Failed);
    EXPECT_EQ(result.failure, FetchFailure::RetryLater);
    EXPECT_EQ(result.attempts, 1);
    EXPECT_EQ(result.retryAfterSeconds, c.seconds);
    EXPECT_EQ(failureReasonText(result), texts::reasonRetryLater(c.seconds));
    EXPECT_EQ(server.requestCount(), 1u);
  }
}

TEST(TransferRetry, FinalUrlIsWhereRedirectsEnded) {
  initNetworkOnce();
  LoopbackServer server;
  server.page("/to", "here");
  server.route("/from", [&](const Request&) {
    Reply reply;
    reply.status = 302;
    reply.headers = {{"Location", "/to"}};
    return reply;
  });
  PageFetcher fetcher(testSettings());
  FetchResult result = fetcher.fetchPage(server.url("/from"));
  EXPECT_EQ(result.body, "here");
  EXPECT_EQ(result.finalUrl, server.url("/to"));
}

// A server that answers only its first connections and a drip-fed page among
// good ones: each page ends exactly once, done or failed with its reason.
TEST(TransferOutcomes, EveryPageEndsOnceDoneOrFailed) {
  initNetworkOnce();
  LoopbackServer server;
  server.page("/p", "13800138000");
  server.route("/drip", [](const Request&) {
    Reply reply;
    reply.body = std::string(2000, 'd');
    reply.dripBytes = 100;
    reply.dripDelay = 2ms;
    return reply;
  });
  constexpr std::size_t kAnswered = 5;
  server.answerOnlyFirst(kAnswered);  // later connections are closed without a reply
  FetcherSettings settings = testSettings();
  settings.maxTransfersPerHost = 1;  // the first five connections go to the first five pages
  PageFetcher fetcher(settings);
  Results results;
  constexpr int kPages = 12;
  fetcher.fetchAsync(server.url("/drip"), 1, results.slot(0));
  for (int i = 1; i < kPages; ++i) fetcher.fetchAsync(server.url("/p?i=" + std::to_string(i)), 1, results.slot(i));
  ASSERT_TRUE(results.waitFor(kPages));
  std::size_t done = 0, failed = 0;
  for (const FetchResult& result : results.all()) {
    if (result.outcome == FetchOutcome::Done) ++done;
    if (result.outcome == FetchOutcome::Failed) {
      ++failed;
      EXPECT_EQ(result.failure, FetchFailure::Reset);
      EXPECT_EQ(result.attempts, 3);
    }
  }
  EXPECT_EQ(done, kAnswered);
  EXPECT_EQ(failed, kPages - kAnswered);
  EXPECT_EQ(results.all()[0].body, std::string(2000, 'd'));
  EXPECT_EQ(fetcher.engine().stats().completed, static_cast<std::size_t>(kPages));
}

// --- Limits ------------------------------------------------------------------

// Counts the requests a route is serving at once.
struct ConcurrencyProbe {
  std::atomic<int> now{0};
  std::atomic<int> peak{0};
  std::function<Reply(const Request&)> route(std::chrono::milliseconds hold, std::string body = "x") {
    return [this, hold, body](const Request&) {
      int current = ++now;
      int seen = peak.load();
      while (current > seen && !peak.compare_exchange_weak(seen, current)) {
      }
      std::this_thread::sleep_for(hold);
      --now;
      Reply reply;
      reply.body = body;
      return reply;
    };
  }
};

TEST(TransferLimits, NoMoreThanTheLimitPerHostAndEveryPageDone) {
  initNetworkOnce();
  LoopbackServer server;
  ConcurrencyProbe probe;
  server.route("/p", probe.route(20ms));
  FetcherSettings settings = testSettings();
  settings.maxTransfersPerHost = 3;
  PageFetcher fetcher(settings);
  Results results;
  constexpr int kPages = 40;
  fetchMany(fetcher, server, "/p", kPages, results);
  ASSERT_TRUE(results.waitFor(kPages));
  for (const FetchResult& result : results.all()) EXPECT_EQ(result.outcome, FetchOutcome::Done);
  EXPECT_LE(probe.peak.load(), 3);
  EXPECT_GE(probe.peak.load(), 2);  // the limit is not one in disguise
  EXPECT_LE(fetcher.engine().stats().peakTransfersPerHost, 3u);
}

TEST(TransferLimits, TotalCapHoldsAcrossHostsToo) {
  initNetworkOnce();
  LoopbackServer server;
  ConcurrencyProbe probe;
  server.route("/p", probe.route(20ms));
  FetcherSettings settings = testSettings();
  settings.maxConcurrentTransfers = 2;
  PageFetcher fetcher(settings);
  Results results;
  fetchMany(fetcher, server, "/p", 20, results);
  ASSERT_TRUE(results.waitFor(20));
  EXPECT_LE(probe.peak.load(), 2);
  EXPECT_LE(fetcher.engine().stats().peakTransfers, 2u);
}

// The spacing is read where the engine keeps it, on its own clock when it
// hands each transfer to curl: arrival times at the server would add the
// scheduling jitter of a loaded machine.
TEST(TransferLimits, DelayPerHostSpacesTheStarts) {
  initNetworkOnce();
  LoopbackServer server;
  server.page("/p", "x");
  FetcherSettings settings = testSettings();
  settings.perHostDelayMs = 100;
  PageFetcher fetcher(settings);
  Results results;
  fetchMany(fetcher, server, "/p", 4, results);
  ASSERT_TRUE(results.waitFor(4));
  for (const FetchResult& result : results.all()) EXPECT_EQ(result.outcome, FetchOutcome::Done);
  EXPECT_EQ(server.requestCount(), 4u);
  EXPECT_GE(fetcher.engine().stats().minStartSpacingMs, settings.perHostDelayMs);
}

// A server that comes up late refuses the first attempts while several of ours
// are under way. Once it listens, the host gets its full limit back at once:
// each request waits until the limit's worth of them is being served.
TEST(TransferLimits, ServerThatComesUpLateGetsItsLimitBack) {
  initNetworkOnce();
  constexpr int kLimit = 4;
  LoopbackServer server("127.0.0.1", LoopbackServer::Listening::Later);
  std::mutex mutex;
  std::condition_variable changed;
  int serving = 0, peak = 0;
  bool gaveUp = false;
  server.route("/p", [&](const Request&) {
    std::unique_lock lock(mutex);
    peak = std::max(peak, ++serving);
    changed.notify_all();
    if (!changed.wait_for(lock, 10s, [&] { return peak >= kLimit || gaveUp; })) gaveUp = true;
    --serving;
    changed.notify_all();
    return Reply{};
  });
  FetcherSettings settings = testSettings();
  settings.maxTransfersPerHost = kLimit;
  settings.lowSpeedSeconds = 60;  // a request held by the server is not given up
  settings.retries = 100;
  settings.retryMaxDelayMs = 50;
  PageFetcher fetcher(settings);
  Results results;
  constexpr int kPages = 16;
  fetchMany(fetcher, server, "/p", kPages, results);
  ASSERT_TRUE(eventually([&] { return fetcher.engine().stats().retries >= static_cast<std::size_t>(kLimit); }));
  server.startListening();

  ASSERT_TRUE(results.waitFor(kPages));
  for (const FetchResult& result : results.all()) EXPECT_EQ(result.outcome, FetchOutcome::Done);
  std::lock_guard lock(mutex);
  EXPECT_EQ(peak, kLimit);
  EXPECT_FALSE(gaveUp);
}

// Pages held back only by the total limit, with a per-host delay that has
// long run out: the loop sleeps until the page under way ends, it does not
// poll without waiting.
TEST(TransferLimits, LoopSleepsWhilePagesWaitOnLimits) {
  initNetworkOnce();
  LoopbackServer server;
  auto release = std::make_shared<std::atomic<bool>>(false);
  server.route("/p", heldUntil(release));
  FetcherSettings settings = testSettings();
  settings.maxConcurrentTransfers = 1;
  settings.perHostDelayMs = 1;
  PageFetcher fetcher(settings);
  Results results;
  constexpr int kPages = 20;
  fetchMany(fetcher, server, "/p", kPages, results);
  ASSERT_TRUE(server.waitForRequests(1, 30s));

  const TransferStats before = fetcher.engine().stats();
  constexpr std::size_t kTurns = 3;
  TransferStats after = before;
  eventually([&] {
    after = fetcher.engine().stats();
    return after.loopTurns >= before.loopTurns + kTurns;
  });
  release->store(true);
  ASSERT_TRUE(results.waitFor(kPages));
  EXPECT_GE(after.loopTurns, before.loopTurns + kTurns);
  EXPECT_LE(after.immediatePolls - before.immediatePolls, 1u);
  for (const FetchResult& result : results.all()) EXPECT_EQ(result.outcome, FetchOutcome::Done);
}

// Far more transfers allowed than descriptors: a socket that cannot be
// opened makes the page wait for descriptors, it never fails it (and never
// reads as a refusal).
TEST(TransferLimits, RunningOutOfDescriptorsFailsNoPage) {
  initNetworkOnce();
  constexpr int kPages = 150;
  ForkedChild child([&](const std::string& urlBase) {
    const rlimit limit{64, 64};  // all the descriptors the child has
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return std::string("setrlimit failed");
    FetcherSettings settings = testSettings();
    settings.maxTransfersPerHost = 1000;
    settings.lowSpeedSeconds = 60;
    PageFetcher fetcher(settings);
    Results results;
    for (int i = 0; i < kPages; ++i) fetcher.fetchAsync(urlBase + std::to_string(i), 1, results.slot(i));
    if (!results.waitFor(kPages)) return std::string("timed out");
    int done = 0;
    std::string firstReason;
    for (const FetchResult& result : results.all()) {
      if (result.outcome == FetchOutcome::Done) ++done;
      else if (firstReason.empty()) firstReason = " first failure: " + failureReasonText(result);
    }
    return "done=" + std::to_string(done) + " waited=" +
           std::to_string(fetcher.engine().stats().exhaustionWaits > 0) + firstReason;
  });
  LoopbackServer server;
  server.route("/p", [](const Request&) {
    Reply reply;
    reply.body = "13800138000";
    reply.delay = 300ms;
    return reply;
  });
  child.send(server.url("/p?i="));
  EXPECT_EQ(child.report(240s), "done=" + std::to_string(kPages) + " waited=1");
}

// A name the engine looks up itself still reaches its server under that name.
TEST(TransferLookups, LookedUpNameReachesItsServer) {
  initNetworkOnce();
  LoopbackServer server;
  server.page("/p", "here");
  PageFetcher fetcher(testSettings());
  const std::string hostPort = "localhost:" + std::to_string(server.port());
  for (int i = 0; i < 3; ++i) {  // the first asks the resolver, the others use its answer
    const FetchResult result = fetcher.fetchPage("http://" + hostPort + "/p");
    EXPECT_EQ(result.outcome, FetchOutcome::Done);
    EXPECT_EQ(result.body, "here");
  }
  ASSERT_EQ(server.requestCount(), 3u);
  EXPECT_EQ(server.requests()[0].header("Host"), hostPort);
}

// Makes this process's name lookups go to a loopback name server that never
// answers: a private mount namespace where /etc/resolv.conf names it. Gives
// the reason when that cannot be had, "" when it is in place. Only for a
// child of its own (the namespace is the calling thread's).
std::string useSilentNameServer(const std::string& folder) {
  const int silent = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(53);
  inet_pton(AF_INET, "127.0.0.77", &address.sin_addr);
  if (silent < 0 || bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    return "cannot listen on 127.0.0.77:53";
  if (unshare(CLONE_NEWNS) != 0) return "cannot make a mount namespace";
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return "cannot make mounts private";
  const std::string conf = folder + "/resolv.conf";
  {
    std::ofstream out(conf);
    out << "nameserver 127.0.0.77\noptions timeout:30 attempts:1\n";
  }
  if (mount(conf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) return "cannot replace resolv.conf";
  return {};  // the socket stays open and silent for the child's life
}

// Hosts whose names never resolve hold up neither the loop nor a Stop, and
// the lookups do not add a thread per host.
TEST(TransferLookups, SilentNameServerHoldsUpNothing) {
  initNetworkOnce();
  const std::string folder = std::string(ZORVEK_TEST_TMP) + "/silent-dns-" + std::to_string(getpid());
  std::filesystem::create_directories(folder);
  const int threadBound = 2 * static_cast<int>(std::max(1u, std::thread::hardware_concurrency())) + 8;
  constexpr int kSilentHosts = 40;

  ForkedChild child([&](const std::string& loopbackUrl) {
    if (std::string reason = useSilentNameServer(folder); !reason.empty()) return "skip: " + reason;
    PageFetcher fetcher(testSettings());
    Results silent;
    const TransferGroup stopped = makeTransferGroup(4, 1);
    for (int i = 0; i < kSilentHosts; ++i)
      fetcher.fetchAsync("http://host" + std::to_string(i) + ".silent.test/p", stopped, silent.slot(i));
    const FetchResult other = fetcher.fetchPage(loopbackUrl, makeTransferGroup(4, 2));
    const int threads = threadsOfThisProcess();
    fetcher.engine().cancelGroup(stopped);
    // Well before any lookup could end (30 s), every page of the stopped run is back.
    const bool stoppedInTime = silent.waitFor(kSilentHosts, 10s);
    int cancelled = 0;
    for (const FetchResult& result : silent.all()) cancelled += result.outcome == FetchOutcome::Cancelled;
    return "other=" + other.body + " threadsWithinBound=" + std::to_string(threads <= threadBound) +
           " (" + std::to_string(threads) + ") stoppedInTime=" + std::to_string(stoppedInTime) +
           " cancelled=" + std::to_string(cancelled);
  });
  LoopbackServer server;
  server.page("/p", "here");
  child.send(server.url("/p"));
  const std::string report = child.report(120s);
  std::filesystem::remove_all(folder);
  if (report.rfind("skip: ", 0) == 0) GTEST_SKIP() << report.substr(6);
  EXPECT_NE(report.find("other=here threadsWithinBound=1"), std::string::npos) << report;
  EXPECT_NE(report.find("stoppedInTime=1 cancelled=" + std::to_string(kSilentHosts)), std::string::npos) << report;
}

// Pages far larger than the budget, with slow consumers: every page arrives
// whole, and the bytes held stay near the budget (the oldest transfer may
// always go on, so one page more).
TEST(TransferLimits, ByteBudgetPausesTransfersAndLosesNothing) {
  initNetworkOnce();
  LoopbackServer server;
  const std::string big(200 * 1024, 'n');
  server.page("/p", big);
  FetcherSettings settings = testSettings();
  settings.maxBufferedBytes = 256 * 1024;
  settings.maxTransfersPerHost = 20;
  PageFetcher fetcher(settings);
  Results results;
  constexpr int kPages = 24;
  for (int i = 0; i < kPages; ++i)
    fetcher.fetchAsync(server.url("/p?i=" + std::to_string(i)), 1, slowly(results.slot(i), 20ms));
  ASSERT_TRUE(results.waitFor(kPages, 120s));
  for (const FetchResult& result : results.all()) {
    EXPECT_EQ(result.outcome, FetchOutcome::Done);
    EXPECT_EQ(result.body.size(), big.size());
  }
  const TransferStats stats = fetcher.engine().stats();
  EXPECT_LE(stats.peakBufferedBytes, settings.maxBufferedBytes + big.size() + 64 * 1024);
}

// A transfer paused for the budget while a slow harvest holds the bytes of
// another page: the pause does not count against its deadline, so it is not
// timed out and fetched again from the start.
TEST(TransferLimits, PausedTimeIsNotCountedAgainstTheDeadline) {
  initNetworkOnce();
  LoopbackServer server;
  const std::string big(200 * 1024, 'n');
  server.page("/p", big);
  FetcherSettings settings = testSettings();
  settings.maxBufferedBytes = 64 * 1024;
  settings.totalTimeoutMs = 2000;
  settings.lowSpeedSeconds = 2;
  PageFetcher fetcher(settings);
  Results results;
  // Each harvest holds its page past the other's deadline.
  for (int i = 0; i < 2; ++i) fetcher.fetchAsync(server.url("/p?i=" + std::to_string(i)), 1, slowly(results.slot(i), 3s));
  ASSERT_TRUE(results.waitFor(2));
  for (const FetchResult& result : results.all()) {
    EXPECT_EQ(result.outcome, FetchOutcome::Done);
    EXPECT_EQ(result.attempts, 1);
    EXPECT_EQ(result.body.size(), big.size());
  }
  EXPECT_EQ(server.requestCount(), 2u);
}

// A large page sent slowly: about six seconds for two megabytes.
// `body` a piece at a time; its last piece waits for `gate`, if one is given.
std::function<Reply(const Request&)> slowPage(const std::string& body, const std::shared_ptr<Gate>& gate = nullptr) {
  return [&body, gate](const Request&) {
    Reply reply;
    reply.body = body;
    reply.dripBytes = 64 * 1024;
    reply.dripDelay = 200ms;
    if (gate) reply.beforeLastPiece = [gate] { gate->wait(); };
    return reply;
  };
}

// Counts the bytes a page gives its sink.
class CountingSink : public BodySink {
 public:
  void restart(std::string_view) override { bytes_ = 0; }
  void take(std::string_view bytes) override { bytes_ += bytes.size(); }
  std::size_t bytes() const { return bytes_; }

 private:
  std::atomic<std::size_t> bytes_{0};
};

// Large pages behind a slow path, many times the budget together, go to
// sinks as they arrive: they all run at once, none is paused, timed out or
// fetched again, and a small page of another host is served while every
// large one is still under way.
TEST(TransferLimits, StreamedLargePagesRunTogetherPastTheBudget) {
  initNetworkOnce();
  constexpr int kLarge = 8;
  const std::string big(2 * 1024 * 1024, 'n');
  const auto lastPieces = std::make_shared<Gate>();  // the large pages end only after the small one
  LoopbackServer slow;
  slow.route("/big", slowPage(big, lastPieces));
  LoopbackServer other(test::loopbackAddress(2));
  other.page("/small", std::string(1024, 's'));
  FetcherSettings settings = testSettings();
  settings.maxBufferedBytes = 256 * 1024;  // an eighth of one page
  settings.maxTransfersPerHost = kLarge;
  settings.lowSpeedSeconds = 30;
  PageFetcher fetcher(settings);
  Results results;
  std::vector<std::shared_ptr<CountingSink>> sinks;
  for (int i = 0; i < kLarge; ++i) {
    sinks.push_back(std::make_shared<CountingSink>());
    fetcher.fetchAsync(slow.url("/big?i=" + std::to_string(i)), 1, results.slot(i), sinks.back());
  }
  ASSERT_TRUE(slow.waitForRequests(kLarge, 30s));

  std::atomic<int> largeUnderWay{-1};
  Results small;
  fetcher.fetchAsync(other.url("/small"), 1, [&](FetchResult&& result) {
    int underWay = 0;
    for (const auto& sink : sinks) underWay += sink->bytes() < big.size();
    largeUnderWay = underWay;
    small.slot(0)(std::move(result));
  });
  ASSERT_TRUE(small.waitFor(1, 30s));
  EXPECT_EQ(small.all()[0].outcome, FetchOutcome::Done);
  EXPECT_EQ(largeUnderWay.load(), kLarge);
  lastPieces->open();

  ASSERT_TRUE(results.waitFor(kLarge, 120s));
  const std::vector<FetchResult> large = results.all();
  for (int i = 0; i < kLarge; ++i) {
    const FetchResult& result = large[i];
    EXPECT_EQ(result.outcome, FetchOutcome::Done) << failureReasonText(result);
    EXPECT_EQ(result.attempts, 1);
    EXPECT_TRUE(result.body.empty());
    EXPECT_EQ(sinks[i]->bytes(), big.size());
  }
  EXPECT_EQ(slow.requestCount(), static_cast<std::size_t>(kLarge));
  const TransferStats stats = fetcher.engine().stats();
  EXPECT_EQ(stats.retries, 0u);
  EXPECT_GE(stats.peakTransfers, static_cast<std::size_t>(kLarge));
  EXPECT_LE(stats.peakBufferedBytes, settings.maxBufferedBytes);
}

// Whole pages that hold the budget do not hold back a page that goes to a
// sink: it starts, and ends, while they are still under way.
TEST(TransferLimits, StreamedPageStartsWhileWholePagesHoldTheBudget) {
  initNetworkOnce();
  const std::string big(2 * 1024 * 1024, 'n');
  const auto lastPieces = std::make_shared<Gate>();  // the whole pages end only after the streamed one
  LoopbackServer slow;
  slow.route("/big", slowPage(big, lastPieces));
  LoopbackServer other(test::loopbackAddress(2));
  other.page("/streamed", std::string(100 * 1024, 's'));
  FetcherSettings settings = testSettings();
  settings.maxBufferedBytes = 64 * 1024;
  settings.lowSpeedSeconds = 30;
  PageFetcher fetcher(settings);
  Results whole;
  for (int i = 0; i < 2; ++i) fetcher.fetchAsync(slow.url("/big?i=" + std::to_string(i)), 1, whole.slot(i));
  ASSERT_TRUE(eventually([&] { return fetcher.engine().stats().peakBufferedBytes >= settings.maxBufferedBytes; }));

  auto sink = std::make_shared<CountingSink>();
  std::atomic<std::size_t> wholeDone{99};
  Results streamed;
  fetcher.fetchAsync(
      other.url("/streamed"), 1,
      [&](FetchResult&& result) {
        wholeDone = fetcher.engine().stats().completed;
        streamed.slot(0)(std::move(result));
      },
      sink);
  ASSERT_TRUE(streamed.waitFor(1, 30s));
  EXPECT_EQ(streamed.all()[0].outcome, FetchOutcome::Done);
  EXPECT_EQ(sink->bytes(), 100u * 1024);
  EXPECT_EQ(wholeDone.load(), 1u);  // only the streamed page itself had ended
  lastPieces->open();
  ASSERT_TRUE(whole.waitFor(2, 120s));
}

// Large whole pages that hold the budget leave room for a small page, of
// their own host or another: it starts and ends while they are under way.
struct SmallPageCase {
  const char* name;
  bool otherHost;
};

class SmallPageBesideLargeOnes : public ::testing::TestWithParam<SmallPageCase> {};

TEST_P(SmallPageBesideLargeOnes, StartsAndEndsWhileTheyHoldTheBudget) {
  initNetworkOnce();
  const std::string big(2 * 1024 * 1024, 'n');
  const std::string small(16 * 1024, 's');
  const auto lastPieces = std::make_shared<Gate>();  // the large pages end only after the small one
  LoopbackServer slow;
  slow.route("/big", slowPage(big, lastPieces));
  slow.page("/small", small);
  LoopbackServer other(test::loopbackAddress(2));
  other.page("/small", small);
  FetcherSettings settings = testSettings();
  settings.maxBufferedBytes = 1024 * 1024;  // half of one large page
  settings.maxTransfersPerHost = 4;
  settings.lowSpeedSeconds = 30;
  PageFetcher fetcher(settings);
  Results large;
  for (int i = 0; i < 2; ++i) fetcher.fetchAsync(slow.url("/big?i=" + std::to_string(i)), 1, large.slot(i));
  // Both have taken what they may: the younger is paused, the oldest goes on alone.
  ASSERT_TRUE(eventually([&] { return fetcher.engine().stats().peakBufferedBytes >= settings.maxBufferedBytes; }));

  std::atomic<std::size_t> largeDone{99};
  Results smallPage;
  fetcher.fetchAsync((GetParam().otherHost ? other : slow).url("/small"), 1, [&](FetchResult&& result) {
    largeDone = fetcher.engine().stats().completed;
    smallPage.slot(0)(std::move(result));
  });
  ASSERT_TRUE(smallPage.waitFor(1, 30s));
  EXPECT_EQ(smallPage.all()[0].outcome, FetchOutcome::Done);
  EXPECT_EQ(smallPage.all()[0].body, small);
  EXPECT_EQ(largeDone.load(), 1u);  // only the small page itself had ended
  lastPieces->open();

  ASSERT_TRUE(large.waitFor(2, 120s));
  for (const FetchResult& result : large.all()) {
    EXPECT_EQ(result.outcome, FetchOutcome::Done) << failureReasonText(result);
    EXPECT_EQ(result.attempts, 1);
    EXPECT_EQ(result.body.size(), big.size());
  }
}

INSTANTIATE_TEST_SUITE_P(TransferLimits, SmallPageBesideLargeOnes,
                         ::testing::Values(SmallPageCase{"SameHost", false}, SmallPageCase{"OtherHost", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A page fetched again gives its sink the new body only.
TEST(TransferRetry, SinkHearsOnlyTheLastAttempt) {
  initNetworkOnce();
  LoopbackServer server;
  server.route("/p", failingFirst(1, 503, "the page"));
  PageFetcher fetcher(testSettings());
  auto sink = std::make_shared<CountingSink>();
  Results results;
  fetcher.fetchAsync(server.url("/p"), 1, results.slot(0), sink);
  ASSERT_TRUE(results.waitFor(1));
  EXPECT_EQ(results.all()[0].attempts, 2);
  EXPECT_EQ(sink->bytes(), std::string("the page").size());
}

// --- Cancellation ------------------------------------------------------------

TEST(TransferCancel, CancelEndsQueuedAndRunningTransfersAndFreesTheHost) {
  initNetworkOnce();
  LoopbackServer server;
  auto release = std::make_shared<std::atomic<bool>>(false);
  server.route("/slow", heldUntil(release));
  server.page("/fast", "fast");
  FetcherSettings settings = testSettings();
  settings.maxTransfersPerHost = 4;
  PageFetcher fetcher(settings);
  const TransferGroup stopped = makeTransferGroup(9, 1), next = makeTransferGroup(9, 2);
  Results results;
  constexpr int kPages = 30;  // 4 under way, the rest queued
  for (int i = 0; i < kPages; ++i) fetcher.fetchAsync(server.url("/slow?i=" + std::to_string(i)), stopped, results.slot(i));
  ASSERT_TRUE(server.waitForRequests(4, 30s));

  fetcher.engine().cancelGroup(stopped);
  ASSERT_TRUE(results.waitFor(kPages, 10s));
  for (const FetchResult& result : results.all()) EXPECT_EQ(result.outcome, FetchOutcome::Cancelled);

  // The next run's page is not queued behind the stopped run's transfers,
  // although the slow pages' server side is still busy.
  FetchResult fast = fetcher.fetchPage(server.url("/fast"), next);
  EXPECT_EQ(fast.outcome, FetchOutcome::Done);
  EXPECT_EQ(fast.body, "fast");
  // A page of the stopped group asked for later is cancelled at once.
  EXPECT_EQ(fetcher.fetchPage(server.url("/fast"), stopped).outcome, FetchOutcome::Cancelled);
  EXPECT_EQ(server.requestCount(), 5u);
  release->store(true);
}

// What the engine remembers stays bounded: hosts are forgotten once idle, and
// of an owner's stopped runs only the latest is kept, until the owner goes.
TEST(TransferCancel, BookkeepingIsForgottenOnceIdle) {
  initNetworkOnce();
  constexpr int kHosts = 12;
  std::vector<std::unique_ptr<LoopbackServer>> servers;
  PageFetcher fetcher(testSettings());
  Results results;
  for (int i = 0; i < kHosts; ++i) {
    servers.push_back(std::make_unique<LoopbackServer>());
    servers.back()->page("/p", "x");
    fetcher.fetchAsync(servers.back()->url("/p"), makeTransferGroup(3, 1), results.slot(i));
  }
  ASSERT_TRUE(results.waitFor(kHosts));
  for (const FetchResult& result : results.all()) EXPECT_EQ(result.outcome, FetchOutcome::Done);
  EXPECT_TRUE(eventually([&] { return fetcher.engine().stats().hostsKnown == 0; }))
      << fetcher.engine().stats().hostsKnown << " hosts still known";

  for (std::uint32_t run = 1; run <= 50; ++run) fetcher.engine().cancelGroup(makeTransferGroup(3, run));
  // The latest stopped run still refuses what is asked for later.
  EXPECT_EQ(fetcher.fetchPage(servers[0]->url("/p"), makeTransferGroup(3, 50)).outcome, FetchOutcome::Cancelled);
  EXPECT_TRUE(eventually([&] { return fetcher.engine().stats().cancelledGroupsKept == 1; }));
  fetcher.engine().cancelOwnerAndWait(3);
  EXPECT_TRUE(eventually([&] { return fetcher.engine().stats().cancelledGroupsKept == 0; }));
}

TEST(TransferCancel, CancelOwnerWaitsForItsCallbacks) {
  initNetworkOnce();
  LoopbackServer server;
  server.page("/p", "x");
  PageFetcher fetcher(testSettings());
  std::atomic<bool> inCallback{false}, callbackDone{false};
  fetcher.fetchAsync(server.url("/p"), makeTransferGroup(5, 1), [&](FetchResult&&) {
    inCallback = true;
    std::this_thread::sleep_for(200ms);
    callbackDone = true;
  });
  while (!inCallback.load()) std::this_thread::sleep_for(1ms);
  fetcher.engine().cancelOwnerAndWait(5);
  EXPECT_TRUE(callbackDone.load());
}

TEST(TransferCancel, EngineGoingAwayCancelsWhatIsUnderWay) {
  initNetworkOnce();
  LoopbackServer server;
  auto release = std::make_shared<std::atomic<bool>>(false);
  server.route("/slow", heldUntil(release));
  Results results;
  {
    PageFetcher fetcher(testSettings());
    for (int i = 0; i < 10; ++i) fetcher.fetchAsync(server.url("/slow?i=" + std::to_string(i)), 1, results.slot(i));
    ASSERT_TRUE(server.waitForRequests(1, 30s));
  }
  ASSERT_TRUE(results.waitFor(10, 1s));
  for (const FetchResult& result : results.all()) EXPECT_EQ(result.outcome, FetchOutcome::Cancelled);
  release->store(true);
}

}  // namespace
}  // namespace zorvek
