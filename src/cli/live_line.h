// The one line that shows the state of a run at the bottom of a terminal.
#pragma once

#include <cstdint>
#include <string>

namespace zorvek::cli {

struct RunFigures {
  long long rows = 0;                      // rows found
  long long position = 0, maximum = 0;     // the progress bar: pages done of the pages expected
  long long pagesReported = 0;             // pages that ended, harvested or failed
  long long pagesFailed = 0;
  std::int64_t elapsedMillis = 0;          // since the run started
  std::string status;                      // the latest status text, UTF-8; may be empty
};

// The line in UTF-8, at most `columns` columns wide: rows, pages done of total,
// failed pages, pages per second, time left, a bar and the status text, the
// later fields left out (the status text cut) where the width runs short.
std::string liveLine(const RunFigures& figures, int columns);

// A duration as the line shows it: 0:52, 12:05, 1:02:03.
std::string clockTime(std::int64_t seconds);

}  // namespace zorvek::cli
