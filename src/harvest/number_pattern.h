// The mobile number pattern: "1", an allowed second digit (by default one of
// 3 5 8 4), nine ASCII digits; matches found left to right without overlap,
// also inside longer runs of digits.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "harvest/number_prefixes.h"

namespace zorvek {

// The pattern of the default prefixes; NumberPrefixes::regexPattern gives any set's.
inline constexpr const char* kMobileNumberPattern = "(1[3584][0-9]{9})";

// Every match in `text`, in order (each view is eleven bytes of `text`).
std::vector<std::string_view> findMobileNumbers(std::string_view text, NumberPrefixes prefixes = {});

// The same matches handed one by one to `found`, by their offset in `text`.
void forEachMobileNumber(std::string_view text, NumberPrefixes prefixes, const std::function<void(std::size_t)>& found);

}  // namespace zorvek
