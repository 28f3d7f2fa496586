#include "harvest/number_pattern.h"

#include <cstring>

namespace zorvek {

namespace {

constexpr std::size_t kNumberLength = 11;

inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// A hand-written scan, equal in its matches to prefixes.regexPattern() under a
// Perl-syntax engine: memchr finds each candidate "1", then the ten bytes
// after it are checked. After a failure at offset k the scan may resume past
// that byte: no later candidate can span a byte that is not a digit.
std::vector<std::string_view> findMobileNumbers(std::string_view text, NumberPrefixes prefixes) {
  std::vector<std::string_view> found;
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const char* cursor = begin;
  while (static_cast<std::size_t>(end - cursor) >= kNumberLength) {
    // Only a "1" with room for ten more bytes can start a number.
    const auto* one = static_cast<const char*>(
        std::memchr(cursor, '1', static_cast<std::size_t>(end - cursor) - (kNumberLength - 1)));
    if (one == nullptr) break;
    if (!prefixes.allowsSecondDigit(one[1])) {
      cursor = one + (isDigit(one[1]) ? 1 : 2);
      continue;
    }
    std::size_t k = 2;
    while (k < kNumberLength && isDigit(one[k])) ++k;
    if (k == kNumberLength) {
      found.emplace_back(one, kNumberLength);
      cursor = one + kNumberLength;  // no overlap: resume after the match
    } else {
      cursor = one + k + 1;
    }
  }
  return found;
}

}  // namespace zorvek
