// The number scan over one page's text with every setting that shapes it:
// the prefixes, the forms a number may be written in, and whether a number
// must stand alone (no digit directly before or after it).
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "harvest/number_forms.h"
#include "harvest/number_prefixes.h"
#include "net/page_encoding.h"

namespace zorvek {

struct NumberRules {
  NumberPrefixes prefixes;
  NumberForms forms;
  bool wholeNumbers = false;

  // The rules of the plain byte scan, which needs no encoding.
  bool plainScan() const { return forms.plainOnly() && !wholeNumbers; }
  // Full-width digits (in a form, or next to a whole number) are read in the page's encoding.
  bool needsEncoding() const { return !plainScan(); }
};

// One number found: its eleven ASCII digits and the bytes of the text it was
// written in (a grouped or international form spans more than eleven). Plain
// bytes, so that a page's many numbers cost no allocation each.
struct FoundNumber {
  std::array<char, 11> digits{};
  std::size_t begin = 0;
  std::size_t end = 0;

  std::string_view number() const { return {digits.data(), digits.size()}; }
};

// Every number in `text`, left to right, none overlapping another.
//
// The plain form is found byte by byte, whatever the encoding: eleven ASCII
// digits starting with an allowed prefix, also inside a longer digit run
// unless whole numbers are asked for. Full-width digits and separators are
// read in the page's encoding only (code page 936 or UTF-8); in a page of
// another or an unknown encoding, a form that needs them finds nothing. The
// digits of one number, its country code included, are all ASCII or all
// full-width. Each number tells its byte range, for a caller that scans a
// page in pieces.
// False when reading `text` in any encoding gives findNumbers the same
// numbers: it holds no full-width digit (code page 936 or UTF-8), and no
// full-width hyphen, blank or closing parenthesis right after an ASCII digit.
// Finding the encoding can then be skipped.
bool fullWidthCouldMatter(std::string_view text);

std::vector<FoundNumber> findNumbers(std::string_view text, const NumberRules& rules,
                                     PageEncoding encoding = PageEncoding::Unknown);

// A piece of a page scanned in order, for a page read as it arrives. `text`
// holds the page's bytes from some point on; ranges are offsets in `text`.
struct ScanWindow {
  std::size_t from = 0;  // numbers starting before this were settled earlier
  // Numbers starting here or later are left for a later window, which will
  // see the bytes after `text`; npos: `text` reaches the page's end.
  std::size_t limit = std::string_view::npos;
  std::size_t lastEnd = 0;   // where the last number found ended, 0 when not in `text`
  bool alignedStart = true;  // the first byte starts a character of code page 936 text
};

struct WindowScanResult {
  std::vector<FoundNumber> found;
  std::size_t resume = 0;  // where the next window's `from` lies: everything before it is settled
};

// The numbers findNumbers would find over the whole page that start in
// [from, limit). A window must reach kScanLookBehind bytes before `from`
// (or the page's start) and kScanLookAhead bytes past `limit`.
WindowScanResult findNumbersInWindow(std::string_view text, const NumberRules& rules, PageEncoding encoding,
                                     const ScanWindow& window);

// How far the scan looks back from where a number's first "1" may be (a
// country code in parentheses in full-width UTF-8 with a digit before it),
// and forward from it (a grouped full-width number in UTF-8 and the digit
// after it). The plain scan looks back not at all and ahead ten bytes.
inline constexpr std::size_t kScanLookBehind = 32;
inline constexpr std::size_t kScanLookAhead = 48;
inline constexpr std::size_t kPlainLookAhead = 10;

}  // namespace zorvek
