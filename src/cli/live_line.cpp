/*
 * Builds the live line from fields in a fixed order, adding each while it fits and then giving the
 * remaining room to the status text. Widths are counted in terminal columns, not bytes, since a
 * Chinese character takes three bytes in UTF-8 but two columns.
 */
#include "cli/live_line.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "cli/display_columns.h"
#include "text/conversions.h"
#include "text/texts.h"

namespace zorvek::cli {

namespace {

constexpr int kBarWidth = 20;
constexpr int kFieldGap = 2;
// A status text is cut to fit, but not to a stub that says nothing.
constexpr int kShortestStatus = 8;

std::string shown(const std::string& ansi) { return ansiToUtf8(ansi); }

std::string bar(long long position, long long maximum) {
  // With 3 of 10 pages, 3 * 20 / 10 gives 6 filled cells. An unknown total (0) gives an empty bar;
  // liveLine's clamp keeps the result within 0 to 20.
  const int filled = maximum > 0 ? static_cast<int>(position * kBarWidth / maximum) : 0;
  return "[" + std::string(static_cast<std::size_t>(filled), '#') +
         std::string(static_cast<std::size_t>(kBarWidth - filled), '.') + "]";
}

std::string oneDecimal(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

}  // namespace

std::string clockTime(std::int64_t seconds) {
  char text[32];
  if (seconds >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
  }
  return text;
}

std::string liveLine(const RunFigures& figures, int columns) {
  // A negative maximum becomes 0 first, because std::clamp needs its lower bound not above the
  // upper one.
  const long long maximum = std::max(figures.maximum, 0LL);
  const long long position = std::clamp(figures.position, 0LL, maximum);

  std::vector<std::string> fields;
  fields.push_back(shown(texts::progressRows(std::to_string(figures.rows))));
  fields.push_back(shown(texts::progressPages(std::to_string(position), std::to_string(maximum))));
  fields.push_back(shown(texts::progressFailed(std::to_string(figures.pagesFailed))));
  if (figures.elapsedMillis > 0 && figures.pagesReported > 0) {
    const double rate = static_cast<double>(figures.pagesReported) * 1000.0 / static_cast<double>(figures.elapsedMillis);
    fields.push_back(shown(texts::progressRate(oneDecimal(rate))));
  }
  // The time left goes by the bar: the share of it done so far took the time elapsed.
  if (position > 0 && position < maximum && figures.elapsedMillis > 0) {
    // 25 of 100 pages in 60000 ms leave 60000 * 75 / 25 = 180000 ms, shown as 3:00. Adding 999
    // rounds up, so a run with 1 ms left shows 0:01, not 0:00.
    const std::int64_t left = figures.elapsedMillis * (maximum - position) / position;
    fields.push_back(shown(texts::progressTimeLeft(clockTime((left + 999) / 1000))));
  }
  fields.push_back(bar(position, maximum));

  std::string line;
  int used = 0;
  for (const std::string& field : fields) {
    const int gap = line.empty() ? 0 : kFieldGap;
    const int width = displayColumns(field);
    // The first field that does not fit ends the line, so a narrower later field never takes its
    // place.
    if (used + gap + width > columns) {
      // Even the first field is too wide: it is cut, so the line still says something.
      if (line.empty()) line = std::string(fitColumns(field, columns));
      return line;
    }
    line.append(static_cast<std::size_t>(gap), ' ');
    line += field;
    used += gap + width;
  }
  const int room = columns - used - kFieldGap;
  // A status shorter than eight columns needs only its own width: one of four columns is shown
  // whole in a room of four, while a long one is dropped there.
  if (!figures.status.empty() && room >= std::min(kShortestStatus, displayColumns(figures.status))) {
    line.append(static_cast<std::size_t>(kFieldGap), ' ');
    line += fitColumns(figures.status, room);
  }
  return line;
}

}  // namespace zorvek::cli
