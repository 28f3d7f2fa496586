#include "harvest/number_prefixes.h"

namespace zorvek {

namespace {

std::string_view trimBlanks(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

}  // namespace

std::string NumberPrefixes::toList() const {
  std::string list;
  for (char digit = '3'; digit <= '9'; ++digit) {
    if (!allowsSecondDigit(digit)) continue;
    if (!list.empty()) list += ',';
    list += '1';
    list += digit;
  }
  return list;
}

std::string NumberPrefixes::regexPattern() const {
  std::string seconds;
  for (char digit = '3'; digit <= '9'; ++digit) {
    if (allowsSecondDigit(digit)) seconds += digit;
  }
  return "(1[" + seconds + "][0-9]{9})";
}

std::optional<NumberPrefixes> NumberPrefixes::parse(std::string_view list, std::string& error) {
  constexpr const char* kExpected = " (expected a comma list of prefixes from 13 to 19, such as 13,14,15,18)";
  if (trimBlanks(list).empty()) {
    error = std::string("the prefix list is empty") + kExpected;
    return std::nullopt;
  }
  std::uint16_t secondDigits = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = list.find(',', start);
    const std::string_view item =
        trimBlanks(list.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (item.empty()) {
      error = std::string("the prefix list has an empty item") + kExpected;
      return std::nullopt;
    }
    if (item.size() != 2 || item[0] != '1' || item[1] < '3' || item[1] > '9') {
      error = "\"" + std::string(item) + "\" is not a prefix from 13 to 19" + kExpected;
      return std::nullopt;
    }
    secondDigits |= prefix_bits::of(item[1] - '0');
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return NumberPrefixes(secondDigits);
}

}  // namespace zorvek
