#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crawl/run_controller.h"

namespace zorvek {

struct ResultPageTask {
  std::string url;
  std::string separator;
  int skipCount = 1;
  std::string linkStart;
  std::string linkEnd;
  bool stripQuotes = false;
  bool decodeUtf8 = false;
  EntryId entry = 0;
  RunNumber run = 0;
};

// The links of a result page's entries, in page order (the page's body, as fetched).
std::vector<std::string> resultPageLinks(std::string page, const ResultPageTask& task);

// A result-page worker: fetches the result page through the transfer engine;
// the rest runs on the engine's worker pool once the page is in.
void runResultPageWorker(RunController& controller, ResultPageTask task);

// The link of one piece (possibly empty), or nullopt when the piece gives none.
std::optional<std::string> extractLink(std::string_view piece, std::string_view linkStart,
                                       std::string_view linkEnd, bool decodeUtf8);

}  // namespace zorvek
