// Memory of the transfer engine with many large, slow pages at once: every
// URL given is fetched through one PageFetcher with the default settings
// (fetchAsync, all queued at once), and the program prints how each page
// ended, the time, the peak resident set, the engine's peak of body bytes
// held and the peak thread count. Pages are scanned for numbers as they
// arrive, as harvest pages are; with --whole their bodies are kept whole, as
// list and result pages are. Run it through bench/many_hosts_bench.sh, which
// serves one large page on 200 loopback addresses at a limited rate.
//
//   many_hosts_bench [--whole] URL...
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "harvest/page_numbers.h"
#include "net/page_fetcher.h"

namespace {

// A harvest page's scan, counting the bytes it was given.
class CountedScan : public zorvek::StreamedPageScan {
 public:
  CountedScan() : StreamedPageScan(zorvek::NumberRules{}, /*firstOfEachNumber=*/true) {}
  void restart(std::string_view contentType) override {
    bytes = 0;
    StreamedPageScan::restart(contentType);
  }
  void take(std::string_view piece) override {
    bytes += piece.size();
    StreamedPageScan::take(piece);
  }
  std::size_t bytes = 0;
};

int threadsNow() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  return -1;
}

long peakRssKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

const char* outcomeName(zorvek::FetchOutcome outcome) {
  switch (outcome) {
    case zorvek::FetchOutcome::Done: return "done";
    case zorvek::FetchOutcome::Failed: return "failed";
    case zorvek::FetchOutcome::Cancelled: return "cancelled";
  }
  return "?";
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zorvek;
  using Clock = std::chrono::steady_clock;
  const bool whole = argc > 1 && std::string(argv[1]) == "--whole";
  if (whole) {
    --argc;
    ++argv;
  }
  if (argc < 2) {
    std::fprintf(stderr, "usage: many_hosts_bench [--whole] URL...\n");
    return 2;
  }
  initNetworkOnce();
  const long rssBefore = peakRssKiB();
  PageFetcher fetcher;
  const FetcherSettings& settings = fetcher.settings();
  std::printf("default settings: %d transfers at once, %d per host, buffer budget %zu MiB, page cap %zu MiB, "
              "%zu pool threads; bodies %s\n",
              settings.maxConcurrentTransfers, settings.maxTransfersPerHost, settings.maxBufferedBytes >> 20,
              settings.maxBodyBytes >> 20, fetcher.engine().poolThreads(),
              whole ? "kept whole" : "scanned as they arrive");

  std::mutex lock;
  std::condition_variable allIn;
  std::map<std::string, int> endings;  // "done 200, 33554432 bytes" ... -> pages
  std::vector<double> doneSeconds;
  int left = argc - 1;
  const auto start = Clock::now();
  for (int i = 1; i < argc; ++i) {
    auto scan = whole ? nullptr : std::make_shared<CountedScan>();
    fetcher.fetchAsync(argv[i], 0, [&, scan](FetchResult&& page) {
      const std::size_t bytes = scan ? scan->bytes : page.body.size();
      std::string numbers = scan ? ", " + std::to_string(scan->finish().size()) + " numbers" : "";
      std::string ending = std::string(outcomeName(page.outcome));
      if (page.outcome == FetchOutcome::Done)
        ending += " HTTP " + std::to_string(page.httpStatus) + ", " + std::to_string(bytes) + " bytes" + numbers;
      else
        ending += " (failure " + std::to_string(static_cast<int>(page.failure)) + ", " + std::to_string(bytes) +
                  " bytes, " + std::to_string(page.attempts) + " attempts)";
      std::lock_guard<std::mutex> guard(lock);
      ++endings[ending];
      doneSeconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
      if (--left == 0) allIn.notify_all();
    }, scan);
  }

  int peakThreads = 0;
  long peakRssSampled = 0;
  auto nextReport = start + std::chrono::seconds(30);
  {
    std::unique_lock<std::mutex> guard(lock);
    while (!allIn.wait_for(guard, std::chrono::milliseconds(5), [&] { return left == 0; })) {
      peakThreads = std::max(peakThreads, threadsNow());
      peakRssSampled = std::max(peakRssSampled, peakRssKiB());
      if (Clock::now() >= nextReport) {  // a long run shows how far it got
        nextReport += std::chrono::seconds(30);
        const TransferStats now = fetcher.engine().stats();
        std::printf("  after %.0f s: %zu pages in, peak buffered %.1f MiB, retries %zu, peak RSS %.1f MiB\n",
                    std::chrono::duration<double>(Clock::now() - start).count(), doneSeconds.size(),
                    now.peakBufferedBytes / 1048576.0, now.retries, peakRssKiB() / 1024.0);
        std::fflush(stdout);
      }
      if (Clock::now() - start > std::chrono::minutes(15)) {
        std::printf("gave up after 15 minutes with %d pages still out\n", left);
        break;
      }
    }
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const TransferStats stats = fetcher.engine().stats();
  std::printf("pages: %d in %.1f s\n", argc - 1, seconds);
  for (const auto& [ending, count] : endings) std::printf("  %4d %s\n", count, ending.c_str());
  if (!doneSeconds.empty())
    std::printf("first page in after %.1f s, last after %.1f s\n", doneSeconds.front(), doneSeconds.back());
  std::printf("engine: peak transfers %zu, peak per host %zu, peak buffered %.1f MiB, retries %zu, "
              "exhaustion waits %zu, callbacks %zu\n",
              stats.peakTransfers, stats.peakTransfersPerHost, stats.peakBufferedBytes / 1048576.0, stats.retries,
              stats.exhaustionWaits, stats.completed);
  std::printf("peak RSS %.1f MiB (%.1f MiB before the fetcher); peak threads %d\n", peakRssKiB() / 1024.0,
              rssBefore / 1024.0, peakThreads);
  return 0;
}
