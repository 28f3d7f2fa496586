// What recording costs and what reading back takes. Prints figures only.
//
// 1. (run second) Harvest of 2,000 loopback pages (nginx, 30 KB each, 20 numbers each, all
//    new, so every number becomes a row the store must write) with the session
//    store off and on, in back-to-back pairs; the figure is the median of the
//    pairs' throughput ratio on / off.
// 3. (loss) The kill -9 loss window: a child records rows as fast as it can
//    and is killed; the rows it recorded but the file lacks are counted, and
//    the oldest of them gives the window (how long before the kill it was recorded).
// 2. (run first) A 1,000,000-row session: the time to record it through the store, then
//    `zorvek-cli restore` of it, printing only and printing with an export:
//    wall time and the child's peak resident memory.
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <new>

#include "crawl/run_controller.h"
#include "harvest_bench_support.h"
#include "session/session_recorder.h"
#include "session/sqlite_session_store.h"

namespace zorvek::bench {
namespace {

constexpr int kPages = 2000;
constexpr std::size_t kPageBytes = 30 * 1024;
constexpr int kNumbersPerPage = 20;
constexpr int kPairs = 7;
constexpr int kRestoreRows = 1'000'000;

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void removeStore(const fs::path& file) {
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(file.string() + suffix);
}

struct Site {
  fs::path root;
  std::unique_ptr<NginxServer> server;
  std::vector<std::string> urls;
};

Site buildSite(const fs::path& root) {
  Site site{root, nullptr, {}};
  fs::create_directories(root);
  std::mt19937 random(20260615);
  for (int p = 0; p < kPages; ++p) {
    std::string page = "<html><body>\n";
    for (int i = 0; i < kNumbersPerPage; ++i) {
      appendFiller(page, random, kPageBytes / (kNumbersPerPage + 1));
      page += " \xCA\xD6\xBB\xFA:" + mobileNumber(i % 2 ? "138" : "159", p * kNumbersPerPage + i) + " ";
    }
    page += "</body></html>\n";
    const std::string name = "p" + std::to_string(p) + ".html";
    std::ofstream(root / name, std::ios::binary) << page;
    site.urls.push_back("/" + name);
  }
  site.server = std::make_unique<NginxServer>(root);
  for (std::string& url : site.urls) url = site.server->url(url);
  return site;
}

// User plus system seconds of the whole process so far (all threads, the store's writer included).
double processCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct RunFigures {
  double seconds = 0;     // from the start to the completion text
  double cpuSeconds = 0;  // of the process, up to the store's last write of the run
  int rows = 0;
};

// One run of every page through the run controller.
// Everything a late worker may touch is left allocated.
RunFigures harvestRun(const Site& site, PageFetcher& fetcher, SegmentDatabase& database,
                                  SessionStore* store) {
  auto* rows = new ResultList;
  auto* updates = new BenchUpdates;
  auto* front = new BenchFrontEnd;
  auto* controller = new RunController(fetcher, database, *rows, *updates, *front);
  if (store) (new SessionRecorder(*store))->attach(*controller, *rows);
  const auto start = std::chrono::steady_clock::now();
  const double cpuStart = processCpuSeconds();
  const RunNumber run = controller->beginRun(true);
  controller->openDatabase();
  for (const std::string& url : site.urls) {
    controller->dispatch(run, [controller, url, run](EntryId entry) {
      runHarvestWorker(controller->harvestContext(), HarvestTask{url, entry, run});
    });
  }
  controller->endDispatch(run);
  if (!updates->waitForCompletion(std::chrono::seconds(600))) std::abort();
  RunFigures figures;
  figures.seconds = secondsSince(start);
  if (store) store->flush();
  figures.cpuSeconds = processCpuSeconds() - cpuStart;
  figures.rows = rows->count();
  return figures;
}

void harvestOnAgainstOff(const fs::path& work) {
  Site site = buildSite(work / "site");
  if (!site.server->ok()) {
    std::cout << "harvest: nginx did not start, skipped\n";
    return;
  }
  PageFetcher fetcher;
  std::string description;
  SegmentDatabase* database = benchDatabase(description).release();
  std::cout << "harvest of " << kPages << " pages, " << kNumbersPerPage << " new numbers each (" << description
            << "), session store off / on, " << kPairs << " pairs\n";
  harvestRun(site, fetcher, *database, nullptr);  // warm-up: connections, page cache, database

  std::vector<double> off, on, ratios, cpuOff, cpuOn;
  int rowsOff = 0, rowsOn = 0;
  long long stored = 0;
  for (int pair = 0; pair < kPairs; ++pair) {
    const fs::path file = work / ("harvest-" + std::to_string(pair) + ".sqlite");
    removeStore(file);
    auto* store = SqliteSessionStore::open(file.string()).release();
    const RunFigures offRun = harvestRun(site, fetcher, *database, nullptr);
    const RunFigures onRun = harvestRun(site, fetcher, *database, store);
    stored = store->latestSession()->rows;
    off.push_back(offRun.seconds);
    on.push_back(onRun.seconds);
    cpuOff.push_back(offRun.cpuSeconds);
    cpuOn.push_back(onRun.cpuSeconds);
    ratios.push_back(offRun.seconds / onRun.seconds);  // throughput on / throughput off
    rowsOff = offRun.rows;
    rowsOn = onRun.rows;
    std::printf("  pair %d: off %.3f s (CPU %.2f s), on %.3f s (CPU %.2f s), ratio %.3f\n", pair + 1,
                offRun.seconds, offRun.cpuSeconds, onRun.seconds, onRun.cpuSeconds, ratios.back());
  }
  std::printf("  rows per run: off %d, on %d; rows stored by the last run on: %lld\n", rowsOff, rowsOn, stored);
  std::printf("  median: off %.3f s (%.0f pages/s), on %.3f s (%.0f pages/s)\n", median(off), kPages / median(off),
              median(on), kPages / median(on));
  std::printf("  process CPU per run, median: off %.2f s, on %.2f s\n", median(cpuOff), median(cpuOn));
  std::printf("  throughput ratio on/off, median of pairs: %.3f (aim: at least 0.95)\n", median(ratios));
}

// A child process with stdout and stderr to /dev/null: wall seconds, peak RSS in MiB, exit status.
struct ChildFigures {
  double seconds = 0;
  double peakMiB = 0;
  int status = -1;
};

ChildFigures measureChild(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  ChildFigures figures;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    figures.seconds = secondsSince(start);
    figures.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
    figures.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  return figures;
}

// Records the session in a child process of its own: a child spawned later
// starts its peak-memory count from its parent's, which must stay small.
void recordAMillionRows(const fs::path& file) {
  const pid_t pid = fork();
  if (pid != 0) {
    waitpid(pid, nullptr, 0);
    return;
  }
  {
    auto store = SqliteSessionStore::open(file.string());
    const auto start = std::chrono::steady_clock::now();
    const SessionId session = store->beginSession({"million", SessionMode::Navigation, "t", "1-50000 step 1"});
    ResultRow row;
    row[Type] = "\xD2\xC6\xB6\xAF";        // 移动
    row[Province] = "\xB9\xE3\xB6\xAB";    // 广东
    row[City] = "\xB9\xE3\xD6\xDD";        // 广州
    for (int i = 0; i < kRestoreRows; ++i) {
      row[Sequence] = std::to_string(i + 1);
      row[Number] = mobileNumber("138", static_cast<std::uint32_t>(i));
      row[SourceUrl] = "http://www.zorvek-directory.cn/contact/" + std::to_string(i / 20) + ".html";
      store->rowAppended(session, row);
    }
    store->endSession(session, SessionEnd::Completed);
    store->flush();
    std::printf("recording %d rows through the store: %.2f s; file %.1f MiB\n", kRestoreRows, secondsSince(start),
                static_cast<double>(fs::file_size(file)) / (1024.0 * 1024.0));
  }
  std::fflush(stdout);
  std::_Exit(0);
}

void restoreOfAMillionRows(const fs::path& work) {
  const fs::path file = work / "million.sqlite";
  removeStore(file);
  recordAMillionRows(file);
  const fs::path settings = work / "zorvek.ini";
  std::ofstream(settings) << "[session]\nfile=" << file.string() << "\n[network]\ncookieFile=\n";
  const std::string cli = ZORVEK_BIN_DIR "/zorvek-cli";
  const ChildFigures printing = measureChild({cli, "--settings", settings.string(), "restore", "--session", "million"});
  std::printf("zorvek-cli restore of %d rows to stdout: %.2f s, peak RSS %.1f MiB (status %d)\n", kRestoreRows,
              printing.seconds, printing.peakMiB, printing.status);
  const ChildFigures exporting = measureChild({cli, "--settings", settings.string(), "restore", "--session", "million",
                                               "--export", (work / "million.txt").string()});
  std::printf("zorvek-cli restore of %d rows to stdout and an export file: %.2f s, peak RSS %.1f MiB (status %d)\n",
              kRestoreRows, exporting.seconds, exporting.peakMiB, exporting.status);
}

// Rows the child recorded, and when (steady clock, nanoseconds), shared with the parent.
struct LossLog {
  std::atomic<std::int64_t> recorded{0};
  std::int64_t at[1];  // one entry per row, as many as the mapping holds
};

void lossWindow(const fs::path& work) {
  constexpr std::int64_t kMaxRows = 20'000'000;
  constexpr int kKills = 5;
  const std::size_t bytes = sizeof(LossLog) + sizeof(std::int64_t) * kMaxRows;
  auto steadyNanos = [] {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
  std::printf("kill -9 loss window: a child records rows as fast as it can, killed after about 2 s; %d kills\n",
              kKills);
  std::vector<double> windows;
  for (int kill = 0; kill < kKills; ++kill) {
    const fs::path file = work / ("loss-" + std::to_string(kill) + ".sqlite");
    removeStore(file);
    void* shared = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    auto* log = new (shared) LossLog;
    SessionId session = 0;
    {
      auto store = SqliteSessionStore::open(file.string());
      session = store->beginSession({"loss", SessionMode::Navigation, "t", "1-1 step 1"});
    }
    const pid_t child = fork();
    if (child == 0) {
      auto store = SqliteSessionStore::open(file.string());
      ResultRow row;
      row[Type] = "\xD2\xC6\xB6\xAF";
      row[Province] = "\xB9\xE3\xB6\xAB";
      row[City] = "\xB9\xE3\xD6\xDD";
      for (std::int64_t i = 0; i < kMaxRows; ++i) {
        row[Sequence] = std::to_string(i + 1);
        row[Number] = mobileNumber("138", static_cast<std::uint32_t>(i));
        row[SourceUrl] = "http://www.zorvek-directory.cn/contact/" + std::to_string(i / 20) + ".html";
        store->rowAppended(session, row);
        log->at[i] = steadyNanos();
        log->recorded.store(i + 1, std::memory_order_release);
      }
      std::_Exit(0);
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ::kill(child, SIGKILL);
    const std::int64_t killedAt = steadyNanos();
    waitpid(child, nullptr, 0);
    const std::int64_t recorded = log->recorded.load(std::memory_order_acquire);
    auto store = SqliteSessionStore::open(file.string());
    const std::int64_t stored = store->latestSession()->rows;  // a prefix: commits keep the order
    const double window = stored < recorded ? static_cast<double>(killedAt - log->at[stored]) / 1e6 : 0.0;
    const double rate = static_cast<double>(recorded) / (static_cast<double>(killedAt - log->at[0]) / 1e9);
    windows.push_back(window);
    std::printf("  kill %d: %lld rows recorded (%.0f rows/s), %lld stored, %lld lost; oldest lost recorded %.1f ms "
                "before the kill\n",
                kill + 1, static_cast<long long>(recorded), rate, static_cast<long long>(stored),
                static_cast<long long>(recorded - stored), window);
    munmap(shared, bytes);
  }
  std::printf("  loss window: median %.1f ms, max %.1f ms (aim: at most the 200 ms commit interval)\n",
              median(windows), *std::max_element(windows.begin(), windows.end()));
}

}  // namespace
}  // namespace zorvek::bench

int main(int argc, char** argv) {
  using namespace zorvek::bench;
  zorvek::initNetworkOnce();
  const fs::path work = fs::temp_directory_path() / ("zorvek-session-bench-" + std::to_string(getpid()));
  fs::create_directories(work);
  const std::string only = argc > 1 ? argv[1] : "";
  // The restore first, while this process is small (see recordAMillionRows).
  if (only.empty() || only == "restore") restoreOfAMillionRows(work);
  if (only.empty() || only == "harvest") harvestOnAgainstOff(work);
  if (only.empty() || only == "loss") lossWindow(work);
  std::fflush(stdout);
  fs::remove_all(work);
  std::_Exit(0);  // detached workers of the harvest runs may still be ending
}
