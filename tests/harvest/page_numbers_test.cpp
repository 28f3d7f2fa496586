// A page scanned as its bytes arrive finds exactly what the scan of the whole
// page finds: a table of pages (numbers in every form the settings allow,
// full-width ones in code page 936 and UTF-8, declared, detected, out of step,
// cut by a zero byte) under each setting, cut at every byte in the part that
// holds the numbers.
#include "harvest/page_numbers.h"

#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "full_width_digits.h"

namespace zorvek {
namespace {

using namespace std::string_literals;

std::string wide(std::string_view ascii, bool utf8) { return test::fullWidthDigits(ascii, utf8); }

// 北京市朝阳区科技有限公司，联系人：张先生。: bytes of 0x40 or more only, so
// code page 936 characters must be followed from far back.
const std::string kGbkSentence =
    "\xB1\xB1\xBE\xA9\xCA\xD0\xB3\xAF\xD1\xF4\xC7\xF8\xBF\xC6\xBC\xBC\xD3\xD0\xCF\xDE\xB9\xAB\xCB\xBE"
    "\xA3\xAC\xC1\xAA\xCF\xB5\xC8\xCB\xA3\xBA\xD5\xC5\xCF\xC8\xC9\xFA\xA1\xA3";
// The same in UTF-8.
const std::string kUtf8Sentence =
    "\xE5\x8C\x97\xE4\xBA\xAC\xE5\xB8\x82\xE6\x9C\x9D\xE9\x98\xB3\xE5\x8C\xBA\xE7\xA7\x91\xE6\x8A\x80"
    "\xE6\x9C\x89\xE9\x99\x90\xE5\x85\xAC\xE5\x8F\xB8\xEF\xBC\x8C\xE8\x81\x94\xE7\xB3\xBB\xE4\xBA\xBA"
    "\xEF\xBC\x9A\xE5\xBC\xA0\xE5\x85\x88\xE7\x94\x9F\xE3\x80\x82";

std::string repeated(const std::string& text, std::size_t atLeast) {
  std::string out;
  while (out.size() < atLeast) out += text;
  return out;
}

// Numbers in every form, written with the full-width characters of one encoding.
std::string formsIn(bool utf8, const std::string& sentence) {
  const std::string hyphen = utf8 ? "\xEF\xBC\x8D" : "\xA3\xAD", blank = utf8 ? "\xE3\x80\x80" : "\xA1\xA1";
  const std::string open = utf8 ? "\xEF\xBC\x88" : "\xA3\xA8", close = utf8 ? "\xEF\xBC\x89" : "\xA3\xA9";
  const std::string plus = utf8 ? "\xEF\xBC\x8B" : "\xA3\xAB";
  return sentence + "13812345678 " + sentence + "138 1234 5678," + sentence + "159-0000-1111" + sentence +
         "(138.1234.5678)" + "138" + hyphen + "1234" + hyphen + "5678" + sentence + "138" + blank + "1234" + blank +
         "5678" + "+86 13812345678," + "(+86)15900001111" + "0086 18123456789" + sentence + "86-13812345678" +
         "5+8613812345678" + open + "+86" + close + "138-1234-5678" + sentence + wide("13812345678", utf8) +
         sentence + wide("159", utf8) + hyphen + wide("0000", utf8) + hyphen + wide("1111", utf8) + plus +
         wide("86", utf8) + " " + wide("18123456789", utf8) + sentence + "\xB0" + wide("13812345678", false) +
         "\xA1" + sentence + "370181198512345678 t=1718123456789 138123456789 1381234567815900001111" + sentence +
         "\xA3\xB0" + "13812345678" + "13812345678\xA3\xB5" + wide("138", utf8) + "12345678" + sentence +
         "0138 1234 5678 138-1234-56789 " + sentence + wide("1381234", utf8) + sentence + wide("5678", utf8);
}

struct PageCase {
  const char* name;
  std::string contentType;
  std::string body;
};

// Each page's numbers lie past the window that decides its encoding, so the
// streamed scan reaches them piece by piece.
const std::string kGbkHead = repeated(kGbkSentence + "13800138000 ", kEncodingWindowBytes + 100);
const std::string kUtf8Head = repeated(kUtf8Sentence + "13800138000 ", kEncodingWindowBytes + 100);

const PageCase kPages[] = {
    {"GbkDeclaredInTheHeader", "text/html; charset=gbk", kGbkHead + formsIn(false, kGbkSentence)},
    {"Utf8DeclaredInAMetaElement", "text/html", "<meta charset=\"utf-8\">" + kUtf8Head + formsIn(true, kUtf8Sentence)},
    {"GbkDetected", "text/html", kGbkHead + formsIn(false, kGbkSentence)},
    {"Utf8BytesInAGbkPage", "text/html; charset=gbk", kGbkHead + formsIn(true, kGbkSentence)},
    {"Latin1", "text/html; charset=iso-8859-1", kGbkHead + formsIn(false, kGbkSentence)},
    // An odd byte before a long run of double-byte characters puts the later
    // full-width digits out of step, far behind any piece's start.
    {"GbkOutOfStep", "text/html; charset=gbk", kGbkHead + "\xB0" + repeated(kGbkSentence, 300) +
                                                  formsIn(false, kGbkSentence)},
    {"ZeroByteInANumber", "text/html; charset=gbk",
     kGbkHead + formsIn(false, kGbkSentence) + "138 12\0"s + "34 5678 13812345678"},
    {"ShortPage", "text/html; charset=utf-8", formsIn(true, kUtf8Sentence)},
};

struct RulesCase {
  const char* name;
  NumberForms forms;
  bool wholeNumbers;
};

void PrintTo(const PageCase& page, std::ostream* out) { *out << page.name; }
void PrintTo(const RulesCase& rules, std::ostream* out) { *out << rules.name; }

const RulesCase kRules[] = {
    {"Plain", NumberForms(), false},
    {"EveryForm", NumberForms::all(), false},
    {"Whole", NumberForms(), true},
    {"EveryFormWhole", NumberForms::all(), true},
};

using Found = std::vector<std::tuple<std::string, std::size_t, std::size_t>>;

Found flat(const std::vector<FoundNumber>& numbers) {
  Found out;
  for (const FoundNumber& number : numbers) out.emplace_back(std::string(number.number()), number.begin, number.end);
  return out;
}

Found streamed(const PageCase& page, const NumberRules& rules, const std::vector<std::size_t>& cuts) {
  StreamedPageScan scan(rules);
  scan.restart(page.contentType);
  std::size_t from = 0;
  for (std::size_t cut : cuts) {
    scan.take(std::string_view(page.body).substr(from, cut - from));
    from = cut;
  }
  scan.take(std::string_view(page.body).substr(from));
  return flat(scan.finish());
}

class StreamedScan : public ::testing::TestWithParam<std::tuple<PageCase, RulesCase>> {
 protected:
  void SetUp() override {
    const auto& [page, rulesCase] = GetParam();
    rules.forms = rulesCase.forms;
    rules.wholeNumbers = rulesCase.wholeNumbers;
    whole = flat(findPageNumbers(page.contentType, page.body, rules));
    ASSERT_FALSE(whole.empty());
  }
  NumberRules rules;
  Found whole;
};

TEST_P(StreamedScan, EveryCutFindsWhatTheWholePageGives) {
  const PageCase& page = std::get<0>(GetParam());
  // Cuts within the page's first window change nothing: it is held whole.
  const std::size_t firstCut = page.body.size() > kEncodingWindowBytes ? kEncodingWindowBytes - 64 : 1;
  for (std::size_t cut = firstCut; cut < page.body.size(); ++cut) {
    ASSERT_EQ(streamed(page, rules, {cut}), whole) << "cut at " << cut;
  }
}

TEST_P(StreamedScan, PiecesOfEverySizeFindWhatTheWholePageGives) {
  const PageCase& page = std::get<0>(GetParam());
  std::mt19937 random(7);
  for (std::size_t size : {1, 2, 3, 5, 16, 47, 1000, 4096}) {
    std::vector<std::size_t> cuts;
    for (std::size_t at = size; at < page.body.size(); at += size) cuts.push_back(at);
    ASSERT_EQ(streamed(page, rules, cuts), whole) << "pieces of " << size;
  }
  std::vector<std::size_t> cuts;
  std::uniform_int_distribution<std::size_t> step(1, 80);
  for (std::size_t at = step(random); at < page.body.size(); at += step(random)) cuts.push_back(at);
  EXPECT_EQ(streamed(page, rules, cuts), whole) << "pieces of random sizes";
}

INSTANTIATE_TEST_SUITE_P(Pages, StreamedScan, ::testing::Combine(::testing::ValuesIn(kPages), ::testing::ValuesIn(kRules)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// Listing each number once keeps the first place of each, in order.
TEST_P(StreamedScan, EachNumberOnceKeepsTheFirstOfEach) {
  const PageCase& page = std::get<0>(GetParam());
  Found firsts;
  std::set<std::string> seen;
  for (const auto& number : whole)
    if (seen.insert(std::get<0>(number)).second) firsts.push_back(number);
  StreamedPageScan scan(rules, true);
  scan.restart(page.contentType);
  for (std::size_t at = 0; at < page.body.size(); at += 100) scan.take(std::string_view(page.body).substr(at, 100));
  EXPECT_EQ(flat(scan.finish()), firsts);
}

// A body fetched again replaces what came of the first one.
TEST(StreamedScanRestart, ForgetsTheEarlierBody) {
  for (bool firstOfEachNumber : {false, true}) {
    StreamedPageScan scan(NumberRules{}, firstOfEachNumber);
    scan.restart("text/html");
    scan.take("13812345678 1590000");
    scan.restart("text/html");
    scan.take("1111 13812345678");
    const Found found = flat(scan.finish());
    ASSERT_EQ(found.size(), 1u) << firstOfEachNumber;
    EXPECT_EQ(found[0], std::make_tuple("13812345678"s, std::size_t{5}, std::size_t{16})) << firstOfEachNumber;
  }
}

// The plain scan keeps no more than ten bytes between pieces.
TEST(StreamedScanMemory, PlainScanCarriesAtMostTenBytes) {
  NumberRules rules;
  StreamedPageScan scan(rules);
  scan.restart("text/html");
  const std::string piece(64 * 1024, 'x');
  std::size_t most = 0;
  for (int i = 0; i < 8; ++i) {
    scan.take(piece);
    most = std::max(most, scan.carried());
  }
  EXPECT_LE(most, kPlainLookAhead);
}

}  // namespace
}  // namespace zorvek
