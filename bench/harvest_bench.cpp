// Harvest rate over loopback: 2,000 pages of 30 KB with about 20 numbers each
// (half of them shared across pages), one harvest worker per page dispatched
// through the run controller, against the fetch-only rate of the same pages by
// the same fetcher and dispatch, and against curl's parallel mode.
//
// Pages are served by nginx on 127.0.0.1 with keep-alive off.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <functional>
#include <map>

#include <sys/resource.h>

#include "harvest_bench_support.h"
#include "crawl/run_controller.h"

namespace zorvek::bench {
namespace {

constexpr int kPages = 2000;
constexpr std::size_t kPageBytes = 30 * 1024;
constexpr int kOwnNumbers = 10;     // numbers found on one page only
constexpr int kSharedNumbers = 10;  // numbers drawn from a pool shared by all pages
constexpr int kSharedPool = 200;

struct Site {
  fs::path root;
  std::unique_ptr<NginxServer> server;
  std::vector<std::string> urls;
};

Site& site() {
  static Site* built = [] {
    auto* s = new Site;
    s->root = fs::temp_directory_path() / ("zorvek-harvest-bench-" + std::to_string(getpid()));
    fs::create_directories(s->root);
    std::mt19937 random(20260614);
    std::vector<std::string> pool;
    for (int i = 0; i < kSharedPool; ++i) pool.push_back(mobileNumber(i % 2 ? "186" : "139", 7000000u + 997u * i));
    std::uniform_int_distribution<int> pickShared(0, kSharedPool - 1);
    for (int p = 0; p < kPages; ++p) {
      std::vector<std::string> numbers;
      for (int i = 0; i < kOwnNumbers; ++i) numbers.push_back(mobileNumber(i % 2 ? "138" : "159", p * kOwnNumbers + i));
      for (int i = 0; i < kSharedNumbers; ++i) numbers.push_back(pool[pickShared(random)]);
      std::shuffle(numbers.begin(), numbers.end(), random);
      std::string page = "<html><head><title>\xC6\xF3\xD2\xB5\xC3\xFB\xC2\xBC</title></head><body>\n";
      std::size_t gap = kPageBytes / (numbers.size() + 1);
      for (const std::string& number : numbers) {
        appendFiller(page, random, gap);
        page += " \xCA\xD6\xBB\xFA:" + number + " ";
      }
      appendFiller(page, random, kPageBytes - std::min(kPageBytes, page.size()));
      page += "</body></html>\n";
      char name[32];
      std::snprintf(name, sizeof name, "/p%04d.html", p);
      std::ofstream(s->root / (name + 1), std::ios::binary) << page;
      s->urls.push_back(name);
    }
    s->server = std::make_unique<NginxServer>(s->root);
    for (std::string& url : s->urls) url = s->server->url(url);
    return s;
  }();
  return *built;
}

// Controllers, stores and sinks of each iteration are never freed: detached
// workers may still be leaving their last locked step.
PageFetcher& fetcher() {
  static auto* shared = new PageFetcher;
  return *shared;
}

std::string databaseDescription;
SegmentDatabase& database() {
  static auto* store = benchDatabase(databaseDescription).release();
  return *store;
}

std::map<std::string, std::vector<double>> seconds;  // per benchmark, every iteration

// User plus system seconds of the whole process so far (all threads).
double processCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::map<std::string, std::vector<double>> cpuSeconds;  // per benchmark, every iteration
double lastCpu = 0;
std::vector<double> pairRatios;  // fetch-only seconds / harvest seconds, one per pair

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}  // process CPU seconds of the last timed run (nginx excluded)

template <typename Body>
double timedRun(Body body, BenchUpdates*& updatesOut, ResultList*& rowsOut) {
  auto* rows = new ResultList;
  auto* updates = new BenchUpdates;
  auto* front = new BenchFrontEnd;
  auto* controller = new RunController(fetcher(), database(), *rows, *updates, *front);
  auto start = std::chrono::steady_clock::now();
  double cpuStart = processCpuSeconds();
  RunNumber run = controller->beginRun(true);
  controller->openDatabase();
  for (const std::string& url : site().urls) controller->dispatch(run, body(controller, url, run));
  controller->endDispatch(run);
  if (!updates->waitForCompletion(std::chrono::seconds(600))) std::abort();
  double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  lastCpu = processCpuSeconds() - cpuStart;
  updatesOut = updates;
  rowsOut = rows;
  return elapsed;
}

// The same dispatch and end-of-worker step; only the work on the page differs.
// Both are continuations, as the program's own workers are: the body starts
// the fetch on the transfer engine and returns; the rest runs on its pool.
std::function<void(EntryId)> fetchOnlyWorker(RunController* controller, std::string url, RunNumber run) {
  return [controller, url, run](EntryId entry) {
    controller->fetcher().fetchAsync(url, controller->transferGroup(run), [controller, run, entry](FetchResult&& page) {
      benchmark::DoNotOptimize(page.body.data());
      if (controller->finishWorker(run, entry) == FinishResult::Last) controller->completeRun(run);
    });
  };
}

std::function<void(EntryId)> harvestWorker(RunController* controller, std::string url, RunNumber run) {
  return [controller, url, run](EntryId entry) {
    startHarvestWorker(controller->harvestContext(), HarvestTask{url, entry, run});
  };
}

void BM_FetchOnly(benchmark::State& state) {
  if (!site().server->ok()) return state.SkipWithError("nginx did not start");
  for (auto _ : state) {
    BenchUpdates* updates;
    ResultList* rows;
    double elapsed = timedRun(
        fetchOnlyWorker,
        updates, rows);
    state.SetIterationTime(elapsed);
    seconds["fetch"].push_back(elapsed);
    cpuSeconds["fetch"].push_back(lastCpu);
  }
  state.SetItemsProcessed(state.iterations() * kPages);
  state.SetBytesProcessed(state.iterations() * kPages * static_cast<std::int64_t>(kPageBytes));
}

void BM_Harvest(benchmark::State& state) {
  if (!site().server->ok()) return state.SkipWithError("nginx did not start");
  int rowsKept = 0, logLines = 0;
  for (auto _ : state) {
    BenchUpdates* updates;
    ResultList* rows;
    double elapsed = timedRun(
        harvestWorker,
        updates, rows);
    state.SetIterationTime(elapsed);
    seconds["harvest"].push_back(elapsed);
    cpuSeconds["harvest"].push_back(lastCpu);
    rowsKept = rows->count();
    logLines = updates->logLines();
  }
  state.counters["rows"] = rowsKept;
  state.counters["logLines"] = logLines;
  state.SetItemsProcessed(state.iterations() * kPages);
  state.SetBytesProcessed(state.iterations() * kPages * static_cast<std::int64_t>(kPageBytes));
}

// Fetch-only and harvest back to back in every iteration: each pair meets the
// same machine load, so the median of the pair ratios is the steadiest figure.
void BM_PairedRatio(benchmark::State& state) {
  if (!site().server->ok()) return state.SkipWithError("nginx did not start");
  for (auto _ : state) {
    BenchUpdates* updates;
    ResultList* rows;
    double fetch = timedRun(fetchOnlyWorker, updates, rows);
    double harvest = timedRun(harvestWorker, updates, rows);
    state.SetIterationTime(fetch + harvest);
    pairRatios.push_back(fetch / harvest);
  }
  state.counters["ratio"] = median(pairRatios);
}

void BM_CurlParallel(benchmark::State& state) {
  if (!site().server->ok()) return state.SkipWithError("nginx did not start");
  std::string glob = site().server->url("/p[0000-" + std::to_string(kPages - 1) + "].html");
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    int status = runQuietly({"curl", "-s", "-0", "-Z", "--parallel-max", "64", glob, "-o", "/dev/null"});
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (status != 0) return state.SkipWithError("curl failed");
    state.SetIterationTime(elapsed);
    seconds["curl"].push_back(elapsed);
  }
  state.SetItemsProcessed(state.iterations() * kPages);
}

// Fetch-only and harvest alternate, so that both meet the same machine load.
BENCHMARK(BM_FetchOnly)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Harvest)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_FetchOnly)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Harvest)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PairedRatio)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_CurlParallel)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace zorvek::bench

int main(int argc, char** argv) {
  using namespace zorvek::bench;
  zorvek::initNetworkOnce();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  site();
  database();
  std::cout << "pages: " << kPages << " x " << kPageBytes << " bytes from nginx on 127.0.0.1 (keep-alive off)\n"
            << "segment database: " << databaseDescription << "\n";
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  double fetch = median(seconds["fetch"]), harvest = median(seconds["harvest"]), curl = median(seconds["curl"]);
  std::printf("median seconds for %d pages: fetch-only %.3f, harvest %.3f, curl -Z %.3f\n", kPages, fetch, harvest, curl);
  if (fetch > 0 && harvest > 0)
    std::printf("harvest rate / fetch-only rate: %.3f\n", fetch / harvest);
  double fetchCpu = median(cpuSeconds["fetch"]), harvestCpu = median(cpuSeconds["harvest"]);
  std::printf("median process CPU seconds: fetch-only %.3f, harvest %.3f (harvest adds %.1f us per page)\n",
              fetchCpu, harvestCpu, (harvestCpu - fetchCpu) / kPages * 1e6);
  if (!pairRatios.empty()) {
    std::vector<double> sorted = pairRatios;
    std::sort(sorted.begin(), sorted.end());
    std::printf("harvest rate / fetch-only rate, back-to-back pairs: median %.3f (min %.3f, max %.3f, %zu pairs)\n",
                median(pairRatios), sorted.front(), sorted.back(), sorted.size());
  }
  if (curl > 0 && harvest > 0)
    std::printf("harvest rate / curl parallel rate: %.3f\n", curl / harvest);
  std::error_code ignored;
  site().server.reset();
  fs::remove_all(site().root, ignored);
  return 0;
}
