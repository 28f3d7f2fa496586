// How far a run of ASCII digits goes, eight bytes at a time: the number scans'
// way past the short digit runs (dates, prices, ids) that most candidates are.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zorvek::digit_run {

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

// The offset of the first non-digit among bytes 1 to 10 after `start`, or 11
// when all ten are digits. Bytes start[1] to start[10] must be readable.
inline std::size_t firstNonDigitWithinEleven(const char* start) {
  const std::uint64_t marks = nonDigitBytes(start + 1);  // bytes 1 to 8
  return marks != 0 ? 1 + firstMarkedByte(marks) : 3 + firstMarkedByte(nonDigitBytes(start + 3));  // bytes 3 to 10
}

}  // namespace zorvek::digit_run
