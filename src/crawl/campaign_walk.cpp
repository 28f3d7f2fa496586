#include "crawl/campaign_walk.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "crawl/crawl_pauses.h"
#include "crawl/engine_profile.h"
#include "crawl/list_page_links.h"
#include "crawl/result_page_worker.h"
#include "harvest/harvest.h"
#include "text/ansi_text.h"
#include "text/texts.h"

namespace zorvek {

namespace {

// While other processes still hold the campaign's last tasks, this one looks again after this long.
constexpr long long kIdleLookMs = 200;
// Pages of the campaign this process works on at once, each on a thread of its own.
constexpr int kWalkers = 8;

struct CampaignWalk {
  RunController& controller;
  RunNumber run;
  TaskQueue& queue;
  std::atomic<long long>& followed;

  // False when the run ended.
  bool pauseBeforeFollowing() {
    FrontEnd& frontEnd = controller.frontEnd();
    const long long count = ++followed;
    const std::string intervalText = frontEnd.pauseIntervalText();
    if (!isMultipleOf(count, text::readNumber(intervalText))) return true;
    const std::string secondsText = frontEnd.pauseSecondsText();
    const bool logged = lockedStep(controller, run, [&] {
      controller.updates().logLineOf(LogKind::Pause, texts::pauseLogLine(intervalText, secondsText));
    });
    return logged && pauseWatchingRun(controller, run, pauseMillis(secondsText));
  }

  // False when the run ended.
  bool harvest(const QueuedTask& task) {
    FrontEnd& frontEnd = controller.frontEnd();
    const bool followed = !frontEnd.keywordMode() && !frontEnd.listPagesOnly();
    if (followed && !pauseBeforeFollowing()) return false;
    const std::optional<PageHarvest> harvested =
        harvestPage(controller.harvestContext(), task.url, run, StatusForm::Unchanged);
    if (!harvested) return false;
    if (harvested->failed) {
      queue.pageFailed(task, harvested->reason);
    } else {
      queue.pageDone(task);
    }
    return lockedStep(controller, run, [&] { reportPage(controller.updates(), task.url, *harvested); });
  }

  // The list page's links become tasks; the page itself is harvested by no one.
  bool walkList(const QueuedTask& task) {
    FrontEnd& frontEnd = controller.frontEnd();
    const FetchResult listPage = controller.fetcher().fetchPage(task.url, controller.transferGroup(run));
    if (listPage.outcome == FetchOutcome::Cancelled) return false;
    const LinkRules rules{frontEnd.followHttps(), frontEnd.followRelative()};
    std::vector<std::string> links;
    for (std::string& link : listPageLinks(listPage, rules)) {
      if (text::contains(link, frontEnd.linkFilterText())) links.push_back(std::move(link));
    }
    if (!links.empty()) queue.publish(links, TaskKind::Page);
    if (listPage.outcome == FetchOutcome::Failed) {
      const PageHarvest failed = fetchedPage(listPage);
      queue.pageFailed(task, failed.reason);
      return lockedStep(controller, run, [&] { reportPage(controller.updates(), task.url, failed); });
    }
    queue.pageDone(task);
    return true;
  }

  // The result page's entries become tasks, as the keyword search dispatches them.
  bool readResults(const QueuedTask& task) {
    const int engineIndex = controller.frontEnd().engineIndex();
    const EngineProfile profile = engineProfileFor(engineIndex, controller.engineSettings());
    if (profile.clearCookies) clearEngineCookies(profile, controller.fetcher());
    FetchResult resultPage = controller.fetcher().fetchPage(task.url, controller.transferGroup(run));
    if (resultPage.outcome == FetchOutcome::Cancelled) return false;
    const ResultPageTask cutting{task.url,        profile.separator,  profile.skipCount, profile.linkStart,
                                 profile.linkEnd, profile.stripQuotes, profile.decodeUtf8};
    const std::vector<std::string> links = resultPageLinks(std::move(resultPage.body), cutting);
    if (!links.empty()) queue.publish(links, TaskKind::Page);
    if (resultPage.outcome == FetchOutcome::Failed) {
      const PageHarvest failed = fetchedPage(resultPage);
      queue.pageFailed(task, failed.reason);
      return lockedStep(controller, run, [&] { reportPage(controller.updates(), task.url, failed); });
    }
    queue.pageDone(task);
    return true;
  }

  bool work(const QueuedTask& task) {
    if (!controller.isRunActive(run) || queue.stopped()) return false;
    switch (task.kind) {
      case TaskKind::ListPage:
        return walkList(task);
      case TaskKind::ResultPage:
        return readResults(task);
      case TaskKind::Page:
        break;
    }
    return harvest(task);
  }

  // The status line shows the campaign's totals, over every process; the bar its pages ended of all.
  void showTotals() {
    const std::optional<CampaignTotals> totals = queue.freshTotals();
    if (!totals) return;
    const long long ended = totals->done + totals->failed;
    lockedStep(controller, run, [&] {
      WindowUpdates& updates = controller.updates();
      updates.progressMaximum(text::truncateToInt(static_cast<double>(ended + totals->left)));
      updates.progressPosition(text::truncateToInt(static_cast<double>(ended)));
      updates.statusText(texts::campaignTotals(totals->done, totals->failed, totals->left));
    });
  }

  // True when no task of the campaign is left; false when the run ended or the campaign was stopped.
  bool untilNoneLeft() {
    for (;;) {
      if (!controller.isRunActive(run) || queue.stopped()) return false;
      const std::vector<QueuedTask> tasks = queue.take();
      showTotals();
      if (tasks.empty()) {
        // The other walkers' pages may be the last ones: their end is awaited here, not a look's time.
        if (queue.awaitHeldTask(std::chrono::milliseconds(kIdleLookMs))) continue;
        if (!queue.workLeft()) return !queue.stopped();  // a stop is ended by the front end
        if (!pauseWatchingRun(controller, run, kIdleLookMs)) return false;
        continue;
      }
      for (const QueuedTask& task : tasks) {
        if (!work(task)) {
          queue.releaseAll();
          return false;
        }
      }
    }
  }
};

}  // namespace

std::vector<std::string> campaignListPages(FrontEnd& frontEnd) {
  const int startPage = text::truncateToInt(text::readNumber(frontEnd.startPageText()));
  const int endPage = text::truncateToInt(text::readNumber(frontEnd.endPageText()));
  const int step = text::truncateToInt(text::readNumber(frontEnd.stepText()));
  const double end = text::readNumber(frontEnd.endPageText());
  std::vector<std::string> urls;
  if (step == 0) return urls;
  for (long long page = startPage; step > 0 ? page <= endPage : page >= endPage; page += step) {
    urls.push_back(text::replaceAll(frontEnd.listTemplateText(), "{page}", text::decimal(page)));
    // As in the directory walk: the end page is the last one either way.
    if (static_cast<double>(page) - end >= -1e-7) break;
  }
  return urls;
}

std::vector<std::string> campaignResultPages(FrontEnd& frontEnd, const EngineSettings& engines) {
  std::vector<std::string> urls;
  if (engineProfileProblem(frontEnd.engineIndex(), engines)) return urls;
  const EngineProfile profile = engineProfileFor(frontEnd.engineIndex(), engines);
  const int pages = text::truncateToInt(text::readNumber(frontEnd.pagesText()));
  for (const std::string& line : text::split(frontEnd.keywordText(), "\r\n")) {
    if (text::removeBlanks(line).empty()) continue;
    for (int page = 1; page <= pages; ++page) urls.push_back(buildRequestUrl(profile, line, page));
  }
  return urls;
}

void runCampaignWalk(RunController& controller, EntryId entry, RunNumber run, TaskQueue& queue) {
  std::atomic<long long> followed{0};
  std::atomic<bool> cut{false};
  auto walk = [&] {
    CampaignWalk one{controller, run, queue, followed};
    if (!one.untilNoneLeft()) cut = true;
  };
  std::vector<std::thread> others;
  for (int n = 1; n < kWalkers; ++n) others.emplace_back(walk);
  walk();
  for (std::thread& other : others) other.join();
  queue.markWalkEnded();
  if (cut) return;
  if (controller.finishWorker(run, entry) == FinishResult::Last) controller.completeRun(run);
}

}  // namespace zorvek
