// The items of a comma list as a settings value or an option gives it
// ("13, 15,18"): each without the blanks and tabs around it.
#pragma once

#include <string_view>
#include <vector>

namespace zorvek {

inline std::vector<std::string_view> commaListItems(std::string_view list) {
  const auto trim = [](std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return std::string_view();
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
  };
  std::vector<std::string_view> items;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = list.find(',', start);
    items.push_back(trim(list.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start)));
    if (comma == std::string_view::npos) return items;
    start = comma + 1;
  }
}

}  // namespace zorvek
