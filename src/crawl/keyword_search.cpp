#include "crawl/keyword_search.h"

#include <utility>

#include "crawl/engine_profile.h"
#include "crawl/result_page_worker.h"
#include "text/ansi_text.h"
#include "text/texts.h"

namespace zorvek {

namespace {
// A keyword with very many result pages lets events run after every so many
// dispatches as well, so that Stop is served while it is still dispatching.
constexpr int kDispatchesBetweenEvents = 256;
}  // namespace

void runKeywordSearch(RunController& controller, RunNumber run) {
  FrontEnd& frontEnd = controller.frontEnd();
  WindowUpdates& updates = controller.updates();

  updates.statusText(texts::searching());
  const std::vector<std::string> lines = text::split(frontEnd.keywordText(), "\r\n");
  controller.openDatabase();

  // Room for ten harvested links per requested page. Blank lines count here
  // although nothing is dispatched for them.
  const double pagesPerLine = text::readNumber(frontEnd.pagesText());
  updates.progressMaximum(text::truncateToInt(pagesPerLine * static_cast<double>(lines.size()) * 10));
  updates.progressPosition(0);

  for (const std::string& line : lines) {
    if (text::removeBlanks(line).empty()) continue;

    // The boxes are read again for every line and the engine for every request,
    // so changes made while events run take effect from there on.
    const int pages = text::truncateToInt(text::readNumber(frontEnd.pagesText()));
    for (int page = 1; page <= pages; ++page) {
      if (!controller.isRunActive(run)) return;
      const int engineIndex = frontEnd.engineIndex();
      // An engine with a bad [engineN] section, chosen after Start checked the first one, gets no request.
      if (engineProfileProblem(engineIndex, controller.engineSettings())) continue;
      const EngineProfile profile = engineProfileFor(engineIndex, controller.engineSettings());
      std::string url = buildRequestUrl(profile, line, page);
      if (profile.clearCookies) clearEngineCookies(profile, controller.fetcher());
      if (!controller.isRunActive(run)) return;

      ResultPageTask task{std::move(url),     profile.separator,  profile.skipCount,
                          profile.linkStart,  profile.linkEnd,    profile.stripQuotes,
                          profile.decodeUtf8, 0,                  run};
      controller.dispatch(run, [&controller, task = std::move(task)](EntryId entry) mutable {
        task.entry = entry;
        runResultPageWorker(controller, std::move(task));
      });
      if (page % kDispatchesBetweenEvents == 0 && page < pages) frontEnd.processEvents();
    }
    // Stop, menu commands and the workers' queued updates are served here, once per keyword.
    frontEnd.processEvents();
  }

  controller.endDispatch(run);
}

}  // namespace zorvek
