// Fetch rate of the page fetcher: PAGES pages fetched by THREADS threads that
// share one fetcher, from a loopback server that bench/fetch_bench.sh starts
// (nginx, keep-alive off). Run it through that script, which also times curl's
// own parallel mode on the same pages for comparison.
//
//   ZORVEK_FETCH_BENCH_BASE=http://127.0.0.1:PORT/  (pages are pN.html, N = 1..PAGES)
//   ZORVEK_FETCH_BENCH_PAGES=2000  ZORVEK_FETCH_BENCH_THREADS=64  ZORVEK_FETCH_BENCH_PAGE_BYTES=30720
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "net/page_fetcher.h"

namespace {

std::string envOr(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value && *value ? value : fallback;
}

void BM_FetchPages(benchmark::State& state) {
  const std::string base = envOr("ZORVEK_FETCH_BENCH_BASE", "");
  const int pages = std::atoi(envOr("ZORVEK_FETCH_BENCH_PAGES", "2000").c_str());
  const int threads = std::atoi(envOr("ZORVEK_FETCH_BENCH_THREADS", "64").c_str());
  const std::size_t pageBytes = std::strtoul(envOr("ZORVEK_FETCH_BENCH_PAGE_BYTES", "30720").c_str(), nullptr, 10);
  if (base.empty()) {
    state.SkipWithError("no server: run bench/fetch_bench.sh BUILD_DIR");
    return;
  }
  std::vector<std::string> urls;
  for (int i = 1; i <= pages; ++i) urls.push_back(base + "p" + std::to_string(i) + ".html");

  zorvek::PageFetcher fetcher;
  std::size_t shortPages = 0;
  for (auto _ : state) {
    std::atomic<int> next{0};
    std::atomic<std::size_t> wrongSize{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
      workers.emplace_back([&] {
        for (int i = next++; i < pages; i = next++)
          if (fetcher.fetch(urls[static_cast<std::size_t>(i)]).size() != pageBytes) ++wrongSize;
      });
    for (auto& worker : workers) worker.join();
    shortPages += wrongSize.load();
  }
  if (shortPages != 0) state.SkipWithError((std::to_string(shortPages) + " pages came back with the wrong size").c_str());
  state.counters["pages_per_s"] =
      benchmark::Counter(static_cast<double>(pages) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * pages * static_cast<std::int64_t>(pageBytes));
}

BENCHMARK(BM_FetchPages)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
  zorvek::initNetworkOnce();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
