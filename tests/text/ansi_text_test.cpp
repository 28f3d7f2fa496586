// Text operations on code page 936 bytes. Most tables carry double-byte
// characters whose second byte looks like the ASCII being searched for:
//   "\x95\x5C" is one character whose trail byte is "\"
//   "\x81\x40" is one character whose trail byte is "@"
//   "\x81\x41" is one character whose trail byte is "A"
//   "\xB0\xA1" is one character whose trail byte is A1, the first byte of the
//              full-width blank "\xA1\xA1"
#include "text/ansi_text.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <random>
#include <ostream>
#include <string>
#include <vector>

namespace zorvek::text {
namespace {

using namespace std::string_literals;

// ---------------------------------------------------------------- find

struct FindCase {
  const char* name;
  std::string text;
  std::string needle;
  // Counted in bytes from 1, or -1 when there is no match.
  long long position;
};
// Named by its case in test listings rather than dumped as bytes.
void PrintTo(const FindCase& c, std::ostream* os) { *os << c.name; }

class FindTest : public ::testing::TestWithParam<FindCase> {};

// Checks contains() on the same cases, so the two can't disagree about what counts as a match, an
// empty needle included.
TEST_P(FindTest, GivesOneBasedPositionOfFirstMatchOnACharacterBoundary) {
  const FindCase& c = GetParam();
  EXPECT_EQ(find(c.text, c.needle), c.position);
  EXPECT_EQ(contains(c.text, c.needle), c.position != -1);
}

// Positions count bytes, not characters: in 95 5C 61 5C the first real backslash is the fourth
// byte, since the 5C at byte 2 belongs to the character before it. The runs of C1 test pairing
// from the start of the text. After "a", seven of them pair up as three characters, and the last
// C1 starts a new one at byte 8, where the needle matches. With six, all are paired, the last is a
// trail byte, and the same bytes are no match. An empty needle is found at 1, but not in an empty
// text.
INSTANTIATE_TEST_SUITE_P(
    Cases, FindTest,
    ::testing::Values(
        FindCase{"plain", "abcabc", "ca", 3}, FindCase{"first_of_several", "abcabc", "bc", 2},
        FindCase{"absent", "abc", "d", -1}, FindCase{"case_sensitive", "ABC", "b", -1},
        FindCase{"needle_longer_than_text", "ab", "abc", -1},
        FindCase{"empty_needle_in_text", "abc", "", 1}, FindCase{"empty_needle_in_empty", "", "", -1},
        FindCase{"needle_in_empty", "", "a", -1},
        FindCase{"backslash_trail_skipped", "\x95\x5C" "a\\", "\\", 4},
        FindCase{"backslash_only_as_trail", "x\x95\x5Cy", "\\", -1},
        FindCase{"at_sign_trail_skipped", "\x81\x40" "a@b", "@", 4},
        FindCase{"capital_trail_skipped", "\x81\x41" "BA", "A", 4},
        FindCase{"across_two_characters", "\xD6\xD0\xB9\xFA", "\xD0\xB9", -1},
        FindCase{"whole_character", "\xD6\xD0\xB9\xFA", "\xB9\xFA", 3},
        FindCase{"blank_after_trail_a1", "\xB0\xA1\xA1\xA1", "\xA1\xA1", 3},
        FindCase{"only_false_blank", "\xB0\xA1\xA1\xB0", "\xA1\xA1", -1},
        FindCase{"odd_run_of_high_bytes", "a\xC1\xC1\xC1\xC1\xC1\xC1\xC1" "x", "\xC1" "x", 8},
        FindCase{"even_run_of_high_bytes", "a\xC1\xC1\xC1\xC1\xC1\xC1" "x", "\xC1" "x", -1},
        FindCase{"lone_lead_byte_at_end", "ab\xD6", "\xD6", 3},
        FindCase{"with_zero_bytes", "a\0b"s, "b", 3}),
    [](const auto& info) { return std::string(info.param.name); });

// Unlike find(), offsets here count from 0 and a miss gives npos. The text is a, \, b, the
// character 95 5C, then \, so its real backslashes lie at 1 and 5.
TEST(FindFrom, StartsAtTheGivenBoundary) {
  const std::string text = "a\\b\x95\x5C\\";
  EXPECT_EQ(findFrom(text, "\\", 0), 1u);
  EXPECT_EQ(findFrom(text, "\\", 2), 5u);  // the trail byte at 4 is skipped
  // 6 is the length of the text: a start right at the end is allowed and finds nothing.
  EXPECT_EQ(findFrom(text, "\\", 6), std::string_view::npos);
  // An empty needle matches where the search starts.
  EXPECT_EQ(findFrom(text, "", 3), 3u);
  // A start past the end is a plain miss, not an error or an exception.
  EXPECT_EQ(findFrom(text, "a", 99), std::string_view::npos);
}

// ---------------------------------------------------------------- split

struct SplitCase {
  const char* name;
  std::string text;
  std::string separator;
  std::vector<std::string> pieces;
};
// Named by its case in test listings rather than dumped as bytes.
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class SplitTest : public ::testing::TestWithParam<SplitCase> {};

// The vectors are compared whole, so a missing or surplus empty piece fails as surely as a wrong
// cut.
TEST_P(SplitTest, CutsAtSeparatorsOnCharacterBoundaries) {
  const SplitCase& c = GetParam();
  EXPECT_EQ(split(c.text, c.separator), c.pieces);
}

// An empty piece counts unless it is what remains after the last separator. "a,," is cut into "a"
// and "", and the nothing after the second comma is dropped; "," alone thus gives one empty piece,
// while an empty text gives none. The search goes on behind each match, so "aaaaa" cut at "aa"
// gives "", "" and "a". An empty separator leaves the text in one piece.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitTest,
    ::testing::Values(
        SplitCase{"three_pieces", "a,b,c", ",", {"a", "b", "c"}},
        SplitCase{"empty_middle_piece_counts", "a,,b", ",", {"a", "", "b"}},
        SplitCase{"empty_first_piece_counts", ",a", ",", {"", "a"}},
        SplitCase{"empty_last_piece_dropped", "a,", ",", {"a"}},
        SplitCase{"only_the_last_empty_piece_dropped", "a,,", ",", {"a", ""}},
        SplitCase{"separator_only", ",", ",", {""}},
        SplitCase{"empty_text", "", ",", {}},
        SplitCase{"no_separator", "abc", ",", {"abc"}},
        SplitCase{"empty_separator", "abc", "", {"abc"}},
        SplitCase{"multi_byte_separator", "<li>a<li>bb<li>", "<li>", {"", "a", "bb"}},
        SplitCase{"matches_do_not_overlap", "aaaaa", "aa", {"", "", "a"}},
        SplitCase{"backslash_trail_not_cut", "a\x95\x5C\\b", "\\", {"a\x95\x5C", "b"}},
        SplitCase{"at_sign_trail_not_cut", "\x81\x40@x@\x81\x40", "@", {"\x81\x40", "x", "\x81\x40"}},
        SplitCase{"chinese_separator", "\xB0\xA1\xA1\xA1x\xA1\xA1", "\xA1\xA1", {"\xB0\xA1", "x"}},
        SplitCase{"chinese_text_and_separator", "\xD6\xD0|\xB9\xFA|", "|", {"\xD6\xD0", "\xB9\xFA"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- replaceAll

struct ReplaceCase {
  const char* name;
  std::string text;
  std::string from;
  std::string to;
  std::string result;
};
// Named by its case in test listings rather than dumped as bytes.
void PrintTo(const ReplaceCase& c, std::ostream* os) { *os << c.name; }

class ReplaceTest : public ::testing::TestWithParam<ReplaceCase> {};

// Matches are taken from the original text on character boundaries, and what has been put in is
// not searched again.
TEST_P(ReplaceTest, ReplacesEveryOccurrenceLeftToRight) {
  const ReplaceCase& c = GetParam();
  EXPECT_EQ(replaceAll(c.text, c.from, c.to), c.result);
}

// Replacing "a" by "aa" in "aaa" gives six letters; searching the inserted text again would never
// end. In "aaaaa" the pairs at bytes 1 and 3 become "b" and the last "a" has no partner, hence
// "bba". In the full-width case the six bytes pair as B0 A1, A1 A1, A1 A1, so two blanks are
// replaced and the first character keeps its A1.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReplaceTest,
    ::testing::Values(
        ReplaceCase{"every_occurrence", "aXbXc", "X", "YY", "aYYbYYc"},
        ReplaceCase{"inserted_text_not_searched", "aaa", "a", "aa", "aaaaaa"},
        ReplaceCase{"non_overlapping", "aaaaa", "aa", "b", "bba"},
        ReplaceCase{"to_empty", "abcb", "b", "", "ac"},
        ReplaceCase{"absent", "abc", "x", "y", "abc"},
        ReplaceCase{"empty_from_changes_nothing", "abc", "", "z", "abc"},
        ReplaceCase{"empty_text", "", "a", "b", ""},
        ReplaceCase{"backslash_trail_kept", "\x95\x5C\\", "\\", "/", "\x95\x5C/"},
        ReplaceCase{"at_sign_trail_kept", "\x81\x40@", "@", "#", "\x81\x40#"},
        ReplaceCase{"full_width_blank", "\xB0\xA1\xA1\xA1\xA1\xA1", "\xA1\xA1", " ", "\xB0\xA1  "}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- lowerAscii, removeBlanks

struct MapCase {
  // Serves both lowerAscii and removeBlanks, which each turn one text into another.
  const char* name;
  std::string text;
  std::string result;
};
// Named by its case in test listings rather than dumped as bytes.
void PrintTo(const MapCase& c, std::ostream* os) { *os << c.name; }

class LowerAsciiTest : public ::testing::TestWithParam<MapCase> {};

TEST_P(LowerAsciiTest, LowersAsciiCapitalsOnly) { EXPECT_EQ(lowerAscii(GetParam().text), GetParam().result); }

// The characters @, [, ` and { stand right beside the letter ranges and catch a range test that is
// off by one. In the odd run, four whole characters fill eight bytes, then 81 takes the following
// "A" as its trail byte: that "A" stays while "BCDEFGH" is lowered. Code that works on eight bytes
// at a time must carry this pairing over from one block to the next.
INSTANTIATE_TEST_SUITE_P(
    Cases, LowerAsciiTest,
    ::testing::Values(
        MapCase{"short", "AbZ", "abz"},
        MapCase{"neighbours_of_letters_unchanged", "@AZ[`az{", "@az[`az{"},
        MapCase{"long_ascii", "HELLO WORLD, THIS IS A TEST", "hello world, this is a test"},
        MapCase{"capital_trail_kept", "\x81\x41" "B\x81\x41", "\x81\x41" "b\x81\x41"},
        MapCase{"many_capital_trails", "\x81\x41\x81\x41\x81\x41\x81\x41\x81\x41Q",
                "\x81\x41\x81\x41\x81\x41\x81\x41\x81\x41q"},
        MapCase{"odd_run_before_capital", "\xD6\xD0\xB9\xFA\xCA\xD6\xBB\xFA\x81" "ABCDEFGH",
                "\xD6\xD0\xB9\xFA\xCA\xD6\xBB\xFA\x81" "Abcdefgh"},
        MapCase{"lone_lead_at_end", "A\xC1", "a\xC1"},
        MapCase{"empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

class RemoveBlanksTest : public ::testing::TestWithParam<MapCase> {};

TEST_P(RemoveBlanksTest, RemovesAsciiAndFullWidthBlanks) {
  EXPECT_EQ(removeBlanks(GetParam().text), GetParam().result);
}

// Only the ASCII blank and the full-width blank A1 A1 go; a tab stays. In B0 A1 A1 B0 the two A1
// bytes belong to different characters, so nothing is removed. A single A1 at the end of the text
// is no blank and is kept.
INSTANTIATE_TEST_SUITE_P(
    Cases, RemoveBlanksTest,
    ::testing::Values(
        MapCase{"ascii_blank_tab_stays", " a b\tc ", "ab\tc"},
        MapCase{"full_width_blank", "\xA1\xA1x\xA1\xA1y", "xy"},
        MapCase{"blank_after_trail_a1", "\xB0\xA1\xA1\xA1", "\xB0\xA1"},
        MapCase{"a1_a1_across_boundary_kept", "\xB0\xA1\xA1\xB0", "\xB0\xA1\xA1\xB0"},
        MapCase{"long_ascii", "abcdefgh ijklmnop qrstuvwx", "abcdefghijklmnopqrstuvwx"},
        MapCase{"long_chinese", "\xD6\xD0\xB9\xFA\xCA\xD6\xBB\xFA\xA1\xA1\xD6\xD0\xB9\xFA\xCA\xD6\xBB\xFA",
                "\xD6\xD0\xB9\xFA\xCA\xD6\xBB\xFA\xD6\xD0\xB9\xFA\xCA\xD6\xBB\xFA"},
        MapCase{"many_false_blanks", "\xB0\xA1\xA1\xB0\xB0\xA1\xA1\xB0\xB0\xA1\xA1\xB0",
                "\xB0\xA1\xA1\xB0\xB0\xA1\xA1\xB0\xB0\xA1\xA1\xB0"},
        MapCase{"lone_lead_at_end", "x \xA1", "x\xA1"},
        MapCase{"empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- against a slow model
//
// The operations take shortcuts (library searches, eight bytes at a time).
// Random texts built from the bytes that matter are checked against a plain
// character-by-character walk.

std::vector<std::size_t> boundariesOf(const std::string& s) {
  // Gives the offset at which each character starts. A byte from 0x80 up counts as the first of
  // two, whatever follows: D6 D0 61 B9 gives 0, 2 and 3. A lead byte at the very end still gets
  // its start, though its second byte is missing.
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < s.size(); i += static_cast<unsigned char>(s[i]) >= 0x80 ? 2 : 1)
    starts.push_back(i);
  return starts;
}

// Returns the first boundary at or after `from` where the needle's bytes stand, counted from 0. An
// empty needle matches at the first such boundary, and so not at all in an empty text, as find()
// has it.
std::size_t modelFindFrom(const std::string& text, const std::string& needle, std::size_t from) {
  // Boundaries are worked out from the start of the text and not from `from`, which may lie inside
  // a character: cutting 81 41 at the separator 81 leaves the next search starting at the trail
  // byte.
  for (std::size_t start : boundariesOf(text))
    if (start >= from && text.compare(start, needle.size(), needle) == 0 &&
        start + needle.size() <= text.size())
      return start;
  return std::string::npos;
}

std::string modelLower(const std::string& s) {
  std::string out = s;
  // Looks at the first byte of each character only, so a trail byte in the range of A to Z is left
  // as it is. Lowering keeps the length, so the offsets of `s` hold for `out` too.
  for (std::size_t i : boundariesOf(s))
    if (s[i] >= 'A' && s[i] <= 'Z') out[i] = static_cast<char>(s[i] + 32);
  return out;
}

std::string modelRemoveBlanks(const std::string& s) {
  std::string out;
  for (std::size_t i : boundariesOf(s)) {
    // A lead byte that ends the text is a character of one byte here.
    const std::size_t len = static_cast<unsigned char>(s[i]) >= 0x80 ? std::min<std::size_t>(2, s.size() - i) : 1;
    const std::string ch = s.substr(i, len);
    // Whole characters are compared, so two A1 bytes from neighbouring characters can't pass for a
    // full-width blank.
    if (ch != " " && ch != "\xA1\xA1") out += ch;
  }
  return out;
}

// Needs a separator that isn't empty: an empty one would match at `start` again and again without
// moving on, and the loop would not end.
std::vector<std::string> modelSplit(const std::string& text, const std::string& sep) {
  std::vector<std::string> pieces;
  if (text.empty()) return pieces;
  std::size_t start = 0;
  for (std::size_t pos = modelFindFrom(text, sep, 0); pos != std::string::npos;
       pos = modelFindFrom(text, sep, start)) {
    pieces.push_back(text.substr(start, pos - start));
    start = pos + sep.size();
  }
  // What follows the last separator is a piece only if it has bytes; this is the rule that drops
  // the empty last piece.
  if (start < text.size()) pieces.push_back(text.substr(start));
  return pieces;
}

// Checks four operations on the same random text, with find and split sharing the needle. The
// ASSERT forms end the test at the first text that differs, so its trace isn't buried under later
// ones.
TEST(AgainstModel, RandomTextsOfAwkwardBytes) {
  // Holds lead bytes, the ASCII characters that can also be trail bytes, both blanks' bytes and a
  // tab. With so few to choose from, false matches across characters and cut-off lead bytes turn
  // up often.
  const std::string alphabet = "aA Z\\@\x81\x41\xA1\xB0\xD6\t";
  // The seed is fixed and the standard defines this generator's sequence, so a failing round comes
  // back on each run.
  std::mt19937 random(20260916);
  auto randomText = [&](std::size_t maxLength) {
    // Lengths run from 0 to `maxLength` inclusive, so empty texts are tried as well.
    std::string s(random() % (maxLength + 1), '\0');
    for (char& c : s) c = alphabet[random() % alphabet.size()];
    return s;
  };
  for (int round = 0; round < 4000; ++round) {
    const std::string text = randomText(40);
    std::string needle = randomText(3);
    // An empty needle would keep modelSplit from ending; the tables above cover that case instead.
    if (needle.empty()) needle = "\\";
    SCOPED_TRACE(::testing::PrintToString(text) + " / " + ::testing::PrintToString(needle));
    const std::size_t expected = modelFindFrom(text, needle, 0);
    // The model counts from 0 and gives npos, find() counts from 1 and gives -1, so a model result
    // of 3 must appear as 4.
    ASSERT_EQ(find(text, needle), expected == std::string::npos ? -1 : static_cast<long long>(expected) + 1);
    ASSERT_EQ(split(text, needle), modelSplit(text, needle));
    ASSERT_EQ(lowerAscii(text), modelLower(text));
    ASSERT_EQ(removeBlanks(text), modelRemoveBlanks(text));
  }
}

// ---------------------------------------------------------------- numbers typed into boxes

struct NumberCase {
  const char* name;
  std::string box;
  double number;
};
// Named by its case in test listings rather than dumped as bytes.
void PrintTo(const NumberCase& c, std::ostream* os) { *os << c.name; }

class ReadNumberTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(ReadNumberTest, ReadsLongestLeadingDecimalNumber) {
  const NumberCase& c = GetParam();
  // Allows a difference of a few units in the last place, as a value like 0.15 has no exact binary
  // form.
  EXPECT_DOUBLE_EQ(readNumber(c.box), c.number);
}

// Reading stops at the first character that can't go on with the number, and text without one
// gives 0. In " -3e2x" the blank is skipped, -3e2 is read and the x ends it: -300. An exponent
// without digits isn't part of the number, so "1e+" is 1. The C library's strtod would accept
// "0x1A", "inf" and "nan"; here they give 0. Full-width signs, points, digits and the letter E
// count like their ASCII forms. Values too small for a double become 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadNumberTest,
    ::testing::Values(
        NumberCase{"fraction", "2.7", 2.7}, NumberCase{"blank_sign_exponent", " -3e2x", -300},
        NumberCase{"full_width_digits", "\xA3\xB1\xA3\xB2", 12},  // １２
        NumberCase{"full_width_sign_point_exponent", "\xA1\xA1\xA3\xAD\xA3\xB1\xA3\xAE\xA3\xB5\xA3\xC5\xA3\xB2",
                   -150},  // 　－１．５Ｅ２
        NumberCase{"letters", "abc", 0}, NumberCase{"plus_point", "+.5", 0.5},
        NumberCase{"incomplete_exponent", "1e", 1}, NumberCase{"exponent_sign_only", "1e+", 1},
        NumberCase{"sign_only", "-", 0}, NumberCase{"point_only", ".", 0},
        NumberCase{"trailing_point", "5.", 5}, NumberCase{"tab_before", "\t7", 7},
        NumberCase{"negative_exponent", "1.5E-1", 0.15}, NumberCase{"trailing_text", "12abc", 12},
        NumberCase{"no_hex", "0x1A", 0}, NumberCase{"no_inf", "inf", 0}, NumberCase{"no_nan", "nan", 0},
        NumberCase{"chinese_after_digits", "3\xD6\xD0", 3}, NumberCase{"empty", "", 0},
        NumberCase{"underflow", "1e-400", 0}, NumberCase{"tiny_with_zeros", "0.0001e-330", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReadNumber, OverflowGivesInfinityOfTheSign) {
  EXPECT_EQ(readNumber("1e400"), std::numeric_limits<double>::infinity());
  // -0.1e310 is -1e309, beyond the largest double of about 1.8e308, although the digits before its
  // exponent are below 1.
  EXPECT_EQ(readNumber("-0.1e310"), -std::numeric_limits<double>::infinity());
}

struct WholeCase {
  const char* name;
  std::string box;
  long long number;
};
// Named by its case in test listings rather than dumped as bytes.
void PrintTo(const WholeCase& c, std::ostream* os) { *os << c.name; }

class ReadWholeNumberTest : public ::testing::TestWithParam<WholeCase> {};

// Points and exponents end the number here, where readNumber takes them in: "2.7" gives 2 and
// "1e5" gives 1.
TEST_P(ReadWholeNumberTest, ReadsLeadingSignAndDigits) {
  EXPECT_EQ(readWholeNumber(GetParam().box), GetParam().number);
}

// The largest and smallest values stand beside longer ones because the limits themselves must be
// read exactly, while anything past them stays at the limit and doesn't wrap round. The negative
// limit is one further from zero than the positive, so its digits don't fit a positive long long.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadWholeNumberTest,
    ::testing::Values(
        WholeCase{"plain", "42", 42}, WholeCase{"blank_sign_trailing", " -17x", -17},
        WholeCase{"stops_at_point", "2.7", 2}, WholeCase{"no_exponent", "1e5", 1},
        WholeCase{"plus", "+5", 5}, WholeCase{"letters", "abc", 0}, WholeCase{"sign_only", "-", 0},
        WholeCase{"no_hex", "0x10", 0}, WholeCase{"empty", "", 0},
        WholeCase{"full_width", "\xA1\xA1\xA3\xAD\xA3\xB9", -9},  // 　－９
        WholeCase{"largest", "9223372036854775807", LLONG_MAX},
        WholeCase{"smallest", "-9223372036854775808", LLONG_MIN},
        WholeCase{"saturates_up", "99999999999999999999", LLONG_MAX},
        WholeCase{"saturates_down", "-99999999999999999999", LLONG_MIN}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TruncateToInt, TowardZeroAndClamped) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // C++ leaves the conversion of a double outside the range of int undefined, so the function must
  // decide these cases itself: NaN gives 0 and the rest go to the nearer limit. 2147483647.9 lies
  // above INT_MAX but truncates to exactly that value.
  const std::vector<std::pair<double, int>> cases = {
      {2.7, 2}, {-2.7, -2}, {-0.5, 0}, {nan, 0}, {1e20, INT_MAX}, {-1e20, INT_MIN},
      {inf, INT_MAX}, {-inf, INT_MIN}, {2147483647.9, INT_MAX}, {-2147483648.9, INT_MIN}};
  for (const auto& [value, expected] : cases) EXPECT_EQ(truncateToInt(value), expected) << value;
}

TEST(Decimal, PlainWithoutGrouping) {
  EXPECT_EQ(decimal(0), "0");
  EXPECT_EQ(decimal(1234567), "1234567");
  EXPECT_EQ(decimal(-1234567), "-1234567");
  // The smallest value has no positive counterpart, so code that negates first and then writes
  // digits would overflow here.
  EXPECT_EQ(decimal(LLONG_MIN), "-9223372036854775808");
}

TEST(UntilZero, EndsAtFirstZeroByte) {
  // The s suffix keeps the bytes behind the zero in the string; a plain literal would end there
  // before untilZero saw it.
  EXPECT_EQ(untilZero("ab\0cd"s), "ab");
  EXPECT_EQ(untilZero("abc"), "abc");
  EXPECT_EQ(untilZero("\0"s), "");
}

}  // namespace
}  // namespace zorvek::text
