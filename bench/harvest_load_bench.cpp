// Load: 20,000 harvest tasks dispatched at once against nginx on 127.0.0.1.
// Checks that every page is harvested (none lost to thread or descriptor
// limits), that the completion text comes exactly once, and reports the time,
// the peak number of threads and the peak resident memory.
//   harvest_load_bench [rate]   rate: nginx limit_rate per reply, e.g. 1k (default: none)
#include <sys/resource.h>

#include <cstdio>
#include <iostream>
#include <set>

#include "crawl/run_controller.h"
#include "harvest/number_pattern.h"
#include "harvest_bench_support.h"

namespace zorvek::bench {
namespace {

constexpr int kTasks = 20000;
constexpr int kOwnNumbers = 2;   // on one page only, so every page adds at least these
constexpr int kSharedPool = 100; // one number per page from this pool
constexpr std::size_t kPageBytes = 2048;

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

int run(const std::string& rateLimit) {
  initNetworkOnce();
  fs::path root = fs::temp_directory_path() / ("zorvek-harvest-load-" + std::to_string(getpid()));
  fs::create_directories(root);
  std::mt19937 random(7);
  std::vector<std::string> paths;
  std::set<std::string> onPages;  // every number any page carries, filler included
  for (int t = 0; t < kTasks; ++t) {
    std::string page = "<html><body>\n";
    for (int i = 0; i < kOwnNumbers; ++i) {
      appendFiller(page, random, kPageBytes / 4);
      page += " " + mobileNumber(i ? "138" : "139", t) + " ";
    }
    std::string shared = mobileNumber("186", 5000000u + static_cast<unsigned>(random() % kSharedPool));
    appendFiller(page, random, kPageBytes / 4);
    page += " " + shared + " </body></html>\n";
    for (std::string_view number : findMobileNumbers(page)) onPages.emplace(number);
    char name[32];
    std::snprintf(name, sizeof name, "/t%05d.html", t);
    std::ofstream(root / (name + 1), std::ios::binary) << page;
    paths.push_back(name);
  }
  long rssBefore = peakRssKiB();

  int status = 1;
  {
    NginxServer server(root, rateLimit);
    if (!server.ok()) {
      std::cerr << "nginx did not start\n";
    } else {
      std::string description;
      SegmentDatabase* database = benchDatabase(description).release();  // outlives every worker
      PageFetcher* fetcher = new PageFetcher;
      ResultList* rows = new ResultList;
      BenchUpdates* updates = new BenchUpdates(true);
      BenchFrontEnd* front = new BenchFrontEnd;
      RunController* controller = new RunController(*fetcher, *database, *rows, *updates, *front);
      std::cout << "segment database: " << description << "\n"
                << "tasks: " << kTasks << " pages of " << kPageBytes << " bytes from nginx on 127.0.0.1 "
                << "(keep-alive off" << (rateLimit.empty() ? "" : ", each reply limited to " + rateLimit + "/s")
                << "); fetcher cap " << fetcher->settings().maxConcurrentTransfers
                << " transfers at once\n";

      auto start = std::chrono::steady_clock::now();
      RunNumber runNumber = controller->beginRun(true);
      controller->openDatabase();
      int refused = 0;
      for (const std::string& path : paths) {
        std::string url = server.url(path);
        if (!controller->dispatch(runNumber, [controller, url, runNumber](EntryId entry) {
              startHarvestWorker(controller->harvestContext(), HarvestTask{url, entry, runNumber});
            }))
          ++refused;
      }
      controller->endDispatch(runNumber);
      double dispatchSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

      int peakThreads = 0;
      while (!updates->waitForCompletion(std::chrono::seconds(0))) {
        peakThreads = std::max(peakThreads, threadsNow());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (std::chrono::steady_clock::now() - start > std::chrono::minutes(20)) break;
      }
      double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      std::this_thread::sleep_for(std::chrono::seconds(2));  // room for a second completion text to show

      std::vector<std::string> lines = updates->lines();
      std::set<std::string> logged;
      int short_ = 0;
      for (const std::string& line : lines) {
        std::size_t label = line.find("  ");
        logged.insert(line.substr(0, label));
        // "  共搜得手机号码:" is 17 bytes; a page with fewer than its own numbers was not read whole.
        if (std::atoi(line.c_str() + label + 17) < kOwnNumbers) ++short_;
      }
      // Every distinct number on the pages whose segment has a usable type.
      std::string ignoredDescription;
      std::unique_ptr<SegmentDatabase> check = benchDatabase(ignoredDescription);
      check->open();
      int expectedRows = 0;
      for (const std::string& number : onPages) {
        SegmentInfo info = check->lookup(std::string_view(number).substr(0, 7));
        if (!info.type.empty() && info.type != "\xCE\xB4\xD6\xAA") ++expectedRows;  // 未知
      }
      bool everyPage = static_cast<int>(logged.size()) == kTasks && static_cast<int>(lines.size()) == kTasks &&
                       short_ == 0 && refused == 0;
      std::printf("dispatch of %d tasks: %.3f s; all done after %.3f s (%.0f pages/s)\n", kTasks,
                  dispatchSeconds, seconds, kTasks / seconds);
      std::printf("log lines %zu (distinct pages %zu, pages short of their numbers %d), refused %d\n",
                  lines.size(), logged.size(), short_, refused);
      std::printf("rows %d (expected %d)\n", rows->count(), expectedRows);
      std::printf("completion texts: %d\n", updates->completions());
      std::printf("peak threads %d; peak RSS %ld KiB (%ld KiB before the run)\n", peakThreads, peakRssKiB(),
                  rssBefore);
      status = everyPage && rows->count() == expectedRows && updates->completions() == 1 ? 0 : 1;
      std::printf("%s\n", status == 0 ? "PASS: every page harvested, completion once"
                                      : "FAIL: pages lost or completion not exactly once");
    }
  }
  std::error_code ignored;
  fs::remove_all(root, ignored);
  return status;
}

}  // namespace
}  // namespace zorvek::bench

// With an argument such as "1k", nginx sends every reply at that rate, so that
// thousands of workers are alive and waiting at once.
int main(int argc, char** argv) { return zorvek::bench::run(argc > 1 ? argv[1] : ""); }
