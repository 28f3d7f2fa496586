#include "harvest/number_pattern.h"

#include <gtest/gtest.h>

#include <boost/regex.hpp>
#include <random>
#include <string>
#include <vector>

namespace zorvek {
namespace {

using namespace std::string_literals;

std::vector<std::string> asStrings(const std::vector<std::string_view>& views) {
  return {views.begin(), views.end()};
}

NumberPrefixes prefixesOf(std::string_view list) {
  std::string error;
  const auto prefixes = NumberPrefixes::parse(list, error);
  EXPECT_TRUE(prefixes) << list << ": " << error;
  return prefixes.value_or(NumberPrefixes{});
}

struct PatternCase {
  const char* name;
  std::string text;
  std::vector<std::string> numbers;
  const char* prefixes = nullptr;  // nullptr: the default set, through the default argument
};

class NumberPatternCases : public testing::TestWithParam<PatternCase> {};

TEST_P(NumberPatternCases, FindsExactlyTheseNumbers) {
  const PatternCase& c = GetParam();
  const auto found = c.prefixes ? findMobileNumbers(c.text, prefixesOf(c.prefixes)) : findMobileNumbers(c.text);
  EXPECT_EQ(asStrings(found), c.numbers);
}

const PatternCase kPatternCases[] = {
    {"Alone", "13800138000", {"13800138000"}},
    {"DigitBefore", "013800138000", {"13800138000"}},
    {"OneBefore", "113800138000", {"13800138000"}},
    {"LetterBefore", "tel13800138000", {"13800138000"}},
    {"MoreDigitsAfter", "1380013800012345", {"13800138000"}},
    {"TwoNumbersInARow", "1380013800015912345678", {"13800138000", "15912345678"}},
    // The candidate starting at "139" begins inside the first match.
    {"OverlapTakesTheFirst", "13813912345678", {"13813912345"}},
    {"LeftmostWinsInsideARun", "1313800138000", {"13138001380"}},
    {"Prefix147", "14712345678", {"14712345678"}},
    {"Prefix150", "15012345678", {"15012345678"}},
    {"Prefix189", "x18912345678y", {"18912345678"}},
    {"Prefix12", "12345678901", {}},
    {"Prefix166", "16612345678", {}},
    {"Prefix170", "17012345678", {}},
    {"Prefix199", "19912345678", {}},
    {"TenDigitsOnly", "1380013800", {}},
    // The bytes on either side of the digits ("/" and ":") at each end of a candidate.
    {"ColonAtTheLastPlace", "1380013800:13900139000", {"13900139000"}},
    {"SlashAtTheThirdPlace", "13/13900139000", {"13900139000"}},
    {"HighByteInside", "1380\xB0\xA1" "13800138000", {"13800138000"}},
    {"CutAtTheEnd", "abc1380013800", {}},
    {"Blanks", "138 0013 8000", {}},
    {"Hyphens", "138-0013-8000", {}},
    // Full-width digits in code page 936: A3 B1 is "１".
    {"FullWidthDigits",
     "\xA3\xB1\xA3\xB3\xA3\xB8\xA3\xB0\xA3\xB0\xA3\xB1\xA3\xB3\xA3\xB8\xA3\xB0\xA3\xB0\xA3\xB0",
     {}},
    // 电话：13800138000。 in code page 936.
    {"BetweenDoubleByteText", "\xB5\xE7\xBB\xB0\xA3\xBA" "13800138000" "\xA1\xA3", {"13800138000"}},
    {"ZeroByteInside", "1380013\0" "8000"s, {}},
    {"ZeroBytesAround", "\0" "13800138000\0"s, {"13800138000"}},
    {"Empty", "", {}},
    {"ManyOnes", "1111111111111", {}},
    // Other prefix sets: the same rules, other second digits.
    {"DefaultSetByName", "14712345678 16612345678", {"14712345678"}, "13,14,15,18"},
    {"EverySecondDigit",
     "13012345678 14012345678 15012345678 16012345678 17012345678 18012345678 19012345678 12012345678",
     {"13012345678", "14012345678", "15012345678", "16012345678", "17012345678", "18012345678", "19012345678"},
     "13,14,15,16,17,18,19"},
    {"OnlyTheNewOnes", "13800138000 16612345678 17012345678 19912345678",
     {"16612345678", "17012345678", "19912345678"}, "16,17,19"},
    {"SinglePrefix", "18912345678 19912345678", {"19912345678"}, "19"},
    {"NewPrefixInsideARun", "0019912345678", {"19912345678"}, "19"},
    {"NewPrefixAfterAOne", "119912345678", {"19912345678"}, "19"},
    // 139 is not taken, so the 199 that begins at its third digit is.
    {"RejectedPrefixDoesNotHideALaterOne", "1319912345678", {"19912345678"}, "19"},
    // 17x taken: the match that begins at 17 hides the 19x inside it.
    {"OverlapWithNewPrefixes", "17199123456789", {"17199123456"}, "17,19"},
    {"TwoNewNumbersInARow", "1701234567819912345678", {"17012345678", "19912345678"}, "17,19"},
    {"TenDigitsOfANewPrefix", "1701234567", {}, "17"},
    {"DefaultPrefixNotInTheSet", "13800138000", {}, "17"},
};

INSTANTIATE_TEST_SUITE_P(Cases, NumberPatternCases, testing::ValuesIn(kPatternCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NumberPattern, MatchesViewTheScannedText) {
  const std::string text = "a13800138000b15912345678";
  const auto found = findMobileNumbers(text);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].data(), text.data() + 1);
  EXPECT_EQ(found[1].data(), text.data() + 13);
}

// The scan against the engine the pattern was written for, on text that is
// dense in near-misses: digit runs rich in "1" and 3/4/5/8, double-byte
// characters of code page 936, ASCII, blanks and zero bytes.
std::string generatedText(std::mt19937& random) {
  std::uniform_int_distribution<int> pieceKind(0, 9);
  std::uniform_int_distribution<int> length(0, 2000);
  std::uniform_int_distribution<int> runLength(1, 30);
  std::uniform_int_distribution<int> byte(0, 255);
  const std::string digitsBiased = "1111111333444555666777888999000122";
  std::string text;
  const int target = length(random);
  while (static_cast<int>(text.size()) < target) {
    switch (pieceKind(random)) {
      case 0: case 1: case 2: case 3: {  // a run of digits, biased towards numbers
        const int n = runLength(random);
        for (int i = 0; i < n; ++i) text += digitsBiased[random() % digitsBiased.size()];
        break;
      }
      case 4: case 5: {  // a double-byte character (trail bytes include digits' neighbours)
        text += static_cast<char>(0x81 + random() % 0x7E);
        text += static_cast<char>(0x40 + random() % 0xBF);
        break;
      }
      case 6: text += '\0'; break;
      case 7: text += " -"[random() % 2]; break;
      case 8: text += static_cast<char>('a' + random() % 26); break;
      default: text += static_cast<char>(byte(random)); break;
    }
  }
  return text;
}

std::vector<std::string> regexMatches(std::string_view text, const boost::regex& pattern) {
  std::vector<std::string> found;
  boost::cregex_iterator it(text.data(), text.data() + text.size(), pattern), end;
  for (; it != end; ++it) found.push_back((*it)[1].str());
  return found;
}

// The scan with `prefixes` against the regular expression `pattern` on generated texts.
void expectAgreementOnGeneratedText(NumberPrefixes prefixes, const std::string& pattern, unsigned seeds) {
  const boost::regex regex(pattern, boost::regex::perl);
  std::size_t total = 0;
  for (unsigned seed = 1; seed <= seeds; ++seed) {
    std::mt19937 random(seed);
    const std::string text = generatedText(random);
    const auto expected = regexMatches(text, regex);
    total += expected.size();
    ASSERT_EQ(asStrings(findMobileNumbers(text, prefixes)), expected) << pattern << ", seed " << seed;
  }
  // The generator must actually produce numbers, or the comparison proves little.
  EXPECT_GT(total, seeds / 3) << pattern;
}

TEST(NumberPattern, AgreesWithTheRegularExpressionOnGeneratedText) {
  expectAgreementOnGeneratedText(NumberPrefixes{}, kMobileNumberPattern, 3000);
}

// Every one of the 127 sets that can be configured, each against its own expression.
TEST(NumberPattern, EveryPrefixSetAgreesWithItsRegularExpression) {
  for (unsigned mask = 1; mask < 128; ++mask) {
    std::string list;
    for (int digit = 3; digit <= 9; ++digit) {
      if ((mask >> (digit - 3) & 1u) == 0) continue;
      list += (list.empty() ? "1" : ",1") + std::to_string(digit);
    }
    const NumberPrefixes prefixes = prefixesOf(list);
    ASSERT_EQ(prefixes.toList(), list);
    expectAgreementOnGeneratedText(prefixes, prefixes.regexPattern(), 150);
  }
}

}  // namespace
}  // namespace zorvek
