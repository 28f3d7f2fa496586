#include "crawl/result_page_worker.h"

#include <algorithm>
#include <utility>

#include "harvest/harvest.h"
#include "text/ansi_text.h"
#include "text/conversions.h"

namespace zorvek {

std::optional<std::string> extractLink(std::string_view piece, std::string_view linkStart,
                                       std::string_view linkEnd, bool decodeUtf8) {
  const long long p = text::find(piece, linkStart);
  if (p < 0) return std::nullopt;
  // Entries whose markup begins with "_" are the engine's own boxes (ads, news), not results.
  if (piece.front() == '_') return std::nullopt;

  // The byte right after the marker is the opening quote or the "=" before the
  // link, so it is always dropped.
  const long long length = static_cast<long long>(piece.size());
  const long long tail = length - p - static_cast<long long>(linkStart.size());
  std::string_view candidate;
  if (tail > 0) candidate = piece.substr(static_cast<std::size_t>(length - tail));
  if (candidate.substr(0, 7) != "http://") return std::nullopt;

  const long long end = text::find(candidate, linkEnd);
  // A missing end marker still gives a link, an empty one.
  std::string link = end < 0 ? std::string() : std::string(candidate.substr(0, static_cast<std::size_t>(end - 1)));
  if (decodeUtf8) link = percentDecode(link);
  return link;
}

std::vector<std::string> resultPageLinks(std::string page, const ResultPageTask& t) {
  page.resize(text::untilZero(page).size());
  if (t.stripQuotes) page.erase(std::remove(page.begin(), page.end(), '"'), page.end());
  if (t.decodeUtf8) page = utf8ToAnsi(page);

  const std::vector<std::string> pieces = text::split(page, t.separator);
  const long long n = static_cast<long long>(pieces.size());
  std::vector<std::string> links;
  // Piece 1 is the page head before the first entry; with a skip count of 2 the
  // last piece (the page foot) is left out too.
  for (long long k = 2; k <= n - t.skipCount + 1; ++k) {
    std::optional<std::string> link =
        extractLink(pieces[static_cast<std::size_t>(k - 1)], t.linkStart, t.linkEnd, t.decodeUtf8);
    if (link) links.push_back(std::move(*link));
  }
  return links;
}

namespace {

// The result page is in: cut it into entries, dispatch a harvest worker for
// each link, and end this worker.
void handleResultPage(RunController& controller, const ResultPageTask& t, FetchResult&& fetched) {
  if (fetched.outcome == FetchOutcome::Cancelled || !controller.isRunActive(t.run)) return;

  std::vector<std::string> links = resultPageLinks(std::move(fetched.body), t);
  fetched.body = std::string();
  for (std::string& link : links) {
    if (!controller.isRunActive(t.run)) return;
    const RunNumber run = t.run;
    const bool registered = controller.dispatch(run, [&controller, url = std::move(link), run](EntryId entry) {
      startHarvestWorker(controller.harvestContext(), HarvestTask{url, entry, run});
    });
    if (!registered) return;  // the run has ended
  }

  FinishResult finish = FinishResult::Stopped;
  if (fetched.outcome == FetchOutcome::Failed) {
    // A result page that could not be fetched says so in the log.
    const PageHarvest failed = fetchedPage(fetched);
    finish = controller.finishWorkerWithEffects(t.run, t.entry,
                                                [&] { reportPage(controller.updates(), t.url, failed); });
  } else {
    finish = controller.finishWorker(t.run, t.entry);
  }
  if (finish == FinishResult::Last) controller.completeRun(t.run);
}

}  // namespace

void runResultPageWorker(RunController& controller, ResultPageTask task) {
  if (!controller.isRunActive(task.run)) return;
  std::string url = task.url;
  controller.fetcher().fetchAsync(std::move(url), controller.transferGroup(task.run),
                                  [&controller, task = std::move(task)](FetchResult&& page) {
                                    handleResultPage(controller, task, std::move(page));
                                  });
}

}  // namespace zorvek
