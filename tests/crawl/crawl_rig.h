// A run controller with recording fixtures for the crawl tests.
//
// Detached workers may still be ending when a test is over, so everything they
// can touch lives until the process ends, as it does in the program: a rig is
// never destroyed (it stays reachable from a list, so leak checkers keep quiet).
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "crawl/run_controller.h"
#include "harvest/result_list.h"
#include "support/counting_database.h"
#include "support/fake_front_end.h"
#include "support/recording_updates.h"
#include "text/conversions.h"
#include "net/page_fetcher.h"

namespace zorvek::test {

// The segment every test number belongs to, and a usable answer for it.
inline constexpr const char* kTestSegment = "1380013";
// "13800130001", "13800130002", ...
inline std::string testNumber(int n) {
  std::string digits = std::to_string(n);
  return std::string(kTestSegment) + std::string(4 - digits.size(), '0') + digits;
}

// Keyword-mode controls.
inline Controls keywordControls(std::string keywordText, std::string pagesText, int engineIndex = 0) {
  Controls controls;
  controls.keywordMode = true;
  controls.keywordText = std::move(keywordText);
  controls.pagesText = std::move(pagesText);
  controls.engineIndex = engineIndex;
  return controls;
}

struct CrawlRig {
  explicit CrawlRig(Controls controls, FetcherSettings settings = {})
      : fetcher(std::move(settings)),
        frontEnd(std::move(controls)),
        controller(fetcher, database, rows, updates, frontEnd) {
    database.set(kTestSegment, {utf8ToAnsi("中国移动"), utf8ToAnsi("广东"), utf8ToAnsi("广州")});
  }

  static CrawlRig& make(Controls controls, EngineSettings engines = {}, FetcherSettings settings = {}) {
    initNetworkOnce();
    static std::mutex mutex;
    static auto* keep = new std::vector<CrawlRig*>;
    auto* rig = new CrawlRig(std::move(controls), std::move(settings));
    rig->controller.setEngineSettings(std::move(engines));
    std::lock_guard lock(mutex);
    keep->push_back(rig);
    return *rig;
  }

  // Waits until the run has completed or been stopped, and the completion's
  // effects are posted: the run turns idle at the start of its locked
  // completion step, so the step is awaited by taking the run lock.
  bool waitIdle(std::chrono::milliseconds timeout = std::chrono::seconds(120)) {
    const bool idle =
        updates.waitUntil([this](const std::vector<Update>&) { return controller.state() == RunState::Idle; },
                          timeout);
    { std::lock_guard completed(controller.runLock()); }
    return idle;
  }

  std::vector<std::string> numbers() const {
    std::vector<std::string> numbers;
    for (int i = 0; i < rows.count(); ++i) numbers.push_back(rows.rowAt(i)[Number]);
    return numbers;
  }

  PageFetcher fetcher;
  CountingDatabase database;
  ResultList rows;
  RecordingUpdates updates;
  FakeFrontEnd frontEnd;
  RunController controller;
};

}  // namespace zorvek::test
