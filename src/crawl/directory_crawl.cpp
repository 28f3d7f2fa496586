#include "crawl/directory_crawl.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "crawl/list_page_links.h"
#include "harvest/harvest.h"
#include "textweb/ansi_text.h"
#include "textweb/texts.h"

namespace zorvek {

namespace {

// One locked step: the effect is made only while the run is active.
template <typename Effect>
bool lockedStep(RunController& controller, RunNumber run, Effect effect) {
  std::lock_guard lock(controller.runLock());
  if (!controller.isRunActive(run)) return false;
  effect();
  return true;
}

// Waits until more than `millis` have passed on the monotonic clock (at least
// until the clock has moved on), watching the run. False when the run ended.
bool pauseWatchingRun(RunController& controller, RunNumber run, long long millis) {
  constexpr long long kCheckEveryMs = 20;
  const long long wanted = std::max(millis, 0LL);
  const std::uint64_t started = steadyMillis();
  for (;;) {
    if (!controller.isRunActive(run)) return false;
    const long long elapsed = static_cast<long long>(steadyMillis() - started);
    if (elapsed > wanted) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(wanted - elapsed + 1, kCheckEveryMs)));
  }
}

bool isMultipleOf(long long count, double interval) {
  // An interval of 0 (or a box without a number) has no multiples: never pause.
  if (interval == 0 || std::isnan(interval)) return false;
  // fmod takes the sign of the count, so a negative interval acts as its absolute value.
  return std::fabs(std::fmod(static_cast<double>(count), interval)) <= 1e-7;
}

long long pauseMillis(const std::string& secondsText) {
  const long long seconds = text::readWholeNumber(secondsText);
  constexpr long long kLimit = 9'000'000'000'000'000LL / 1000;  // keeps the product in range
  return std::clamp(seconds, -kLimit, kLimit) * 1000;
}

}  // namespace

void runDirectoryCrawl(RunController& controller, EntryId entry, RunNumber run) {
  FrontEnd& frontEnd = controller.frontEnd();
  WindowUpdates& updates = controller.updates();

  const int startPage = text::truncateToInt(text::readNumber(frontEnd.startPageText()));
  const int endPage = text::truncateToInt(text::readNumber(frontEnd.endPageText()));
  const int step = text::truncateToInt(text::readNumber(frontEnd.stepText()));
  long long followed = 0;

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

      ++followed;
      const std::string intervalText = frontEnd.pauseIntervalText();
      if (isMultipleOf(followed, text::readNumber(intervalText))) {
        const std::string secondsText = frontEnd.pauseSecondsText();
        const bool logged = lockedStep(controller, run, [&] {
          updates.logLineOf(LogKind::Pause, texts::pauseLogLine(intervalText, secondsText));
        });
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

  if (controller.finishWorker(run, entry) == FinishResult::Last) controller.completeRun(run);
}

}  // namespace zorvek
