// Full-width digits for the number-form tests.
#pragma once

#include <string>
#include <string_view>

namespace zorvek::test {

// The digits of `ascii` as full-width characters (UTF-8 or code page 936); other bytes stay.
inline std::string fullWidthDigits(std::string_view ascii, bool utf8) {
  std::string out;
  for (char c : ascii) {
    if (c < '0' || c > '9') {
      out += c;
    } else if (utf8) {
      out += std::string("\xEF\xBC") + static_cast<char>(0x90 + (c - '0'));
    } else {
      out += std::string("\xA3") + static_cast<char>(0xB0 + (c - '0'));
    }
  }
  return out;
}

}  // namespace zorvek::test
