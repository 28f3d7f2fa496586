#include "harvest/number_pattern.h"

#include <array>
#include <cstring>

#include "harvest/digit_run.h"

namespace zorvek {

namespace {
constexpr std::size_t kNumberLength = 11;
}  // namespace

// A hand-written scan, equal in its matches to prefixes.regexPattern() under a
// Perl-syntax engine. memchr finds each candidate "1"; the ten bytes after it
// are checked for digits eight at a time. A candidate that meets a non-digit
// at offset p <= 10 fails, and so does every candidate that starts in the
// bytes up to that non-digit (each would need eleven digits across it), so the
// scan resumes past it. Only a "1" followed by ten digits asks whether its
// second digit is allowed: the prefix set costs nothing on the short digit
// runs (dates, prices, ids) that make up most candidates.
void forEachMobileNumber(std::string_view text, NumberPrefixes prefixes, const std::function<void(std::size_t)>& found) {
  std::array<bool, 256> allowedSecond{};
  for (char digit = '3'; digit <= '9'; ++digit) {
    allowedSecond[static_cast<unsigned char>(digit)] = prefixes.allowsSecondDigit(digit);
  }

  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const char* cursor = begin;
  while (static_cast<std::size_t>(end - cursor) >= kNumberLength) {
    // Only a "1" with room for ten more bytes can start a number.
    const auto* one = static_cast<const char*>(
        std::memchr(cursor, '1', static_cast<std::size_t>(end - cursor) - (kNumberLength - 1)));
    if (one == nullptr) break;
    const std::size_t nonDigit = digit_run::firstNonDigitWithinEleven(one);
    if (nonDigit < kNumberLength) {
      cursor = one + nonDigit + 1;
    } else if (allowedSecond[static_cast<unsigned char>(one[1])]) {
      found(static_cast<std::size_t>(one - begin));
      cursor = one + kNumberLength;  // no overlap: resume after the match
    } else {
      cursor = one + 1;
    }
  }
}

std::vector<std::string_view> findMobileNumbers(std::string_view text, NumberPrefixes prefixes) {
  std::vector<std::string_view> found;
  forEachMobileNumber(text, prefixes, [&](std::size_t at) { found.push_back(text.substr(at, kNumberLength)); });
  return found;
}

}  // namespace zorvek
