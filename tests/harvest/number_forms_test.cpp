// The forms a number may be written in and the whole-number rule: a table of
// pages, each harvested over loopback (fetch, encoding, scan, lookup, rows)
// under the default plain scan, every form, whole numbers, and both.
#include "harvest/harvest.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "full_width_digits.h"
#include "support/counting_database.h"
#include "support/cp936_texts.h"
#include "support/loopback_server.h"
#include "support/recording_updates.h"

namespace zorvek {
namespace {

using namespace std::string_literals;
using Numbers = std::vector<std::string>;

// The first seven digits of a number are its database segment, 1381234 for this one. SetUp
// registers the segments of all four numbers.
const std::string kA = "13812345678";
// In 370181198512345678 it starts at the fourth digit, with 370 before it and 5678 after it.
const std::string kB = "18119851234";  // inside the identity-card number below
// In 1718123456789 it starts at the third digit. The eleven digits from the very start,
// 17181234567, must not be taken, as they would use up most of this number.
const std::string kC = "18123456789";  // inside the millisecond timestamp below
const std::string kD = "15900001111";

std::string wide(std::string_view ascii, bool utf8) { return test::fullWidthDigits(ascii, utf8); }
// Two bytes a digit: "7" becomes A3 B7.
std::string wideGbk(std::string_view ascii) { return wide(ascii, false); }
// Three bytes a digit: "7" becomes EF BC 97.
std::string wideUtf8(std::string_view ascii) { return wide(ascii, true); }

// The hyphen shares its lead byte A3 with the full-width digits A3 B0 to A3 B9, while the blank
// has a lead byte of its own.
const std::string kGbkFullWidthHyphen = "\xA3\xAD", kGbkFullWidthBlank = "\xA1\xA1";
const std::string kUtf8FullWidthHyphen = "\xEF\xBC\x8D", kUtf8FullWidthBlank = "\xE3\x80\x80";
// 北京市朝阳区科技有限公司，联系人：张先生。 a few times: text from which the
// encoding can be told without a declaration.
const std::string kGbkText = [] {
  // One turn adds 21 characters or 42 bytes, so the whole text has 840 bytes. Its comma A3 AC and
  // colon A3 BA lie just outside the digits A3 B0 to A3 B9, which lets the text also serve as
  // Chinese text without any full-width digit.
  std::string text;
  for (int i = 0; i < 20; ++i)
    text += "\xB1\xB1\xBE\xA9\xCA\xD0\xB3\xAF\xD1\xF4\xC7\xF8\xBF\xC6\xBC\xBC\xD3\xD0\xCF\xDE\xB9\xAB\xCB\xBE"
            "\xA3\xAC\xC1\xAA\xCF\xB5\xC8\xCB\xA3\xBA\xD5\xC5\xCF\xC8\xC9\xFA\xA1\xA3";
  return text;
}();
const char* const kGbk = "text/html; charset=gbk";
const char* const kUtf8 = "text/html; charset=UTF-8";
const char* const kLatin1 = "text/html; charset=iso-8859-1";
// Leaves the encoding to a meta element in the page or to detection from its bytes.
const char* const kNoCharset = "text/html";

// An always active run with a plain lock.
class OpenGate : public RunGate {
 public:
  bool isRunActive(RunNumber run) const override { return run == kRun; }
  std::mutex& runLock() override { return lock_; }
  int activeWorkerCount() const override { return 0; }
  // The tests here call harvestPage directly and start no worker, so the gate keeps no registry of
  // entries and gives fixed answers.
  FinishResult finishWorker(RunNumber, EntryId) override { return FinishResult::More; }
  void completeRun(RunNumber) override {}
  // harvest() must pass this same number, since a page of any other run counts as stopped and
  // gives no result.
  static constexpr RunNumber kRun = 1;

 private:
  std::mutex lock_;
};

// googletest builds a new fixture for each test, so each one starts with an empty row store, the
// default prefixes and the default plain scan until it changes the context.
class FormsHarvest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { initNetworkOnce(); }

  void SetUp() override {
    // A number whose segment has no usable type is dropped after the scan. Each number a case may
    // find therefore needs a type here, or its absence from the rows would say nothing about the
    // scan. Province and city may stay empty.
    for (const std::string* number : {&kA, &kB, &kC, &kD}) database.set(number->substr(0, 7), {test::kMobile, "", ""});
    database.open();
  }

  // The numbers of the rows one page gives.
  Numbers harvest(const std::string& body, const std::string& contentType) {
    const std::string path = "/page" + std::to_string(++pages_);
    server.page(path, body, contentType);
    // EXPECT rather than ASSERT, because the fatal form returns without a value and so compiles
    // only in functions returning void.
    EXPECT_TRUE(harvestPage(context, server.url(path), OpenGate::kRun, StatusForm::RowsOnly));
    Numbers numbers;
    // Reads the whole store and not just the new rows, so a second call within one test would also
    // return the numbers of the first page. Rows stand in the order found, and a number already
    // kept is not added again.
    for (int i = 0; i < rows.count(); ++i) numbers.push_back(rows.rowAt(i)[Number]);
    return numbers;
  }

  test::LoopbackServer server;
  PageFetcher fetcher;
  test::CountingDatabase database;
  ResultList rows;
  OpenGate gate;
  test::RecordingUpdates updates;
  // Members are initialised in the order of their declaration, so this must stay below the five
  // objects it is built from.
  HarvestContext context{fetcher, database, rows, gate, updates};

 private:
  int pages_ = 0;
};

// ---- the table: one page, the rows under each setting ----------------------

enum Setting { Plain, EveryForm, Whole, EveryFormWhole, kSettings };
// Indexed by Setting, so the names must follow the order of the enumerators. The last enumerator,
// kSettings, is the number of settings and gives the length of this array and of
// FormCase::expected.
const char* const kSettingNames[kSettings] = {"Plain", "EveryForm", "Whole", "EveryFormWhole"};

struct FormCase {
  const char* name;
  // A std::string, since a page may hold zero bytes. Literals with a zero byte need the s suffix,
  // as a plain literal would end there and the bytes behind it would never be served. In
  // ZeroByteAfterANumber the 9 behind the zero must not count as a digit touching the number.
  std::string body;
  // Sent as the page's Content-Type. It decides how full-width bytes are read: the code page 936
  // digits of kA give kA on a GBK page and nothing on a UTF-8 or Latin-1 page.
  const char* contentType;
  // One list for each Setting, in enumerator order. {none, a, none, a} means that kA is found only
  // with every form switched on, whether or not whole numbers are asked for. {a, a, none, none}
  // means that a digit touches the number, so the whole-number rule drops it.
  Numbers expected[kSettings];
};

const Numbers none;
const Numbers a{kA};

// The country code shows how both rules meet. In 86 followed directly by kA, Whole alone sees a
// digit touching the number and drops it, while EveryFormWhole reads 86 as part of the form and
// keeps it. With 5+86 in front, the digit 5 touches the form itself and the number is dropped
// there too. Some literals are split after a hex escape, because an escape takes in all hex digits
// that follow: "\xA9" "138" in one piece would be a single oversized escape.
const FormCase kFormCases[] = {
    // Plain numbers: every setting keeps them.
    {"PlainAmidText", "\xB5\xE7\xBB\xB0" + kA + "\xA1\xA3", kGbk, {a, a, a, a}},
    {"LettersAroundStillWhole", "tel" + kA + "ext", kNoCharset, {a, a, a, a}},
    {"AloneOnThePage", kA, kNoCharset, {a, a, a, a}},
    // Grouped: the same separator twice.
    {"GroupedWithBlanks", "Tel: 138 1234 5678<br>", kGbk, {none, a, none, a}},
    {"GroupedWithHyphens", "138-1234-5678", kNoCharset, {none, a, none, a}},
    {"GroupedWithDots", "(138.1234.5678)", kNoCharset, {none, a, none, a}},
    {"GroupedFullWidthHyphenGbk", "138" + kGbkFullWidthHyphen + "1234" + kGbkFullWidthHyphen + "5678", kGbk,
     {none, a, none, a}},
    {"GroupedFullWidthBlankGbk", "138" + kGbkFullWidthBlank + "1234" + kGbkFullWidthBlank + "5678", kGbk,
     {none, a, none, a}},
    {"GroupedFullWidthHyphenUtf8", "138" + kUtf8FullWidthHyphen + "1234" + kUtf8FullWidthHyphen + "5678", kUtf8,
     {none, a, none, a}},
    {"GroupedFullWidthBlankUtf8", "138" + kUtf8FullWidthBlank + "1234" + kUtf8FullWidthBlank + "5678", kUtf8,
     {none, a, none, a}},
    {"GroupedFullWidthHyphenInALatin1Page", "138" + kGbkFullWidthHyphen + "1234" + kGbkFullWidthHyphen + "5678",
     kLatin1, {none, none, none, none}},
    {"MixedSeparatorsAreNoNumber",
     "138-1234 5678, 138.1234-5678, 138 1234" + kGbkFullWidthBlank + "5678, 138" + kGbkFullWidthHyphen + "1234-5678",
     kGbk, {none, none, none, none}},
    {"GroupedFollowedByADigit", "138-1234-56789", kNoCharset, {none, a, none, none}},
    {"GroupedAfterADigit", "0138 1234 5678", kNoCharset, {none, a, none, none}},
    // The country code in each form.
    {"PlusBlank", "+86 " + kA, kNoCharset, {a, a, a, a}},
    {"PlusHyphen", "+86-" + kA, kNoCharset, {a, a, a, a}},
    {"PlusInParentheses", "(+86)" + kA, kNoCharset, {a, a, a, a}},
    {"ZeroZeroBlank", "0086 " + kA, kNoCharset, {a, a, a, a}},
    {"EightySixHyphen", "86-" + kA, kNoCharset, {a, a, a, a}},
    {"CodeRightBeforeTheNumber", "\xB5\xE7\xBB\xB0:86" + kA, kGbk, {a, a, none, a}},
    {"ZeroZeroCodeRightBeforeTheNumber", "0086" + kA, kNoCharset, {a, a, none, a}},
    {"PlusCodeThenGrouped", "+86 138 1234 5678", kNoCharset, {none, a, none, a}},
    {"CodeInFullWidthParenthesesThenGrouped", "\xA3\xA8+86\xA3\xA9" "138-1234-5678", kGbk, {none, a, none, a}},
    {"CodeAfterADigit", "5+86" + kA, kNoCharset, {a, a, none, none}},
    // Full-width digits, read in the page's encoding only.
    {"FullWidthGbk", "\xCA\xD6\xBB\xFA\xA3\xBA" + wideGbk(kA), kGbk, {none, a, none, a}},
    {"FullWidthUtf8", "\xE6\x89\x8B\xE6\x9C\xBA\xEF\xBC\x9A" + wideUtf8(kA), kUtf8, {none, a, none, a}},
    {"FullWidthGroupedGbk", wideGbk("138") + kGbkFullWidthHyphen + wideGbk("1234") + kGbkFullWidthHyphen + wideGbk("5678"),
     kGbk, {none, a, none, a}},
    {"FullWidthWithFullWidthPlusUtf8", "\xEF\xBC\x8B" + wideUtf8("86") + " " + wideUtf8(kA), kUtf8, {none, a, none, a}},
    {"FullWidthGbkDetected", kGbkText + wideGbk(kA) + kGbkText, kNoCharset, {none, a, none, a}},
    {"FullWidthGbkDeclaredInAMetaElement", "<meta charset=\"gb2312\">" + wideGbk(kA), kNoCharset, {none, a, none, a}},
    {"FullWidthInALatin1Page", wideGbk(kA), kLatin1, {none, none, none, none}},
    {"Utf8FullWidthBytesInAGbkPage", wideUtf8(kA), kGbk, {none, none, none, none}},
    {"GbkFullWidthBytesInAUtf8Page", wideGbk(kA), kUtf8, {none, none, none, none}},
    // B0A3 B1A3 B3A3 ...: double-byte characters whose bytes hold A3 B1 A3 B3 ... one byte off.
    {"FullWidthBytesOutOfStepGbk", "\xB0" + wideGbk(kA) + "\xA1", kGbk, {none, none, none, none}},
    {"MixedWidthsAreNoNumber", wideGbk("138") + "12345678", kGbk, {none, none, none, none}},
    // E8 A3 B0 is one UTF-8 character; read as code page 936 its A3 B0 would be a full-width 0.
    {"Utf8CharacterHoldingA3B0BeforeANumber", "\xE8\xA3\xB0" + kA, kUtf8, {a, a, a, a}},
    {"FullWidthZeroBeforeANumberGbk", "\xA3\xB0" + kA, kGbk, {a, a, none, none}},
    {"FullWidthDigitAfterANumberGbk", kA + "\xA3\xB5", kGbk, {a, a, none, none}},
    // Longer digit runs: numbers inside them unless whole numbers are asked for.
    {"IdentityCardNumber", "\xC9\xED\xB7\xDD\xD6\xA4" "370181198512345678", kGbk, {{kB}, {kB}, none, none}},
    {"MillisecondTimestamp", "t=1718123456789", kNoCharset, {{kC}, {kC}, none, none}},
    {"TwelveDigitRun", "138123456789", kNoCharset, {a, a, none, none}},
    {"TwoNumbersInARow", kA + kD, kNoCharset, {{kA, kD}, {kA, kD}, none, none}},
    // The page ends at its first zero byte.
    {"ZeroByteCutsAGroupedNumber", "138 1234\0 5678"s, kNoCharset, {none, none, none, none}},
    {"ZeroByteCutsAFullWidthNumber", wideGbk("13812") + "\0"s + wideGbk("345678"), kGbk, {none, none, none, none}},
    {"ZeroByteAfterANumber", "+86 138 1234 5678\0"s + "9", kNoCharset, {none, a, none, a}},
};

// The first base supplies the server and the store, the second the parameter: a pair of table row
// and setting, so each row runs four times on a fresh store.
class FormCases : public FormsHarvest, public ::testing::WithParamInterface<std::tuple<FormCase, Setting>> {};

TEST_P(FormCases, KeepsTheNumbersOfTheSetting) {
  const auto& [c, setting] = GetParam();
  // A default NumberForms is the plain scan. Both context fields must be set before harvest() runs
  // the page.
  context.forms = setting == EveryForm || setting == EveryFormWhole ? NumberForms::all() : NumberForms();
  context.wholeNumbers = setting == Whole || setting == EveryFormWhole;
  EXPECT_EQ(harvest(c.body, c.contentType), c.expected[setting]);
}

INSTANTIATE_TEST_SUITE_P(Pages, FormCases,
                         ::testing::Combine(::testing::ValuesIn(kFormCases),
                                            ::testing::Values(Plain, EveryForm, Whole, EveryFormWhole)),
                         [](const auto& info) {
                           // Gives names such as GroupedWithDots_EveryForm, which are unique as
                           // long as the row names are.
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  kSettingNames[std::get<1>(info.param)];
                         });

// ---- each form on its own --------------------------------------------------

struct SingleFormCase {
  const char* forms;
  // In page order, not in the order of the form list: "plain,grouped,international,fullwidth"
  // gives kA, kD, kB, kC because the page has them so.
  Numbers expected;
};

class SingleForms : public FormsHarvest, public ::testing::WithParamInterface<SingleFormCase> {};

// One page with a number in each form: a form list takes those it names.
TEST_P(SingleForms, TakeOnlyTheirOwnNumbers) {
  std::string error;
  // value() throws if the list is refused, which fails the test instead of scanning with some
  // other forms.
  context.forms = NumberForms::parse(GetParam().forms, error).value();
  // Each number stands in one way of writing only, so the rows tell which forms were active. The
  // bars and blanks keep neighbours from joining into a longer run.
  const std::string page = kA + " | 159-0000-1111 | +86 181 1985 1234 | " + wideGbk(kC);
  EXPECT_EQ(harvest(page, kGbk), GetParam().expected);
}

// No list pulls in a form it does not name, with one exception: fullwidth alone brings plain with
// it. Once grouped is named as well this no longer happens, so "grouped,fullwidth" leaves out kA
// and kC, which have no separators.
INSTANTIATE_TEST_SUITE_P(Lists, SingleForms,
                         ::testing::Values(SingleFormCase{"plain", {kA}},
                                           // "181 1985 1234" after the code is grouped too.
                                           SingleFormCase{"grouped", {kD, kB}},
                                           SingleFormCase{"international", {kB}},
                                           // Full-width alone: plain numbers in either kind of digit.
                                           SingleFormCase{"fullwidth", {kA, kC}},
                                           SingleFormCase{"grouped,fullwidth", {kD, kB}},
                                           SingleFormCase{"plain,grouped,international,fullwidth", {kA, kD, kB, kC}}));

// The prefixes apply to every form.
TEST_F(FormsHarvest, PrefixesApplyToEveryForm) {
  std::string error;
  context.prefixes = NumberPrefixes::parse("15", error).value();
  context.forms = NumberForms::all();
  // Without the prefix rule this page would give three rows: kA grouped, kD behind a country code
  // and kC in full-width digits.
  EXPECT_EQ(harvest("138-1234-5678 +86 159 0000 1111 " + wideGbk(kC), kGbk), Numbers{kD});
}

// ---- the scan itself -------------------------------------------------------

// Without separators, codes or full-width digits, every form finds what the
// plain scan finds, also inside long digit runs (where most candidates fail).
TEST(NumberScan, EveryFormMatchesThePlainScanOnDigitsAndLetters) {
  // A fixed seed makes each run produce the same texts, so a failure can be repeated.
  std::mt19937 random(19);
  // Repeating 1, 3, 5 and 8 makes the start of a number likelier: five of the 21 characters are a
  // 1. The letters break the digit runs now and then.
  const char alphabet[] = "0123456789111133558xy";
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    // From 0 to 59 characters, so empty texts and texts too short for a number occur too.
    const int length = static_cast<int>(random() % 60);
    // sizeof also counts the terminating zero. Without the subtraction zero bytes would get into
    // the text, and a page ends at the first one.
    for (int i = 0; i < length; ++i) text += alphabet[random() % (sizeof alphabet - 1)];
    Numbers plain, every;
    for (const FoundNumber& n : findNumbers(text, NumberRules{})) plain.emplace_back(n.number());
    // An 86 may stand before a number by chance and be read as its country code. The lists must
    // still agree, because number() gives the eleven digits without the code.
    for (const FoundNumber& n : findNumbers(text, NumberRules{{}, NumberForms::all(), false}, PageEncoding::Gbk))
      every.emplace_back(n.number());
    ASSERT_EQ(every, plain) << text;
  }
}

// A number's bytes: where its form starts and ends on the page.
TEST(NumberScan, TellsWhereEachFormStartsAndEnds) {
  // The first form takes bytes 1 to 19, so its begin is 1 and its end 20, one past the last byte.
  // The second has 11 digits of three bytes each and runs from 21 to 54. The letters around them
  // are no digits, so both pass as whole numbers.
  const std::string text = "x(+86) 138 1234 5678y" + wideUtf8(kA) + "z";
  const auto found = findNumbers(text, NumberRules{{}, NumberForms::all(), true}, PageEncoding::Utf8);
  // Fatal, because the lines below index both entries.
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].number(), kA);
  EXPECT_EQ(text.substr(found[0].begin, found[0].end - found[0].begin), "(+86) 138 1234 5678");
  EXPECT_EQ(found[1].number(), kA);
  EXPECT_EQ(text.substr(found[1].begin, found[1].end - found[1].begin), wideUtf8(kA));
}

// Whether a page's full-width characters could change what the scan finds,
// in either encoding; when not, its encoding is not looked for.
struct CouldMatterCase {
  const char* name;
  std::string text;
  bool couldMatter;
};

class FullWidthCouldMatter : public ::testing::TestWithParam<CouldMatterCase> {};

TEST_P(FullWidthCouldMatter, OnlyForCharactersThatTakePartInAForm) {
  // The function is given no encoding, so it has to recognise the characters of both from the
  // bytes alone.
  EXPECT_EQ(fullWidthCouldMatter(GetParam().text), GetParam().couldMatter);
}

// Only the direct neighbour counts: a hyphen after the 8 of "138" could separate groups and gives
// true although no number follows, while the same hyphen after a letter gives false. In
// LeadByteAtTheEnd the text stops after A3, so there is no second byte to make a character.
INSTANTIATE_TEST_SUITE_P(
    Texts, FullWidthCouldMatter,
    ::testing::Values(CouldMatterCase{"AsciiOnly", "+86 138-1234-5678", false},
                      CouldMatterCase{"ChineseTextAndPunctuation", kGbkText + "\xA1\xA1\xA3\xA8\xB1\xB1", false},
                      CouldMatterCase{"DigitGbk", "x" + wideGbk("7"), true},
                      CouldMatterCase{"DigitUtf8", wideUtf8("0") + "x", true},
                      CouldMatterCase{"HyphenAfterADigitGbk", "138" + kGbkFullWidthHyphen, true},
                      CouldMatterCase{"HyphenAfterALetterGbk", "a" + kGbkFullWidthHyphen, false},
                      CouldMatterCase{"BlankAfterADigitGbk", "138" + kGbkFullWidthBlank, true},
                      CouldMatterCase{"BlankAfterADigitUtf8", "138" + kUtf8FullWidthBlank, true},
                      CouldMatterCase{"ClosingParenthesisAfterADigitUtf8", "(+86\xEF\xBC\x89", true},
                      CouldMatterCase{"OpeningParenthesisBeforeACodeGbk", "\xA3\xA8+86", true},
                      CouldMatterCase{"PlusBeforeADigitUtf8", "\xEF\xBC\x8B" "86", true},
                      CouldMatterCase{"LeadByteAtTheEnd", "138\xA3", false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the form list ---------------------------------------------------------

struct FormListCase {
  const char* list;
  const char* parsed;  // nullptr: refused
};

class FormLists : public ::testing::TestWithParam<FormListCase> {};

TEST_P(FormLists, ParseOrRefuse) {
  std::string error;
  const auto forms = NumberForms::parse(GetParam().list, error);
  if (GetParam().parsed == nullptr) {
    EXPECT_FALSE(forms);
    // A refusal must name all the accepted forms, so that the message alone tells the user what to
    // write.
    EXPECT_NE(error.find("plain, grouped, international and fullwidth"), std::string::npos) << error;
  } else {
    ASSERT_TRUE(forms) << error;
    // toList() gives the forms in one fixed order, whatever the order in the input, so the
    // expected text is that order and not an echo of the list.
    EXPECT_EQ(forms->toList(), GetParam().parsed);
  }
}

// Blanks and tabs around a name are ignored and a repeated name counts once. Refused are an empty
// list, an empty item such as the one after the comma in "plain,", a name in other letter case and
// an unknown name.
INSTANTIATE_TEST_SUITE_P(Lists, FormLists,
                         ::testing::Values(FormListCase{"plain", "plain"},
                                           FormListCase{" international ,grouped,\tgrouped", "grouped,international"},
                                           FormListCase{"fullwidth", "plain,fullwidth"},
                                           FormListCase{"fullwidth,grouped", "grouped,fullwidth"},
                                           FormListCase{"plain,grouped,international,fullwidth",
                                                        "plain,grouped,international,fullwidth"},
                                           FormListCase{"", nullptr}, FormListCase{"  ", nullptr},
                                           FormListCase{"plain,", nullptr}, FormListCase{"Plain", nullptr},
                                           FormListCase{"wide", nullptr}));

}  // namespace
}  // namespace zorvek
