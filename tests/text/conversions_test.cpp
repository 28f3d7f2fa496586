// Conversions into and out of code page 936 and URL percent-decoding.
#include "text/conversions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace zorvek {
namespace {

using namespace std::string_literals;

// Shared by three suites; which encodings the two texts are in depends on the function under test.
struct ConvertCase {
  const char* name;
  std::string input;
  std::string output;
};
// Named by its case in test listings rather than dumped as bytes.
void PrintTo(const ConvertCase& c, std::ostream* os) { *os << c.name; }

// ---------------------------------------------------------------- utf8ToAnsi

class Utf8ToAnsiTest : public ::testing::TestWithParam<ConvertCase> {};

TEST_P(Utf8ToAnsiTest, ConvertsToCodePage936) { EXPECT_EQ(utf8ToAnsi(GetParam().input), GetParam().output); }

// A character without a form in the code page and a malformed sequence both become "?", and the
// text around them stays. E4 B8 cut off at the end gives one mark. D6 D0, a character in code page
// 936, gives two, as neither byte goes on from the other in UTF-8. A zero byte ends the input.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8ToAnsiTest,
    ::testing::Values(
        ConvertCase{"empty", "", ""},
        ConvertCase{"ascii", "Hello, 13800138000!", "Hello, 13800138000!"},
        ConvertCase{"zhong", "\xE4\xB8\xAD", "\xD6\xD0"},  // 中
        ConvertCase{"ends_with_multi_byte_character", "ab\xE4\xB8\xAD\xE5\x9B\xBD", "ab\xD6\xD0\xB9\xFA"},  // 中国
        ConvertCase{"zero_byte_ends_input", "a\0b"s, "a"},
        ConvertCase{"full_width_digit", "\xEF\xBC\x91", "\xA3\xB1"},  // １
        ConvertCase{"euro_is_single_byte", "\xE2\x82\xAC", "\x80"},
        ConvertCase{"full_width_blank", "\xE3\x80\x80", "\xA1\xA1"},
        ConvertCase{"outside_code_page", "a\xF0\x9F\x98\x80" "b", "a?b"},  // an emoji
        ConvertCase{"replacement_character", "\xEF\xBF\xBD", "?"},
        ConvertCase{"stray_byte", "a\xFF" "b", "a?b"},
        ConvertCase{"truncated_at_end", "a\xE4\xB8", "a?"},
        ConvertCase{"gbk_bytes_are_not_utf8", "\xD6\xD0" "x", "??x"}),
    [](const auto& info) { return std::string(info.param.name); });

// The four inputs are an overlong form, a surrogate, a value past U+10FFFF and continuation bytes
// without a start.
TEST(Utf8ToAnsi, MalformedSequencesBecomeQuestionMarksOnly) {
  // How many marks one malformed run gives is the decoder's affair; that it
  // gives marks and keeps the text around it is ours.
  for (const std::string& bad : {"\xC0\x80"s, "\xED\xA0\x80"s, "\xF4\x90\x80\x80"s, "\x80\x80\x80"s}) {
    const std::string out = utf8ToAnsi("<" + bad + ">");
    // Two brackets and at least one mark. It must hold before the lines below, which take the
    // first and last bytes away.
    ASSERT_GE(out.size(), 3u) << ::testing::PrintToString(bad);
    EXPECT_EQ(out.front(), '<');
    EXPECT_EQ(out.back(), '>');
    EXPECT_EQ(out.substr(1, out.size() - 2).find_first_not_of('?'), std::string::npos)
        << ::testing::PrintToString(out);
  }
}

TEST(Utf8ToAnsi, LongMixedTextConvertsWhole) {
  // Long enough to need several rounds through the converter's buffers.
  std::string utf8;
  std::string ansi;
  // The numbers grow from one digit to five, so the multi-byte characters fall at shifting offsets
  // and some are likely to straddle a buffer's edge. In `ansi` the euro byte 80 stands right
  // before the next "<", which would be lost if 80 were taken as a lead byte.
  for (int i = 0; i < 20000; ++i) {
    utf8 += "<a href=\"/p?id=" + std::to_string(i) + "\">\xE4\xB8\xAD\xE5\x9B\xBD</a>\xE2\x82\xAC";
    ansi += "<a href=\"/p?id=" + std::to_string(i) + "\">\xD6\xD0\xB9\xFA</a>\x80";
  }
  EXPECT_EQ(utf8ToAnsi(utf8), ansi);
  EXPECT_EQ(ansiToUtf8(ansi), utf8);
}

// ---------------------------------------------------------------- utf16ToAnsi

TEST(Utf16ToAnsi, ConvertsUpToFirstZeroUnit) {
  EXPECT_EQ(utf16ToAnsi(u""), "");
  EXPECT_EQ(utf16ToAnsi(u"a\u4E2Db"), "a\xD6\xD0" "b");
  // The length is given because the constructor without it would stop at the zero itself and leave
  // nothing to test.
  EXPECT_EQ(utf16ToAnsi(std::u16string(u"a\0b", 3)), "a");
  EXPECT_EQ(utf16ToAnsi(u"\U0001F600"), "?");  // a pair with no form in the code page
  EXPECT_EQ(utf16ToAnsi(std::u16string(1, char16_t(0xD800)) + u"x"), "?x");  // lone surrogate
}

// ---------------------------------------------------------------- percentDecode

class PercentDecodeTest : public ::testing::TestWithParam<ConvertCase> {};

TEST_P(PercentDecodeTest, DecodesUtf8EscapesToCodePage936) {
  EXPECT_EQ(percentDecode(GetParam().input), GetParam().output);
}

// An escape takes the two bytes after "%", whatever they are, and a digit that isn't hexadecimal
// counts as 0. In "%%41" it takes "%4", which is 0 * 16 + 4, and leaves the "1". "%4Z" is 64, an
// "@". "%zz" gives a zero byte, and the text ends there, as with "%00". A "%" with nothing behind
// it vanishes. The decoded bytes are then read as UTF-8, so the incomplete "%E4%B8" becomes "?".
INSTANTIATE_TEST_SUITE_P(
    Cases, PercentDecodeTest,
    ::testing::Values(
        ConvertCase{"upper_case_escapes", "%E4%B8%AD", "\xD6\xD0"},
        ConvertCase{"lower_case_escapes", "%e4%b8%ad", "\xD6\xD0"},
        ConvertCase{"url", "http://a.cn/q?w=%E4%B8%AD&x=1", "http://a.cn/q?w=\xD6\xD0&x=1"},
        ConvertCase{"plus_stays", "a+b", "a+b"},
        ConvertCase{"escaped_blank", "a%20b", "a b"},
        ConvertCase{"escaped_percent", "100%25", "100%"},
        ConvertCase{"lone_percent_at_end", "abc%", "abc"},
        ConvertCase{"one_digit_at_end", "abc%4", "abc\x04"},
        ConvertCase{"escaped_zero_ends_text", "a%00b", "a"},
        ConvertCase{"non_hex_escape_gives_zero", "a%zzb", "a"},
        ConvertCase{"escape_consumes_next_two_bytes", "%%41", "\x04" "1"},
        ConvertCase{"one_hex_one_other", "%4Zx", "@x"},
        ConvertCase{"escape_of_double_byte", "a%\xD6\xD0x", "a"},
        ConvertCase{"incomplete_utf8", "x%E4%B8", "x?"},
        ConvertCase{"empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- hexToInt

TEST(HexToInt, DigitsWeightedFromTheRight) {
  // Other characters keep their place but count 0, so "4Z" is 4 * 16 + 0 = 64 and "Z4" is 4. The
  // result keeps the low 32 bits: eight F's give -1, and the 1 in "100000000" is shifted out,
  // leaving 0.
  const std::vector<std::pair<std::string, std::int32_t>> cases = {
      {"FF", 255}, {"0f", 15}, {"4Z", 64}, {"", 0},     {"10", 16},        {"aB", 171},
      {"Z4", 4},   {"G", 0},   {"\xD6\xD0", 0},         {"1\xD6", 16},     {"7FFFFFFF", 0x7FFFFFFF},
      {"FFFFFFFF", -1},       {"100000000", 0}};
  for (const auto& [text, value] : cases) EXPECT_EQ(hexToInt(text), value) << ::testing::PrintToString(text);
}

// ---------------------------------------------------------------- ansiToUtf8, isValidUtf8

class AnsiToUtf8Test : public ::testing::TestWithParam<ConvertCase> {};

TEST_P(AnsiToUtf8Test, ConvertsFromCodePage936) { EXPECT_EQ(ansiToUtf8(GetParam().input), GetParam().output); }

// In 95 5C 81 40 both trail bytes are ASCII characters, and the result must hold neither a "\" nor
// an "@". The byte 80 is a whole character, the euro sign.
INSTANTIATE_TEST_SUITE_P(
    Cases, AnsiToUtf8Test,
    ::testing::Values(
        ConvertCase{"empty", "", ""},
        ConvertCase{"chinese", "\xCA\xD6\xBB\xFA:1", "\xE6\x89\x8B\xE6\x9C\xBA:1"},  // 手机
        ConvertCase{"euro", "\x80", "\xE2\x82\xAC"},
        ConvertCase{"trail_byte_is_ascii", "\x95\x5C\x81\x40", "\xE6\x98\x9E\xE4\xB8\x82"},  // 昞丂
        ConvertCase{"zero_byte_ends_text", "a\0b"s, "a"}),
    [](const auto& info) { return std::string(info.param.name); });

// What stands in for the broken byte is left open; the test asks only that the text before it
// stays, that something follows, and that the whole is valid UTF-8.
TEST(AnsiToUtf8, BrokenTextStillConverts) {
  const std::string out = ansiToUtf8("a\xFF");
  EXPECT_EQ(out.substr(0, 1), "a");
  EXPECT_GT(out.size(), 1u);
  EXPECT_TRUE(isValidUtf8(out));
}

TEST(IsValidUtf8, AcceptsOnlyWellFormedUtf8) {
  // The limits are tried from both sides: F4 8F BF BF is the last code point allowed and F4 90 80
  // 80 the first beyond it. The bad byte behind sixteen ASCII letters checks that a quick pass
  // over plain text doesn't end the check too early.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", true},
      {"plain ascii text, long enough for the fast path", true},
      {"\xE4\xB8\xAD\xE5\x9B\xBD", true},
      {"\xF0\x9F\x98\x80", true},
      {"\xF4\x8F\xBF\xBF", true},          // U+10FFFF
      {"\xD6\xD0\xB9\xFA", false},         // code page 936
      {"\xC0\x80", false},                 // overlong
      {"\xE0\x80\xAF", false},             // overlong
      {"\xED\xA0\x80", false},             // surrogate
      {"\xF4\x90\x80\x80", false},         // past U+10FFFF
      {"\xE4\xB8", false},                 // cut short
      {"abcdefghijklmnop\xFF", false},     // after the fast path
      {"\x80", false}};
  for (const auto& [bytes, valid] : cases) EXPECT_EQ(isValidUtf8(bytes), valid) << ::testing::PrintToString(bytes);
}

// ---------------------------------------------------------------- threads

TEST(Conversions, ManyThreadsConvertAtOnce) {
  // Each thread converts its own texts; a converter shared between threads
  // mixes their state and garbles results (and trips ThreadSanitizer).
  constexpr int kThreads = 16;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value since the loop goes on changing it; `failures` by reference, as it
    // outlives the threads, which are joined below.
    threads.emplace_back([t, &failures] {
      // The thread's number stands at both ends of its texts, so bytes that stray in from another
      // thread's conversion show up as a difference.
      const std::string digits = std::to_string(t);
      const std::string utf8 = digits + "\xE4\xB8\xAD\xE5\x9B\xBD" + digits;
      const std::string ansi = digits + "\xD6\xD0\xB9\xFA" + digits;
      for (int i = 0; i < 2000; ++i) {
        // One round counts as one failure however many of the three conversions go wrong.
        if (utf8ToAnsi(utf8) != ansi || ansiToUtf8(ansi) != utf8 ||
            percentDecode(digits + "%E4%B8%AD%E5%9B%BD" + digits) != ansi)
          failures.fetch_add(1);
      }
    });
  }
  // All threads must have ended before the count is read, and a thread object destroyed while
  // still joinable would end the program.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace zorvek
