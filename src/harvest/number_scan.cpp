#include "harvest/number_scan.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "harvest/digit_run.h"
#include "harvest/number_pattern.h"

namespace zorvek {

namespace {

using Byte = unsigned char;

constexpr std::size_t kDigits = 11;
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// A character of the forms in its three spellings: ASCII, and the full-width
// character in code page 936 and in UTF-8 (nullptr: it has none).
struct Glyph {
  char ascii;
  const char* gbk;
  const char* utf8;
};

constexpr Glyph kBlank{' ', "\xA1\xA1", "\xE3\x80\x80"};
constexpr Glyph kHyphen{'-', "\xA3\xAD", "\xEF\xBC\x8D"};
constexpr Glyph kDot{'.', nullptr, nullptr};
constexpr Glyph kPlus{'+', "\xA3\xAB", "\xEF\xBC\x8B"};
constexpr Glyph kOpen{'(', "\xA3\xA8", "\xEF\xBC\x88"};
constexpr Glyph kClose{')', "\xA3\xA9", "\xEF\xBC\x89"};

// The part of a form from its first digit on: eleven digits in a row, or
// 3-4-4 with one separator twice.
struct Body {
  std::size_t end = 0;
  bool grouped = false;
  char digits[kDigits] = {};
};

// True when `pos` starts a character of code page 936 text: read from the
// last byte below 0x40 before it, which is always a character of its own, or
// from the first byte, which starts a character unless `alignedStart` says
// it ends one begun before. (Read from the page's start, the characters reach
// the byte after every byte below 0x40, so the walk restarted there is the
// same walk.)
bool gbkCharacterStart(const Byte* b, std::size_t pos, bool alignedStart = true) {
  std::size_t k = pos;
  while (k > 0 && b[k - 1] >= 0x40) --k;
  if (k == 0 && !alignedStart) {
    if (pos == 0) return false;
    k = 1;
  }
  while (k < pos) k += b[k] >= 0x81 ? 2 : 1;
  return k == pos;
}

// Full-width characters are two bytes in code page 936 and three in UTF-8.
// In code page 936 a byte below 0x40 is never the second byte of a
// character, and every full-width character the forms use ends with a byte
// of 0x80 or more; so from a character start, the characters of a form can
// be read forwards and backwards without losing step. Only a form that
// starts with a double-byte character needs its start checked against the
// text before it.
class Scan {
 public:
  Scan(std::string_view text, const NumberRules& rules, PageEncoding encoding, bool alignedStart = true)
      : alignedStart_(alignedStart),
        text_(text.data()),
        b_(reinterpret_cast<const Byte*>(text.data())),
        n_(text.size()),
        rules_(rules),
        gbk_(encoding == PageEncoding::Gbk),
        wide_(encoding == PageEncoding::Gbk ? 2 : encoding == PageEncoding::Utf8 ? 3 : 0),
        wideDigits_(wide_ != 0 && rules.forms.has(NumberForm::Fullwidth)),
        international_(rules.forms.has(NumberForm::International)),
        plainBody_(rules.forms.has(NumberForm::Plain) || international_),
        groupedBody_(rules.forms.has(NumberForm::Grouped) || international_) {}

  // The numbers whose "1" lies in [from, limit); `resume` gets where the
  // scan stopped deciding.
  std::vector<FoundNumber> run(std::size_t from = 0, std::size_t limit = kNone, std::size_t lastEnd = 0,
                               std::size_t* resume = nullptr) {
    std::vector<FoundNumber> found;
    std::size_t pos = from;
    // The next candidate of each kind, searched again once passed.
    std::size_t nextAscii = findAsciiOne(pos), nextWide = wideDigits_ ? findWideOne(pos) : kNone;
    while (true) {
      if (nextAscii != kNone && nextAscii < pos) nextAscii = findAsciiOne(pos);
      if (nextWide != kNone && nextWide < pos) nextWide = findWideOne(pos);
      const std::size_t anchor = std::min(nextAscii, nextWide);
      if (anchor == kNone || anchor >= limit) break;
      const std::size_t width = anchor == nextAscii ? 1 : wide_;
      // Most ASCII candidates end in a short digit run: passed over whole.
      const std::size_t run = width == 1 ? digit_run::firstNonDigitWithinEleven(text_ + anchor) : 0;
      if (width == 1 && !mayStartABody(anchor, run)) {
        pos = resumeAfterAscii(anchor, run);
      } else if (std::optional<FoundNumber> number = formAt(anchor, width, lastEnd)) {
        pos = lastEnd = number->end;
        found.push_back(*number);
      } else {
        pos = anchor + (width == 1 ? 1 : width);
      }
    }
    if (resume) *resume = std::max(pos, limit == kNone ? n_ : limit);
    return found;
  }

 private:
  // ---- characters ----

  bool asciiDigitAt(std::size_t i) const { return i < n_ && static_cast<Byte>(b_[i] - '0') < 10; }

  // The digit of `width` bytes (1: ASCII, else full-width) at `i`, or -1.
  int digitAt(std::size_t i, std::size_t width) const {
    if (i + width > n_) return -1;
    if (width == 1) return asciiDigitAt(i) ? b_[i] - '0' : -1;
    if (gbk_) return b_[i] == 0xA3 && b_[i + 1] >= 0xB0 && b_[i + 1] <= 0xB9 ? b_[i + 1] - 0xB0 : -1;
    return b_[i] == 0xEF && b_[i + 1] == 0xBC && b_[i + 2] >= 0x90 && b_[i + 2] <= 0x99 ? b_[i + 2] - 0x90 : -1;
  }
  // The digit of `width` bytes that ends where a character starts at `end`, or -1.
  int digitBefore(std::size_t end, std::size_t width) const { return end >= width ? digitAt(end - width, width) : -1; }

  bool anyDigitAt(std::size_t i) const { return asciiDigitAt(i) || (wide_ != 0 && digitAt(i, wide_) >= 0); }
  bool anyDigitBefore(std::size_t end) const {
    return digitBefore(end, 1) >= 0 || (wide_ != 0 && digitBefore(end, wide_) >= 0);
  }

  const char* wideSpelling(const Glyph& glyph) const { return wide_ == 0 ? nullptr : gbk_ ? glyph.gbk : glyph.utf8; }

  // The length of `glyph` at `i` (0: not there).
  std::size_t glyphAt(std::size_t i, const Glyph& glyph) const {
    if (i < n_ && b_[i] == static_cast<Byte>(glyph.ascii)) return 1;
    const char* wide = wideSpelling(glyph);
    return wide && i + wide_ <= n_ && std::memcmp(b_ + i, wide, wide_) == 0 ? wide_ : 0;
  }
  // The length of `glyph` ending at `end` (0: not there).
  std::size_t glyphBefore(std::size_t end, const Glyph& glyph) const {
    if (end >= 1 && b_[end - 1] == static_cast<Byte>(glyph.ascii)) return 1;
    const char* wide = wideSpelling(glyph);
    return wide && end >= wide_ && std::memcmp(b_ + end - wide_, wide, wide_) == 0 ? wide_ : 0;
  }

  // ---- anchors: the "1" that every number starts with ----

  std::size_t findAsciiOne(std::size_t from) const {
    if (from + kDigits > n_) return kNone;
    const void* one = std::memchr(b_ + from, '1', n_ - from - (kDigits - 1));
    return one ? static_cast<std::size_t>(static_cast<const Byte*>(one) - b_) : kNone;
  }

  std::size_t findWideOne(std::size_t from) const {
    const Byte lead = gbk_ ? 0xA3 : 0xEF;
    while (from + kDigits * wide_ <= n_) {
      const void* hit = std::memchr(b_ + from, lead, n_ - from - (kDigits * wide_ - 1));
      if (!hit) return kNone;
      const std::size_t at = static_cast<std::size_t>(static_cast<const Byte*>(hit) - b_);
      if (digitAt(at, wide_) == 1) return at;
      from = at + 1;
    }
    return kNone;
  }

  // An ASCII "1" followed by `run` digits in a row (11: ten or more) may
  // start eleven digits, or three before a separator; with whole numbers and
  // no country code, not after a digit.
  bool mayStartABody(std::size_t anchor, std::size_t run) const {
    if (rules_.wholeNumbers && !international_ && anyDigitBefore(anchor)) return false;
    return (run >= kDigits && plainBody_) || (run == 3 && groupedBody_);
  }

  // After an ASCII "1" that starts no number: where the next "1" that might
  // can be. A later "1" of the same run has a shorter run: when the run has
  // fewer than eleven digits, only its last three can still start a group.
  // With whole numbers and no country code, no "1" inside the run counts.
  std::size_t resumeAfterAscii(std::size_t anchor, std::size_t run) const {
    if (rules_.wholeNumbers && !international_) return anchor + run;
    if (run >= kDigits) return anchor + 1;
    if (!groupedBody_ || run < 3) return anchor + run;
    return std::max(anchor + 1, anchor + run - 3);
  }

  // ---- forms ----

  // A separator of the grouped form at `i`: its length, 0 when none.
  std::size_t separatorAt(std::size_t i) const {
    for (const Glyph* glyph : {&kBlank, &kHyphen, &kDot}) {
      if (std::size_t length = glyphAt(i, *glyph)) return length;
    }
    return 0;
  }

  bool readDigits(std::size_t& i, std::size_t width, char* out, std::size_t count) const {
    for (std::size_t k = 0; k < count; ++k, i += width) {
      const int digit = digitAt(i, width);
      if (digit < 0) return false;
      out[k] = static_cast<char>('0' + digit);
    }
    return true;
  }

  // The number written from `anchor` on in digits of `width` bytes.
  std::optional<Body> bodyAt(std::size_t anchor, std::size_t width) const {
    Body body;
    body.digits[0] = '1';
    std::size_t i = anchor + width;
    if (!readDigits(i, width, body.digits + 1, 2) || !rules_.prefixes.allowsSecondDigit(body.digits[1])) {
      return std::nullopt;
    }
    std::size_t separator = 0;
    if (digitAt(i, width) < 0) {
      if (!groupedBody_ || (separator = separatorAt(i)) == 0) return std::nullopt;
      i += separator;
    } else if (!plainBody_) {
      return std::nullopt;
    }
    const std::size_t firstSeparator = i - separator;
    if (!readDigits(i, width, body.digits + 3, 4)) return std::nullopt;
    if (separator != 0) {
      if (i + separator > n_ || std::memcmp(b_ + i, b_ + firstSeparator, separator) != 0) return std::nullopt;
      i += separator;
    }
    if (!readDigits(i, width, body.digits + 7, 4)) return std::nullopt;
    body.end = i;
    body.grouped = separator != 0;
    return body;
  }

  // Where "+86", "0086" or "86" (perhaps in parentheses, perhaps followed by
  // a blank or a hyphen) starts before the number at `anchor`; kNone when
  // there is none after `lowest`, the end of the previous number.
  std::size_t countryCodeBefore(std::size_t anchor, std::size_t width, std::size_t lowest) const {
    std::size_t p = anchor;
    std::size_t separator = glyphBefore(p, kBlank);
    if (separator == 0) separator = glyphBefore(p, kHyphen);
    p -= separator;
    const std::size_t close = glyphBefore(p, kClose);
    p -= close;
    if (p < 2 * width || digitBefore(p, width) != 6 || digitBefore(p - width, width) != 8) return kNone;
    p -= 2 * width;
    if (p < lowest) return kNone;
    std::size_t start = p;
    if (p >= 2 * width && digitBefore(p, width) == 0 && digitBefore(p - width, width) == 0) {
      start = p - 2 * width;
    } else if (const std::size_t plus = glyphBefore(p, kPlus)) {
      start = p - plus;
    }
    if (start < lowest) start = p;  // the longer code would reach into the previous number
    if (close != 0) {
      const std::size_t open = glyphBefore(start, kOpen);
      if (open == 0 || start - open < lowest) return kNone;
      start -= open;
    }
    return start;
  }

  bool standsAlone(std::size_t begin, std::size_t end) const { return !anyDigitBefore(begin) && !anyDigitAt(end); }

  bool startsACharacter(std::size_t pos) const {
    return !gbk_ || b_[pos] < 0x80 || gbkCharacterStart(b_, pos, alignedStart_);
  }

  std::optional<FoundNumber> formAt(std::size_t anchor, std::size_t width, std::size_t lastEnd) const {
    // A digit right before the "1" can only be the end of a country code.
    if (width != 1 && rules_.wholeNumbers && !international_ && anyDigitBefore(anchor)) return std::nullopt;
    const std::optional<Body> body = bodyAt(anchor, width);
    if (!body) return std::nullopt;
    const bool bareAllowed = rules_.forms.has(body->grouped ? NumberForm::Grouped : NumberForm::Plain);
    const std::size_t starts[2] = {international_ ? countryCodeBefore(anchor, width, lastEnd) : kNone,
                                   bareAllowed ? anchor : kNone};
    for (std::size_t begin : starts) {
      if (begin == kNone) continue;
      if (rules_.wholeNumbers && !standsAlone(begin, body->end)) continue;
      if (!startsACharacter(begin)) continue;
      FoundNumber number{{}, begin, body->end};
      std::memcpy(number.digits.data(), body->digits, kDigits);
      return number;
    }
    return std::nullopt;
  }

  bool alignedStart_;
  const char* text_;
  const Byte* b_;  // the same bytes, unsigned
  std::size_t n_;
  NumberRules rules_;
  bool gbk_;
  std::size_t wide_;  // bytes of a full-width character; 0 when the encoding is not known
  bool wideDigits_;
  bool international_;
  bool plainBody_;    // eleven digits in a row may follow the "1"
  bool groupedBody_;  // 3-4-4 may follow the "1"
};

}  // namespace

bool fullWidthCouldMatter(std::string_view text) {
  const auto* b = reinterpret_cast<const Byte*>(text.data());
  const std::size_t n = text.size();
  const auto asciiDigit = [&](std::size_t at) { return at < n && static_cast<Byte>(b[at] - '0') < 10; };
  // A full-width character of `length` bytes at `at`, by its last byte in the
  // A3 row of code page 936 (A3 B0 is "０"); "　" is A1 A1 / E3 80 80.
  const auto matters = [&](std::size_t at, std::size_t length, Byte row, bool blank) {
    // A digit: in code page 936 only where a character starts, not in the
    // bytes of two neighbours ("。北" is A1 A3 B1 B1).
    if (row >= 0xB0 && row <= 0xB9) return length == 3 || gbkCharacterStart(b, at);
    // A separator or "）" after a digit; "（" or "＋" before a country code.
    if (blank || row == 0xAD || row == 0xA9) return at > 0 && asciiDigit(at - 1);
    if (row == 0xA8 || row == 0xAB) return asciiDigit(at + length) || (at + length < n && b[at + length] == '+');
    return false;
  };
  for (const Byte lead : {Byte{0xA3}, Byte{0xEF}, Byte{0xA1}, Byte{0xE3}}) {
    for (std::size_t at = 0; at + 1 < n; ++at) {
      const void* hit = std::memchr(b + at, lead, n - at - 1);
      if (!hit) break;
      at = static_cast<std::size_t>(static_cast<const Byte*>(hit) - b);
      const Byte second = b[at + 1], third = at + 2 < n ? b[at + 2] : 0;
      bool found = false;
      if (lead == 0xA3) found = matters(at, 2, second, false);
      if (lead == 0xA1) found = second == 0xA1 && matters(at, 2, 0, true);
      // UTF-8 EF BC 80..BF is U+FF00..FF3F, the A3 row's A0..DF.
      if (lead == 0xEF) found = second == 0xBC && third >= 0x80 && third <= 0xBF && matters(at, 3, third + 0x20, false);
      if (lead == 0xE3) found = second == 0x80 && third == 0x80 && matters(at, 3, 0, true);
      if (found) return true;
    }
  }
  return false;
}

std::vector<FoundNumber> findNumbers(std::string_view text, const NumberRules& rules, PageEncoding encoding) {
  if (rules.plainScan()) {
    std::vector<FoundNumber> found;
    forEachMobileNumber(text, rules.prefixes, [&](std::size_t at) {
      FoundNumber& number = found.emplace_back();
      std::memcpy(number.digits.data(), text.data() + at, kDigits);
      number.begin = at;
      number.end = at + kDigits;
    });
    return found;
  }
  return Scan(text, rules, encoding).run();
}

WindowScanResult findNumbersInWindow(std::string_view text, const NumberRules& rules, PageEncoding encoding,
                                     const ScanWindow& window) {
  WindowScanResult result;
  const std::size_t limit = std::min(window.limit, text.size());
  if (!rules.plainScan()) {
    result.found = Scan(text, rules, encoding, window.alignedStart)
                       .run(window.from, window.limit == std::string_view::npos ? kNone : limit, window.lastEnd,
                            &result.resume);
    return result;
  }
  // The plain scan decides at each "1" by the ten bytes after it alone.
  result.resume = std::max(window.from, limit);
  forEachMobileNumber(text.substr(window.from), rules.prefixes, [&](std::size_t at) {
    at += window.from;
    if (at >= limit) return;
    FoundNumber& number = result.found.emplace_back();
    std::memcpy(number.digits.data(), text.data() + at, kDigits);
    number.begin = at;
    number.end = at + kDigits;
    result.resume = std::max(result.resume, number.end);
  });
  return result;
}

}  // namespace zorvek
