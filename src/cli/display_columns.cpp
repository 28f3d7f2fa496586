#include "cli/display_columns.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace zorvek::cli {

namespace {

int columnsOf(UChar32 c) {
  if (c < 0) return 1;  // a byte that is not UTF-8 is shown escaped or as one replacement mark
  const auto category = u_charType(c);
  if (category == U_NON_SPACING_MARK || category == U_ENCLOSING_MARK || category == U_FORMAT_CHAR) return 0;
  const auto width = static_cast<UEastAsianWidth>(u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH));
  return width == U_EA_WIDE || width == U_EA_FULLWIDTH ? 2 : 1;
}

// Walks the characters, stopping before the first that would pass `limit` columns.
template <typename Visit>
std::size_t walk(std::string_view utf8, int limit, Visit visit) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(utf8.data());
  const auto length = static_cast<std::int32_t>(utf8.size());
  std::int32_t at = 0;
  int used = 0;
  while (at < length) {
    std::int32_t next = at;
    UChar32 c;
    U8_NEXT(bytes, next, length, c);
    const int columns = columnsOf(c);
    if (used + columns > limit) break;
    used += columns;
    visit(used);
    at = next;
  }
  return static_cast<std::size_t>(at);
}

}  // namespace

int displayColumns(std::string_view utf8) {
  int total = 0;
  walk(utf8, INT32_MAX, [&](int used) { total = used; });
  return total;
}

std::string_view fitColumns(std::string_view utf8, int columns) {
  return utf8.substr(0, walk(utf8, columns < 0 ? 0 : columns, [](int) {}));
}

}  // namespace zorvek::cli
