#include "harvest/number_pattern.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "harvest/digit_run.h"

namespace zorvek {

namespace {
constexpr std::size_t kNumberLength = 11;
}  // namespace

#if defined(__SSE2__)
namespace {

// The ASCII digits among 16 bytes, as bits: "0" to "9" move to the bottom
// of the signed range, and only they then compare below -118.
std::uint64_t digitsOf16(const char* bytes) {
  const __m128i moved = _mm_add_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)), _mm_set1_epi8(0x50));
  return static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmplt_epi8(moved, _mm_set1_epi8(-118))));
}

// The "1"s in the 64 bytes from `block`, as bits.
std::uint64_t onesOf64(const char* block) {
  const __m128i one = _mm_set1_epi8('1');
  std::uint64_t mask = 0;
  for (int i = 0; i < 4; ++i) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i));
    mask |= static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, one))))
            << (16 * i);
  }
  return mask;
}

// The candidates in the 64 bytes from `block`, as bits (bit i: byte i): a
// "1" (among `ones`) that begins eleven ASCII digits. Reads 80 bytes from `block`.
std::uint64_t numberStartsIn64(const char* block, std::uint64_t ones) {
  std::uint64_t digits = 0;
  for (int i = 0; i < 4; ++i) digits |= digitsOf16(block + 16 * i) << (16 * i);
  const std::uint64_t after = digitsOf16(block + 64);
  // Bit i of runN: bytes i to i + N - 1 are all digits.
  using Bits = unsigned __int128;
  const Bits run1 = static_cast<Bits>(digits) | (static_cast<Bits>(after) << 64);
  const Bits run2 = run1 & (run1 >> 1);
  const Bits run4 = run2 & (run2 >> 2);
  const Bits run8 = run4 & (run4 >> 4);
  const Bits run11 = run8 & (run8 >> 3);
  return ones & static_cast<std::uint64_t>(run11);
}

}  // namespace
#endif

// A hand-written scan, equal in its matches to prefixes.regexPattern() under a
// Perl-syntax engine: leftmost matches, none overlapping. Sixty-four bytes at
// a time, a block without a "1" costs one pass of compares; in one with some,
// the places where a "1" begins eleven digits are found together, and only
// those ask whether their second digit is allowed. The short digit runs
// (dates, prices, ids) that make up most candidates cost nothing more. The
// last bytes, and machines without SSE2, go through a byte scan: memchr finds
// each candidate "1", the ten bytes after it are checked eight at a time, and
// a candidate that meets a non-digit at offset p <= 10 fails together with
// every candidate up to that non-digit.
void forEachMobileNumber(std::string_view text, NumberPrefixes prefixes, const std::function<void(std::size_t)>& found) {
  std::array<bool, 256> allowedSecond{};
  for (char digit = '3'; digit <= '9'; ++digit) {
    allowedSecond[static_cast<unsigned char>(digit)] = prefixes.allowsSecondDigit(digit);
  }

  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const char* cursor = begin;  // no match may start before it
#if defined(__SSE2__)
  constexpr std::size_t kBlock = 64;
  const char* block = begin;
  for (; static_cast<std::size_t>(end - block) >= kBlock + 16; block += kBlock) {
    const std::uint64_t ones = onesOf64(block);
    if (ones == 0) continue;
    std::uint64_t starts = numberStartsIn64(block, ones);
    while (starts != 0) {
      const char* one = block + std::countr_zero(starts);
      starts &= starts - 1;
      if (one < cursor || !allowedSecond[static_cast<unsigned char>(one[1])]) continue;
      found(static_cast<std::size_t>(one - begin));
      cursor = one + kNumberLength;  // no overlap: resume after the match
    }
  }
  if (block > cursor) cursor = block;
#endif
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
