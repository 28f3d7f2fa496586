// The rows the generator writes: the province/city split of the geocoder's
// descriptions, the carrier by prefix, and samples of the generated store.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>

#include "../../tools/segment_fields.h"
#include "harvest/segment_database.h"

namespace zorvek {
namespace {

using segment_data::Region;

// The name becomes the last part of the test's name, so googletest needs it to be unique in the
// table and free of spaces and punctuation. The description is UTF-8 text, as the generator meets
// it before anything is stored.
struct SplitCase {
  const char* name;
  std::string description;
  Region expected;
};

class RegionSplit : public testing::TestWithParam<SplitCase> {};

TEST_P(RegionSplit, GivesProvinceAndCity) {
  EXPECT_EQ(segment_data::splitRegion(GetParam().description), GetParam().expected);
}

// The rows together fix the rules. A trailing 省 or 市 is dropped, so 广东省广州市 gives 广东 and 广州, but 盟,
// 地区, 自治州 and 林区 stay part of the city's name. A municipality fills both fields with the same
// name. The province is taken from the front only: 青海省海南藏族自治州 stays in 青海 although 海南 is a
// province too. Text with no known province goes to the city, as 某地市 does, while the bare country
// name leaves both fields empty.
const SplitCase kSplitCases[] = {
    {"ProvinceAndCity", "广东省广州市", {"广东", "广州"}},
    {"Municipality", "北京市", {"北京", "北京"}},
    {"MunicipalityChongqing", "重庆市", {"重庆", "重庆"}},
    {"AutonomousRegionShortName", "内蒙古呼和浩特市", {"内蒙古", "呼和浩特"}},
    {"League", "内蒙古锡林郭勒盟", {"内蒙古", "锡林郭勒盟"}},
    {"Xinjiang", "新疆乌鲁木齐市", {"新疆", "乌鲁木齐"}},
    {"XinjiangPrefecture", "新疆伊犁哈萨克自治州", {"新疆", "伊犁哈萨克自治州"}},
    {"XinjiangDistrict", "新疆喀什地区", {"新疆", "喀什地区"}},
    {"Guangxi", "广西南宁市", {"广西", "南宁"}},
    {"AutonomousPrefecture", "云南省大理白族自治州", {"云南", "大理白族自治州"}},
    {"ForestryArea", "湖北省神农架林区", {"湖北", "神农架林区"}},
    {"CityNamedLikeItsProvince", "吉林省吉林市", {"吉林", "吉林"}},
    {"ProvinceNameInsideCity", "青海省海南藏族自治州", {"青海", "海南藏族自治州"}},
    {"ThreeCharacterProvince", "黑龙江省齐齐哈尔市", {"黑龙江", "齐齐哈尔"}},
    {"FullAutonomousRegionName", "广西壮族自治区南宁市", {"广西", "南宁"}},
    {"ProvinceOnly", "广东省", {"广东", ""}},
    {"Country", "中国", {"", ""}},
    {"Nothing", "", {"", ""}},
    {"UnknownPlace", "某地市", {"", "某地"}},
};

// Without this generator the cases would be numbered, and a failure would not say which kind of
// place broke.
INSTANTIATE_TEST_SUITE_P(Cases, RegionSplit, testing::ValuesIn(kSplitCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The segment is the first seven digits of a phone number held as an integer. The flag is the
// second argument of carrierOf and says whether the geocoder knows the segment as mobile.
struct CarrierCase {
  int segment;
  bool knownMobile;
  std::string_view expected;
};

TEST(Carrier, FollowsThePrefixTable) {
  using namespace segment_data;
  // Most rows take the first segment of a prefix; the others sit on both sides of a change of
  // carrier. 1348999 and 1349000 share the prefix 134 but differ in carrier, so three digits are
  // not enough there. The last row shows that a false flag gives the unknown carrier whatever the
  // prefix says.
  const CarrierCase cases[] = {
      {1340000, true, kMobile},   {1348999, true, kMobile},  {1349000, true, kTelecom},
      {1349999, true, kTelecom},  {1350000, true, kMobile},  {1399999, true, kMobile},
      {1300000, true, kUnicom},   {1329999, true, kUnicom},  {1330000, true, kTelecom},
      {1400000, true, kUnknown},  {1440000, true, kUnknown}, {1450000, true, kUnicom},
      {1460000, true, kUnknown},  {1470000, true, kMobile},  {1480000, true, kUnknown},
      {1490000, true, kTelecom},  {1500000, true, kMobile},  {1520000, true, kMobile},
      {1530000, true, kTelecom},  {1540000, true, kUnknown}, {1550000, true, kUnicom},
      {1560000, true, kUnicom},   {1570000, true, kMobile},  {1590000, true, kMobile},
      {1800000, true, kTelecom},  {1810000, true, kTelecom}, {1820000, true, kMobile},
      {1840000, true, kMobile},   {1850000, true, kUnicom},  {1860000, true, kUnicom},
      {1870000, true, kMobile},   {1880000, true, kMobile},  {1890000, true, kTelecom},
      {1380013, false, kUnknown}, // a segment the geocoder does not know as mobile
  };
  for (const CarrierCase& c : cases) {
    EXPECT_EQ(carrierOf(c.segment, c.knownMobile), c.expected) << c.segment;
  }
}

// 16x, 17x and 19x: every prefix at its first and last segment, and 170 by its fourth digit.
TEST(Carrier, CoversSixteenSeventeenAndNineteen) {
  using namespace segment_data;
  // Three-digit and four-digit prefixes stand in one list. 170 has no row of its own, because its
  // carrier changes with the fourth digit; 1700 to 1709 cover it in full.
  const struct {
    int prefix;
    std::string_view expected;
  } prefixes[] = {
      {160, kUnknown},   {161, kUnknown},  {162, kTelecom},   {163, kUnknown},  {164, kUnknown},
      {165, kMobile},    {166, kUnicom},   {167, kUnicom},    {168, kUnknown},  {169, kUnknown},
      {1700, kTelecom},  {1701, kTelecom}, {1702, kTelecom},  {1703, kMobile},  {1704, kUnicom},
      {1705, kMobile},   {1706, kMobile},  {1707, kUnicom},   {1708, kUnicom},  {1709, kUnicom},
      {171, kUnicom},    {172, kMobile},   {173, kTelecom},   {174, kUnknown},  {175, kUnicom},
      {176, kUnicom},    {177, kTelecom},  {178, kMobile},    {179, kUnknown},
      {190, kTelecom},   {191, kTelecom},  {192, kBroadcast}, {193, kTelecom},  {194, kUnknown},
      {195, kMobile},    {196, kUnicom},   {197, kMobile},    {198, kMobile},   {199, kTelecom},
  };
  for (const auto& c : prefixes) {
    // A three-digit prefix spans 10,000 segments, a four-digit one 1,000.
    const int size = c.prefix < 1000 ? 10000 : 1000;
    // Both ends of the range are asked, so a prefix that spills into its neighbour shows. For 162
    // these are 1620000 and 1629999, for 1703 they are 1703000 and 1703999.
    for (int segment : {c.prefix * size, c.prefix * size + size - 1}) {
      EXPECT_EQ(carrierOf(segment, true), c.expected) << segment;
      // The flag outranks the prefix: the same segment loses its carrier as soon as the geocoder
      // does not know it as mobile.
      EXPECT_EQ(carrierOf(segment, false), kUnknown) << segment;
    }
  }
}

// Samples of the store the build generated, read the way the program reads it.
class GeneratedStore : public testing::Test {
 protected:
  // A skip in SetUp also keeps the test body from running, so a build tree without the generated
  // store reports skipped tests and not failed ones.
  void SetUp() override {
    file_ = std::string(ZORVEK_BIN_DIR) + "/pavix.px";
    if (!std::filesystem::exists(file_)) GTEST_SKIP() << file_ << " has not been generated";
  }
  // Path of the generated store, set in SetUp before a test body reads it.
  std::string file_;
};

// The four numbers prove the claim only together. From 1300000 to 1999999 there are 700000 whole
// numbers, so 700000 rows with as many distinct values between those ends leave no room for a gap
// or a duplicate.
TEST_F(GeneratedStore, HoldsEverySegmentOnce) {
  sqlite3* db = nullptr;
  // Opened read-only, so the check can neither create the file nor change it.
  ASSERT_EQ(sqlite3_open_v2(file_.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* statement = nullptr;
  // The last column counts segments by their second digit. Comparisons in SQLite yield 1 or 0, so
  // the sum is the number of matching rows: four digits with 100000 segments each make 400000.
  ASSERT_EQ(sqlite3_prepare_v2(db,
                               "select count(*), min(num), max(num), count(distinct num),"
                               " sum(substr(num, 2, 1) in ('3', '4', '5', '8'))"
                               " from list",
                               -1, &statement, nullptr),
            SQLITE_OK);
  // An aggregate without grouping yields exactly one row, even over an empty table, so a wrong
  // count shows in the values below and not here.
  ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(statement, 0), 700000);
  EXPECT_EQ(sqlite3_column_int(statement, 1), 1300000);
  EXPECT_EQ(sqlite3_column_int(statement, 2), 1999999);
  EXPECT_EQ(sqlite3_column_int(statement, 3), 700000);
  EXPECT_EQ(sqlite3_column_int(statement, 4), 400000);  // 13x, 14x, 15x, 18x
  // The statement has to go first, because sqlite3_close refuses a connection that still has one.
  sqlite3_finalize(statement);
  sqlite3_close(db);
}

TEST_F(GeneratedStore, AnswersKnownSegments) {
  // The second and third settings are the password and the ODBC driver; an empty driver chooses
  // the SQLite route.
  auto database = makeSegmentDatabase({file_, "", ""});
  database->open();
  ASSERT_TRUE(database->isOpen());
  // Answers come back in code page 936, two bytes for each Chinese character, while this source is
  // UTF-8. The expected texts are therefore spelled as bytes.
  const std::string mobile = "\xD6\xD0\xB9\xFA\xD2\xC6\xB6\xAF";   // 中国移动
  const std::string unicom = "\xD6\xD0\xB9\xFA\xC1\xAA\xCD\xA8";   // 中国联通
  const std::string telecom = "\xD6\xD0\xB9\xFA\xB5\xE7\xD0\xC5";  // 中国电信
  const std::string unknown = "\xCE\xB4\xD6\xAA";                  // 未知
  const std::string beijing = "\xB1\xB1\xBE\xA9";                  // 北京
  const std::string shandong = "\xC9\xBD\xB6\xAB";                 // 山东
  const std::string jinan = "\xBC\xC3\xC4\xCF";                    // 济南
  const std::string shanghai = "\xC9\xCF\xBA\xA3";                 // 上海
  EXPECT_EQ(database->lookup("1380013"), (SegmentInfo{mobile, beijing, beijing}));
  EXPECT_EQ(database->lookup("1300000"), (SegmentInfo{unicom, shandong, jinan}));
  EXPECT_EQ(database->lookup("1349000"), (SegmentInfo{telecom, beijing, beijing}));
  EXPECT_EQ(database->lookup("1500000"), (SegmentInfo{mobile, shanghai, shanghai}));
  // A row without a carrier still answers with the text for unknown, which differs from the wholly
  // empty answer for a segment that has no row.
  EXPECT_EQ(database->lookup("1400000"), (SegmentInfo{unknown, "", ""}));
  // The geocoder knows 180 0000 as Chinese mobile but not its place.
  EXPECT_EQ(database->lookup("1800000"), (SegmentInfo{telecom, "", ""}));
  // Below 1300000, the lowest segment stored, so there is no row and all three fields are empty.
  EXPECT_EQ(database->lookup("1290000"), SegmentInfo{});
}

TEST_F(GeneratedStore, AnswersSixteenSeventeenAndNineteen) {
  auto database = makeSegmentDatabase({file_, "", ""});
  database->open();
  ASSERT_TRUE(database->isOpen());
  const std::string mobile = "\xD6\xD0\xB9\xFA\xD2\xC6\xB6\xAF";     // 中国移动
  const std::string unicom = "\xD6\xD0\xB9\xFA\xC1\xAA\xCD\xA8";     // 中国联通
  const std::string telecom = "\xD6\xD0\xB9\xFA\xB5\xE7\xD0\xC5";    // 中国电信
  const std::string broadcast = "\xD6\xD0\xB9\xFA\xB9\xE3\xB5\xE7";  // 中国广电
  const std::string unknown = "\xCE\xB4\xD6\xAA";                    // 未知
  const std::string beijing = "\xB1\xB1\xBE\xA9";                    // 北京
  const std::string guangdong = "\xB9\xE3\xB6\xAB";                  // 广东
  const std::string guangzhou = "\xB9\xE3\xD6\xDD";                  // 广州
  const std::string hebei = "\xBA\xD3\xB1\xB1";                      // 河北
  const std::string handan = "\xBA\xAA\xB5\xA6";                     // 邯郸
  // The segments are strings here because lookup takes the seven digits as text, unlike carrierOf,
  // which takes a number.
  const struct {
    const char* segment;
    SegmentInfo expected;
  } cases[] = {
      // Places where the geocoder has them, mostly 17x.
      {"1700000", {telecom, beijing, beijing}},
      {"1705000", {mobile, beijing, beijing}},
      {"1707000", {unicom, beijing, beijing}},
      {"1770190", {telecom, guangdong, guangzhou}},
      {"1780030", {mobile, hebei, handan}},
      // Type only: the row is kept, with empty province and city.
      {"1703000", {mobile, "", ""}},
      {"1650000", {mobile, "", ""}},
      {"1660000", {unicom, "", ""}},
      {"1920000", {broadcast, "", ""}},
      {"1999999", {telecom, "", ""}},
      // Prefixes without a carrier.
      {"1600000", {unknown, "", ""}},
      {"1740000", {unknown, "", ""}},
      {"1940000", {unknown, "", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(database->lookup(c.segment), c.expected) << c.segment;
}

}  // namespace
}  // namespace zorvek
