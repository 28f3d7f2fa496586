#include "harvest/number_pattern.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace zorvek {

namespace {

constexpr std::size_t kNumberLength = 11;

// Eight bytes at once: a result with some bit set in each byte that is not an
// ASCII digit ("0" is 0x30, "9" is 0x39), and no bit in the digits.
inline std::uint64_t nonDigitBytes(const char* bytes) {
  std::uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  const std::uint64_t highNibbleNot3 = (word & 0xF0F0F0F0F0F0F0F0ull) ^ 0x3030303030303030ull;
  const std::uint64_t lowNibbleOver9 = ((word & 0x0F0F0F0F0F0F0F0Full) + 0x0606060606060606ull) & 0x1010101010101010ull;
  return highNibbleNot3 | lowNibbleOver9;
}

// The place, 0 to 7 in memory order, of the first byte that nonDigitBytes
// marked; 8 when it marked none.
inline std::size_t firstMarkedByte(std::uint64_t marks) {
  if constexpr (std::endian::native == std::endian::little) {
    return static_cast<std::size_t>(std::countr_zero(marks)) / 8;
  } else {
    return static_cast<std::size_t>(std::countl_zero(marks)) / 8;
  }
}

}  // namespace

// A hand-written scan, equal in its matches to prefixes.regexPattern() under a
// Perl-syntax engine. memchr finds each candidate "1"; the ten bytes after it
// are checked for digits eight at a time. A candidate that meets a non-digit
// at offset p <= 10 fails, and so does every candidate that starts in the
// bytes up to that non-digit (each would need eleven digits across it), so the
// scan resumes past it. Only a "1" followed by ten digits asks whether its
// second digit is allowed: the prefix set costs nothing on the short digit
// runs (dates, prices, ids) that make up most candidates.
std::vector<std::string_view> findMobileNumbers(std::string_view text, NumberPrefixes prefixes) {
  std::array<bool, 256> allowedSecond{};
  for (char digit = '3'; digit <= '9'; ++digit) {
    allowedSecond[static_cast<unsigned char>(digit)] = prefixes.allowsSecondDigit(digit);
  }

  std::vector<std::string_view> found;
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const char* cursor = begin;
  while (static_cast<std::size_t>(end - cursor) >= kNumberLength) {
    // Only a "1" with room for ten more bytes can start a number.
    const auto* one = static_cast<const char*>(
        std::memchr(cursor, '1', static_cast<std::size_t>(end - cursor) - (kNumberLength - 1)));
    if (one == nullptr) break;
    // The offset of the first non-digit among bytes 1 to 10, or 11 when there is none.
    const std::uint64_t marks = nonDigitBytes(one + 1);  // bytes 1 to 8
    const std::size_t nonDigit =
        marks != 0 ? 1 + firstMarkedByte(marks) : 3 + firstMarkedByte(nonDigitBytes(one + 3));  // bytes 3 to 10
    if (nonDigit < kNumberLength) {
      cursor = one + nonDigit + 1;
    } else if (allowedSecond[static_cast<unsigned char>(one[1])]) {
      found.emplace_back(one, kNumberLength);
      cursor = one + kNumberLength;  // no overlap: resume after the match
    } else {
      cursor = one + 1;
    }
  }
  return found;
}

}  // namespace zorvek
