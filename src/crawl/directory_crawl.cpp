/*
 * Walks the numbered list pages of the navigation boxes and gets the pages behind them harvested.
 * In list-only mode each list page is handed to a harvest worker through the controller. Otherwise
 * this thread fetches the list page, takes its links, filters them and harvests them one after
 * another, pausing at the set interval. Window updates go through locked steps, and a step refused
 * because the run has ended also ends the walk.
 */
#include "crawl/directory_crawl.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "crawl/crawl_pauses.h"
#include "crawl/list_page_links.h"
#include "harvest/harvest.h"
#include "text/ansi_text.h"
#include "text/texts.h"

namespace zorvek {


void runDirectoryCrawl(RunController& controller, EntryId entry, RunNumber run) {
  FrontEnd& frontEnd = controller.frontEnd();
  WindowUpdates& updates = controller.updates();

  // Read once, so raising the end box later does not lengthen an ascending crawl.
  const int startPage = text::truncateToInt(text::readNumber(frontEnd.startPageText()));
  const int endPage = text::truncateToInt(text::readNumber(frontEnd.endPageText()));
  const int step = text::truncateToInt(text::readNumber(frontEnd.stepText()));
  long long followed = 0;

  // The counter is wider than the boxes' int values, so adding the step near the int limit cannot
  // overflow. Start 1, end 10, step 3 visits 1, 4, 7 and 10.
  for (long long page = startPage; step >= 0 ? page <= endPage : page >= endPage; page += step) {
    if (!controller.isRunActive(run)) return;
    const std::string url = text::replaceAll(frontEnd.listTemplateText(), "{page}", text::decimal(page));

    if (frontEnd.listPagesOnly()) {
      // The harvest worker moves the progress bar and writes the log line for this page.
      const bool registered = controller.dispatch(run, [&controller, url, run](EntryId harvestEntry) {
        startHarvestWorker(controller.harvestContext(), HarvestTask{url, harvestEntry, run});
      });
      if (!registered) return;
      continue;
    }

    const FetchResult listPage = controller.fetcher().fetchPage(url, controller.transferGroup(run));
    if (listPage.outcome == FetchOutcome::Cancelled) return;
    if (listPage.outcome == FetchOutcome::Failed) {
      // A list page that could not be fetched says so; its links (if any came) are still followed.
      if (!lockedStep(controller, run, [&] { reportPage(updates, url, fetchedPage(listPage)); })) return;
    }
    const LinkRules rules{frontEnd.followHttps(), frontEnd.followRelative()};
    for (const std::string& link : listPageLinks(listPage, rules)) {
      if (!text::contains(link, frontEnd.linkFilterText())) continue;
      if (!controller.isRunActive(run)) return;

      // Counted after the filter and across list pages: with interval 5, the pause comes before
      // the fifth accepted link is harvested.
      ++followed;
      const std::string intervalText = frontEnd.pauseIntervalText();
      if (isMultipleOf(followed, text::readNumber(intervalText))) {
        const std::string secondsText = frontEnd.pauseSecondsText();
        const bool logged = lockedStep(controller, run, [&] {
          updates.logLineOf(LogKind::Pause, texts::pauseLogLine(intervalText, secondsText));
        });
        // The wait runs after the locked step has returned, so the run lock is not held while
        // sleeping.
        if (!logged || !pauseWatchingRun(controller, run, pauseMillis(secondsText))) return;
      }

      const std::optional<PageHarvest> harvest = harvestPage(controller.harvestContext(), link, run, StatusForm::RowsOnly);
      if (!harvest) return;
      if (!lockedStep(controller, run, [&] { reportPage(updates, link, *harvest); })) return;
    }

    // The end page is read again, untruncated, so a change made during the crawl counts here.
    if (static_cast<double>(page) - text::readNumber(frontEnd.endPageText()) >= -1e-7) break;
    if (!lockedStep(controller, run, [&] { updates.progressPosition(static_cast<int>(page)); })) return;
  }

  // Reached only when the loop ends by itself; dispatched harvest workers may still be busy then,
  // so the run is completed here only on Last.
  if (controller.finishWorker(run, entry) == FinishResult::Last) controller.completeRun(run);
}

}  // namespace zorvek
