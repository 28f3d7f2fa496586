/*
 * Turns a prefix set, held as one bit per second digit, into a comma list or a regular expression,
 * and parses such a list back, stopping at the first bad item.
 */
#include "harvest/number_prefixes.h"

#include "harvest/comma_list.h"

namespace zorvek {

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
  // Rising digits give equal sets the same pattern, whatever order their list had.
  for (char digit = '3'; digit <= '9'; ++digit) {
    if (allowsSecondDigit(digit)) seconds += digit;
  }
  return "(1[" + seconds + "][0-9]{9})";
}

std::optional<NumberPrefixes> NumberPrefixes::parse(std::string_view list, std::string& error) {
  constexpr const char* kExpected = " (expected a comma list of prefixes from 13 to 19, such as 13,14,15,18)";
  const std::vector<std::string_view> items = commaListItems(list);
  if (items.size() == 1 && items.front().empty()) {
    error = std::string("the prefix list is empty") + kExpected;
    return std::nullopt;
  }
  std::uint16_t secondDigits = 0;
  for (std::string_view item : items) {
    if (item.empty()) {
      error = std::string("the prefix list has an empty item") + kExpected;
      return std::nullopt;
    }
    // The length test comes first, so both characters exist when they are read.
    if (item.size() != 2 || item[0] != '1' || item[1] < '3' || item[1] > '9') {
      error = "\"" + std::string(item) + "\" is not a prefix from 13 to 19" + kExpected;
      return std::nullopt;
    }
    // "13,17" gives 8 | 128 = 136; a repeated prefix sets the same bit again. Each accepted item
    // sets a bit, so a parsed set is never empty.
    secondDigits |= prefix_bits::of(item[1] - '0');
  }
  return NumberPrefixes(secondDigits);
}

}  // namespace zorvek
