/*
 * Two table-driven suites check the text work of ExportFormatter on code page 936 bytes: filling a
 * line template from a row, and deciding whether a row's province or city holds a search text.
 * Each table entry becomes one googletest case, whose body makes a single call and compares the
 * result. Both suites build their rows through one helper, and texts are written as raw bytes so
 * that a case can aim between the two bytes of a character.
 */
#include "export/export_formatter.h"

#include <gtest/gtest.h>

namespace zorvek {
namespace {

// 广州, 杭州, 江门, 九江, 广东, 浙江 and 移动 in code page 936.
const std::string kGuangzhou = "\xB9\xE3\xD6\xDD";
const std::string kHangzhou = "\xBA\xBC\xD6\xDD";
// BD AD (江) is the first character here and the last one in kJiujiang and kZhejiang, so the region
// cases can look for it at either end of a name.
const std::string kJiangmen = "\xBD\xAD\xC3\xC5";
const std::string kJiujiang = "\xBE\xC5\xBD\xAD";
const std::string kGuangdong = "\xB9\xE3\xB6\xAB";
const std::string kZhejiang = "\xD5\xE3\xBD\xAD";
const std::string kMobile = "\xD2\xC6\xB6\xAF";

ResultRow makeRow(std::string sequence, std::string number, std::string type,
                  std::string province, std::string city) {
  // The URL is the same for each row because neither the expected lines nor the region decisions
  // depend on it.
  return ResultRow{{std::move(sequence), std::move(number), std::move(type), std::move(province),
                    std::move(city), "http://example.test/contact/1"}};
}

struct LineCase {
  // Becomes the last part of the test's name, so it must be unique in its table and hold only
  // letters, digits and underscores.
  const char* name;
  std::string lineTemplate;
  ResultRow row;
  std::string expected;
};

class FormatLineTest : public testing::TestWithParam<LineCase> {};

TEST_P(FormatLineTest, BuildsTheLine) {
  const LineCase& c = GetParam();
  EXPECT_EQ(ExportFormatter::formatLine(c.lineTemplate, c.row), c.expected);
}

// Objects at namespace scope are initialised in their order of definition within a source file, so
// this row must stay below the strings it copies.
const ResultRow kRow = makeRow("1", "13800138000", kMobile, kGuangdong, kGuangzhou);

INSTANTIATE_TEST_SUITE_P(
    Tokens, FormatLineTest,
    testing::Values(
        LineCase{"DefaultTemplate", "{x}--{h}--{l}--{s}--{c}", kRow,
                 "1--13800138000--" + kMobile + "--" + kGuangdong + "--" + kGuangzhou},
        LineCase{"NumberOnly", "{h}", kRow, "13800138000"},
        LineCase{"SameTokenTwice", "{x}{x}", makeRow("7", "13800138000", "", "", ""), "77"},
        LineCase{"CapitalIsPlainText", "{C}", kRow, "{C}"},
        LineCase{"NoTokens", "abc", kRow, "abc"},
        LineCase{"OtherBracesKept", "{u}{h}{", kRow, "{u}13800138000{"},
        LineCase{"EmptyTemplate", "", kRow, ""},
        // A later pass searches what an earlier pass inserted.
        LineCase{"InsertedTokenReplacedByLaterPass", "{l}",
                 makeRow("1", "13800138000", "{c}", "", kHangzhou), kHangzhou},
        // An earlier pass never sees what a later pass inserts.
        LineCase{"InsertedTokenOfEarlierPassKept", "{c}",
                 makeRow("1", "13800138000", "", "", "{x}"), "{x}"},
        // "{h}" whose brace is the trail byte of a double-byte character is no token.
        LineCase{"NoMatchOnTrailByte", "\xB9{h}", kRow, "\xB9{h}"}),
    [](const testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

struct RegionCase {
  const char* name;
  RegionKind kind;
  // Both columns are given so that a match in the wrong one shows: ProvinceNotCity looks for BD
  // AD, which the city 浙江 holds and the province 广东 does not, and expects false.
  std::string province, city, region;
  bool expected;
};

class RegionMatchesTest : public testing::TestWithParam<RegionCase> {};

TEST_P(RegionMatchesTest, DecidesTheRow) {
  const RegionCase& c = GetParam();
  EXPECT_EQ(ExportFormatter::regionMatches(makeRow("1", "13800138000", kMobile, c.province, c.city),
                                           c.kind, c.region),
            c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Regions, RegionMatchesTest,
    testing::Values(
        RegionCase{"AnyIgnoresText", RegionKind::Any, "", "", "\xD4\xDA\xB4\xCB", true},
        RegionCase{"CityContainsSuffix", RegionKind::City, kGuangdong, kGuangzhou, "\xD6\xDD", true},
        RegionCase{"CityJiangAtStart", RegionKind::City, kGuangdong, kJiangmen, "\xBD\xAD", true},
        RegionCase{"CityJiangAtEnd", RegionKind::City, kJiangmen, kJiujiang, "\xBD\xAD", true},
        RegionCase{"ProvinceNotCity", RegionKind::Province, kGuangdong, kZhejiang, "\xBD\xAD", false},
        RegionCase{"CityNotProvince", RegionKind::City, kZhejiang, kGuangzhou, "\xBD\xAD", false},
        // 广东 is B9 E3 B6 AB: "E3 B6" straddles the two characters.
        RegionCase{"AcrossCharacterBoundary", RegionKind::Province, kGuangdong, "", "\xE3\xB6", false},
        RegionCase{"EmptyTextInNonEmpty", RegionKind::Province, kGuangdong, "", "", true},
        RegionCase{"EmptyTextNotInEmpty", RegionKind::Province, "", kGuangzhou, "", false},
        RegionCase{"CaseSensitive", RegionKind::City, "", "Shanghai", "shang", false}),
    [](const testing::TestParamInfo<RegionCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zorvek
