// Which two-digit prefixes the number scan takes for mobile numbers: "1" and a
// second digit from 3 to 9. The default is 13, 14, 15 and 18.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zorvek {

namespace prefix_bits {
// Bit d stands for the prefix "1d".
constexpr std::uint16_t of(int secondDigit) { return static_cast<std::uint16_t>(1u << secondDigit); }
inline constexpr std::uint16_t kDefault = of(3) | of(4) | of(5) | of(8);
inline constexpr std::uint16_t kAllowable = of(3) | of(4) | of(5) | of(6) | of(7) | of(8) | of(9);
}  // namespace prefix_bits

class NumberPrefixes {
 public:
  // 13, 14, 15 and 18.
  constexpr NumberPrefixes() = default;
  // Every prefix that may be allowed: 13 to 19.
  static constexpr NumberPrefixes all() { return NumberPrefixes(prefix_bits::kAllowable); }

  // True when "1" followed by `c` begins an allowed prefix.
  bool allowsSecondDigit(char c) const {
    const unsigned digit = static_cast<unsigned char>(c) - static_cast<unsigned>('0');
    return digit < 10 && ((secondDigits_ >> digit) & 1u) != 0;
  }

  // "13,14,15,18": the prefixes in rising order.
  std::string toList() const;
  // The same matches as a Perl-syntax regular expression: "(1[3458][0-9]{9})".
  std::string regexPattern() const;

  bool operator==(const NumberPrefixes&) const = default;

  // Parses a comma list of prefixes from 13 to 19 ("13, 17,19"); blanks around
  // each prefix are ignored and a prefix may repeat. An empty list, an empty
  // item or anything but such a prefix is refused: nullopt, with `error` saying why.
  static std::optional<NumberPrefixes> parse(std::string_view list, std::string& error);

 private:
  constexpr explicit NumberPrefixes(std::uint16_t secondDigits) : secondDigits_(secondDigits) {}

  std::uint16_t secondDigits_ = prefix_bits::kDefault;
};

}  // namespace zorvek
