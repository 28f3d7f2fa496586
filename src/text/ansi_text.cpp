#include "text/ansi_text.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>

namespace zorvek::text {

namespace {

using Byte = unsigned char;

const Byte* bytes(std::string_view s) { return reinterpret_cast<const Byte*>(s.data()); }

// Whether `pos` starts a character, given that `known` (<= pos) does.
//
// A byte below 0x80 always ends a character (a single-byte one or a trail
// byte), so only the run of high bytes right before `pos` decides: `pos` is a
// boundary exactly when that run has an even length. The run is never
// followed back past `known`, which keeps repeated checks linear.
bool isBoundary(const Byte* s, std::size_t known, std::size_t pos) {
  std::size_t run = 0;
  while (pos - run > known && s[pos - run - 1] >= 0x80) ++run;
  return run % 2 == 0;
}

// First match of `needle` (non-empty) at or after `from`, starting on a
// character boundary; `known` is a boundary at or before `from`. Candidates
// come from the library's memchr-driven search, then are checked for their
// place. Advances `known` so later checks stay short.
std::size_t findOnBoundary(std::string_view text, std::string_view needle, std::size_t from,
                           std::size_t& known) {
  const Byte* s = bytes(text);
  while (true) {
    const std::size_t pos = text.find(needle, from);
    if (pos == std::string_view::npos) return pos;
    if (isBoundary(s, known, pos)) {
      known = pos;
      return pos;
    }
    // `pos` is the second byte of a character, so the next byte starts one.
    known = pos + 1;
    from = pos + 1;
  }
}

// SWAR helpers over 8 bytes at a time, for the all-ASCII and all-high fast paths.
constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

std::uint64_t load8(const Byte* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

// High bit set in each byte of `w` equal to `b` (exact for any input).
std::uint64_t bytesEqual(std::uint64_t w, Byte b) {
  const std::uint64_t x = w ^ (kOnes * b);
  return ~(((x & ~kHighs) + ~kHighs) | x) & kHighs;
}

// Full-width forms typed into boxes count as their ASCII forms: A3 A1..A3 FE
// are "!".."~" and A1 A1 is the blank. Other characters are copied unchanged.
std::string mapFullWidth(std::string_view box) {
  std::string out;
  out.reserve(box.size());
  const Byte* s = bytes(box);
  const std::size_t n = box.size();
  for (std::size_t i = 0; i < n;) {
    const Byte c = s[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    if (i + 1 < n) {
      const Byte t = s[i + 1];
      if (c == 0xA3 && t >= 0xA1 && t <= 0xFE) {
        out.push_back(static_cast<char>(t - 0x80));
      } else if (c == 0xA1 && t == 0xA1) {
        out.push_back(' ');
      } else {
        out.push_back(static_cast<char>(c));
        out.push_back(static_cast<char>(t));
      }
      i += 2;
    } else {
      out.push_back(static_cast<char>(c));
      ++i;
    }
  }
  return out;
}

// The leading blanks a C number reader skips.
bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string_view untilZero(std::string_view bytes) {
  const void* zero = std::memchr(bytes.data(), 0, bytes.size());
  if (zero == nullptr) return bytes;
  return bytes.substr(0, static_cast<const char*>(zero) - bytes.data());
}

std::size_t findFrom(std::string_view text, std::string_view needle, std::size_t from) {
  if (from > text.size()) return std::string_view::npos;
  if (needle.empty()) return from;
  std::size_t known = from;
  return findOnBoundary(text, needle, from, known);
}

long long find(std::string_view text, std::string_view needle) {
  if (text.empty()) return -1;
  const std::size_t pos = findFrom(text, needle, 0);
  return pos == std::string_view::npos ? -1 : static_cast<long long>(pos) + 1;
}

bool contains(std::string_view text, std::string_view needle) { return find(text, needle) != -1; }

std::vector<std::string> split(std::string_view text, std::string_view separator) {
  std::vector<std::string> pieces;
  if (text.empty()) return pieces;
  // An empty separator cannot cut anything: the text stays one piece.
  if (separator.empty()) {
    pieces.emplace_back(text);
    return pieces;
  }
  std::size_t start = 0;
  std::size_t known = 0;
  while (true) {
    const std::size_t pos = findOnBoundary(text, separator, start, known);
    if (pos == std::string_view::npos) break;
    pieces.emplace_back(text.substr(start, pos - start));
    start = pos + separator.size();
  }
  // The piece after the last separator counts only when it is not empty.
  if (start < text.size()) pieces.emplace_back(text.substr(start));
  return pieces;
}

std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  if (from.empty()) return std::string(text);
  std::size_t start = 0;
  std::size_t known = 0;
  std::size_t pos = findOnBoundary(text, from, 0, known);
  if (pos == std::string_view::npos) return std::string(text);
  out.reserve(text.size() + (to.size() > from.size() ? text.size() / 8 : 0));
  while (pos != std::string_view::npos) {
    out.append(text.data() + start, pos - start);
    out.append(to);
    start = pos + from.size();
    pos = findOnBoundary(text, from, start, known);
  }
  out.append(text.data() + start, text.size() - start);
  return out;
}

std::string lowerAscii(std::string_view text) {
  std::string out(text);
  Byte* s = reinterpret_cast<Byte*>(out.data());
  const std::size_t n = out.size();
  std::size_t i = 0;
  while (i < n) {
    if (i + 8 <= n) {
      const std::uint64_t w = load8(s + i);
      if ((w & kHighs) == 0) {
        // Eight ASCII bytes: set bit 5 of every byte in 'A'..'Z' at once.
        // With every byte below 0x80 the additions cannot carry across bytes.
        const std::uint64_t atLeastA = w + kOnes * (0x80 - 'A');
        const std::uint64_t pastZ = w + kOnes * (0x80 - 'Z' - 1);
        const std::uint64_t capitals = atLeastA & ~pastZ & kHighs;
        if (capitals != 0) {
          const std::uint64_t lowered = w | (capitals >> 2);
          std::memcpy(s + i, &lowered, 8);
        }
        i += 8;
        continue;
      }
      if ((w & kHighs) == kHighs) {
        // Eight high bytes from a boundary are four whole characters.
        i += 8;
        continue;
      }
    }
    const Byte c = s[i];
    if (c >= 0x80) {
      i += 2;
    } else {
      if (c >= 'A' && c <= 'Z') s[i] = static_cast<Byte>(c | 0x20);
      ++i;
    }
  }
  return out;
}

std::string removeBlanks(std::string_view text) {
  std::string out;
  out.resize(text.size());
  const Byte* s = bytes(text);
  Byte* o = reinterpret_cast<Byte*>(out.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  std::size_t k = 0;
  while (i < n) {
    if (i + 8 <= n) {
      const std::uint64_t w = load8(s + i);
      const std::uint64_t highs = w & kHighs;
      // Eight ASCII bytes without a blank, or four whole double-byte
      // characters none of which has an A1 byte: copy them as they are.
      if ((highs == 0 && bytesEqual(w, ' ') == 0) ||
          (highs == kHighs && bytesEqual(w, 0xA1) == 0)) {
        std::memcpy(o + k, &w, 8);
        i += 8;
        k += 8;
        continue;
      }
    }
    const Byte c = s[i];
    if (c >= 0x80) {
      if (i + 1 < n) {
        if (!(c == 0xA1 && s[i + 1] == 0xA1)) {
          o[k++] = c;
          o[k++] = s[i + 1];
        }
        i += 2;
      } else {
        o[k++] = c;
        ++i;
      }
    } else {
      if (c != ' ') o[k++] = c;
      ++i;
    }
  }
  out.resize(k);
  return out;
}

double readNumber(std::string_view box) {
  const std::string mapped = mapFullWidth(box);
  const char* p = mapped.data();
  const char* end = p + mapped.size();
  while (p < end && isSpace(*p)) ++p;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) {
    negative = *p == '-';
    ++p;
  }
  // The longest leading decimal number: digits, an optional point with
  // digits, at least one digit in all, then an exponent only when complete.
  const char* numberStart = p;
  std::size_t digits = 0;
  long long leadingPlaces = 0;  // digits before the point, less leading zeros
  bool seenNonZero = false;
  long long zerosAfterPoint = 0;  // zeros after the point before the first other digit
  while (p < end && isDigit(*p)) {
    if (*p != '0') seenNonZero = true;
    if (seenNonZero) ++leadingPlaces;
    ++digits;
    ++p;
  }
  if (p < end && *p == '.') {
    ++p;
    while (p < end && isDigit(*p)) {
      if (*p != '0') seenNonZero = true;
      if (!seenNonZero) ++zerosAfterPoint;
      ++digits;
      ++p;
    }
  }
  if (digits == 0) return 0.0;
  long long exponent = 0;
  if (p < end && (*p == 'e' || *p == 'E')) {
    const char* q = p + 1;
    bool expNegative = false;
    if (q < end && (*q == '+' || *q == '-')) {
      expNegative = *q == '-';
      ++q;
    }
    if (q < end && isDigit(*q)) {
      while (q < end && isDigit(*q)) {
        if (exponent < 100000) exponent = exponent * 10 + (*q - '0');
        ++q;
      }
      if (expNegative) exponent = -exponent;
      p = q;
    }
  }
  double value = 0.0;
  const auto result = std::from_chars(numberStart, p, value, std::chars_format::general);
  if (result.ec == std::errc::result_out_of_range) {
    // Too large or too small for a double: like strtod, infinity or zero.
    if (!seenNonZero) {
      value = 0.0;
    } else {
      const long long magnitude = exponent + (leadingPlaces > 0 ? leadingPlaces : -zerosAfterPoint);
      value = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    }
  } else if (result.ec != std::errc()) {
    return 0.0;
  }
  return negative ? -value : value;
}

long long readWholeNumber(std::string_view box) {
  const std::string mapped = mapFullWidth(box);
  const char* p = mapped.data();
  const char* end = p + mapped.size();
  while (p < end && isSpace(*p)) ++p;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) {
    negative = *p == '-';
    ++p;
  }
  // Accumulate toward the sign's side so that LLONG_MIN itself is reachable.
  long long value = 0;
  for (; p < end && isDigit(*p); ++p) {
    const int d = *p - '0';
    if (negative) {
      if (value < (LLONG_MIN + d) / 10) return LLONG_MIN;
      value = value * 10 - d;
    } else {
      if (value > (LLONG_MAX - d) / 10) return LLONG_MAX;
      value = value * 10 + d;
    }
  }
  return value;
}

int truncateToInt(double value) {
  if (std::isnan(value)) return 0;
  if (value >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (value <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<int>(value);  // conversion truncates toward zero
}

std::string decimal(long long value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

}  // namespace zorvek::text
