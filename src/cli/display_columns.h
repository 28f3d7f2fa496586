// How wide UTF-8 text is on a terminal, counted in columns.
#pragma once

#include <string_view>

namespace zorvek::cli {

// East Asian wide and fullwidth characters (Chinese among them) take two
// columns, combining marks and format characters none, the rest one.
int displayColumns(std::string_view utf8);

// The longest start of `utf8` that takes at most `columns` columns, cut between characters.
std::string_view fitColumns(std::string_view utf8, int columns);

}  // namespace zorvek::cli
