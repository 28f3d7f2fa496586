/*
 * Checks the segment store from outside: a small SQLite file is written, opened through
 * makeSegmentDatabase and asked for seven-digit segments. The parameterised tests run once over
 * SQLite directly and once over ODBC, and both routes must give the same answers. The fixture
 * gives each test a folder of its own, and a test follows the order write, open, look up, close. A
 * store that is missing, broken or closed must answer with an empty SegmentInfo and not fail. A
 * second group of cases compares the ODBC connection string, built from path, password and driver,
 * and needs no database.
 */
#include "harvest/segment_database.h"

#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

#include "support/cp936_texts.h"
#include "text/texts.h"
#include "support/test_files.h"

namespace zorvek {
namespace {

namespace fs = std::filesystem;

// Expected answers in code page 936.
using test::kBeijing;
using test::kGuangdong;
using test::kGuangzhou;
using test::kMobile;
using test::kShanghai;
using test::kTelecom;
using test::kUnicom;
// Has to stay above kMainCases, which copies it at start-up: objects in one source file are
// initialised from top to bottom.
const std::string& kUnknown = texts::unknownType();

using test::writeSqliteFile;

// Builds values far longer than a usual city name. 城 taken 400 times is 1200 bytes of UTF-8 in the
// file and 800 bytes of code page 936 in the answer. A count of zero gives an empty string.
std::string repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// The columns in another order than usual, with columns that do not matter,
// so that reading by name is what finds lx, sf and cs.
const std::string kMainFixture =
    "create table list (note text, cs text, num integer primary key, sf text, lx text, n2 int);"
    "insert into list values ('a', '北京', 1380013, '北京', '中国移动', 1);"
    "insert into list values ('b', '', 1400000, '', '未知', 2);"
    "insert into list values ('c', '', 1500000, '', '中国联通', 3);"
    "insert into list values ('d', '广州', 1510000, '广东', null, 4);"
    "insert into list values ('e', null, 1520000, null, '中国电信', 5);"
    "insert into list values ('f', '" + repeated("城", 400) + "', 1530000, '上海', '中国电信', 6);";

// Without a primary key a segment can have two rows: the first one answers.
const std::string kTwoRowsFixture =
    "create table list (num integer, lx text, sf text, cs text);"
    "insert into list values (1380013, '中国移动', '北京', '北京');"
    "insert into list values (1380013, '中国联通', '上海', '上海');";

// One way to reach the store; the whole fixture runs once per route.
struct Route {
  const char* name;
  const char* odbcDriver;  // empty: the SQLite store
};

// Asks the ODBC driver manager for its list of drivers and looks for an exact, case-sensitive
// match. If not even an environment can be allocated, the answer is no, and the tests of that
// route are skipped.
bool odbcDriverInstalled(const std::string& wanted) {
  SQLHENV environment = SQL_NULL_HENV;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &environment))) return false;
  // The driver manager wants the ODBC version declared before the environment is used for anything
  // else; without it SQLDrivers fails and no driver would be found.
  SQLSetEnvAttr(environment, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  bool found = false;
  SQLCHAR description[256], attributes[1024];
  SQLSMALLINT descriptionLength = 0, attributesLength = 0;
  SQLUSMALLINT direction = SQL_FETCH_FIRST;
  // The end of the list comes back as SQL_NO_DATA, which does not count as success and so ends the
  // loop.
  while (SQL_SUCCEEDED(SQLDrivers(environment, direction, description, sizeof description,
                                  &descriptionLength, attributes, sizeof attributes,
                                  &attributesLength))) {
    // The first call starts the list and later ones move on; left at the first, the loop would get
    // the same driver again and again.
    direction = SQL_FETCH_NEXT;
    // The loop runs on after a match, which leaves a single way out, past the call that frees the
    // environment.
    if (wanted == reinterpret_cast<const char*>(description)) found = true;
  }
  SQLFreeHandle(SQL_HANDLE_ENV, environment);
  return found;
}

class SegmentDatabaseTest : public testing::TestWithParam<Route> {
 protected:
  void SetUp() override {
    // The empty driver name of the SQLite route is tested first, so that route does not depend on
    // the driver manager at all.
    if (*GetParam().odbcDriver && !odbcDriverInstalled(GetParam().odbcDriver)) {
      GTEST_SKIP() << "ODBC driver " << GetParam().odbcDriver << " is not installed";
    }
    // ctest runs test cases as separate processes, possibly at once.
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    // Names of parameterised tests contain slashes, as in Routes/SegmentDatabaseTest and
    // AnswersFromTheTableByColumnName/Sqlite. In a path these would make nested folders, so they
    // become underscores and one flat folder name results.
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    folder_ = fs::path(ZORVEK_TEST_TMP) / ("segdb_" + name + "_" + std::to_string(getpid()));
    // Process ids come round again, so a folder left by a run that died could have the same name;
    // its files would spoil the tests that expect none.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override {
    // TearDown runs even after SetUp has skipped, and then the folder was not yet chosen.
    if (!folder_.empty()) fs::remove_all(folder_);
  }

  // Makes the store for the route under test but does not open it, because several tests look at
  // what happens before or without a successful open.
  std::unique_ptr<SegmentDatabase> databaseFor(const fs::path& file,
                                               const std::string& password = "") {
    return makeSegmentDatabase({file.string(), password, GetParam().odbcDriver});
  }

  // The store over pavix.px in the test's folder, made from `fixture` and opened.
  std::unique_ptr<SegmentDatabase> openedStore(const std::string& fixture) {
    writeSqliteFile(folder_ / "pavix.px", fixture);
    auto database = databaseFor(folder_ / "pavix.px");
    database->open();
    return database;
  }

  // Empty until SetUp has passed its skip; after that it is an existing folder that belongs to
  // this test alone.
  fs::path folder_;
};

// A segment and the answer it must give; an expected value of {} stands for no answer at all.
struct LookupCase {
  const char* segment;
  SegmentInfo expected;
};

// Answers of kMainFixture.
const LookupCase kMainCases[] = {
    {"1380013", {kMobile, kBeijing, kBeijing}},
    {"1400000", {kUnknown, "", ""}},                // "未知" comes back as it is
    {"1500000", {kUnicom, "", ""}},                 // empty province and city
    {"1510000", {"", kGuangdong, kGuangzhou}},      // NULL type reads as empty
    {"1520000", {kTelecom, "", ""}},                // NULL province and city
    {"1530000", {kTelecom, kShanghai, repeated("\xB3\xC7", 400)}},  // a long value, whole
    {"1399999", {}},                                // no row
    {"0000000", {}},
    {"138001", {}},    // not seven digits
    {"13800130", {}},
    {"138001a", {}},
    {"1380013 ", {}},
    {"", {}},
};

// Covers rows with empty and NULL fields, a long value, segments without a row and input that is
// not seven digits. NULL must read as an empty string, so a missing type with a known place still
// gives the place.
TEST_P(SegmentDatabaseTest, AnswersFromTheTableByColumnName) {
  const fs::path file = folder_ / "pavix.px";
  writeSqliteFile(file, kMainFixture);
  auto database = databaseFor(file);
  database->open();
  // Stops here on failure; otherwise each row below would fail too and hide the real cause.
  ASSERT_TRUE(database->isOpen());
  for (const LookupCase& c : kMainCases) {
    EXPECT_EQ(database->lookup(c.segment), c.expected) << c.segment;
  }
  // The same segment twice in a row: nothing is left open between lookups.
  EXPECT_EQ(database->lookup("1380013"), (SegmentInfo{kMobile, kBeijing, kBeijing}));
  EXPECT_EQ(database->lookup("1380013"), (SegmentInfo{kMobile, kBeijing, kBeijing}));
}

// The two rows differ in all three answers, so a store that took the last one, or mixed them,
// would show.
TEST_P(SegmentDatabaseTest, FirstOfTwoRowsAnswers) {
  const fs::path file = folder_ / "pavix.px";
  writeSqliteFile(file, kTwoRowsFixture);
  auto database = databaseFor(file);
  database->open();
  EXPECT_EQ(database->lookup("1380013"), (SegmentInfo{kMobile, kBeijing, kBeijing}));
}

TEST_P(SegmentDatabaseTest, MissingFileGivesEmptyAnswersAndIsNotCreated) {
  const fs::path file = folder_ / "pavix.px";
  auto database = databaseFor(file);
  database->open();
  EXPECT_FALSE(database->isOpen());
  EXPECT_EQ(database->lookup("1380013"), SegmentInfo{});
  // Checked last, after both open and lookup had their chance. SQLite creates a missing file when
  // it is opened with the default flags, so the store has to ask for something else.
  EXPECT_FALSE(fs::exists(file));
}

TEST_P(SegmentDatabaseTest, FileDeletedWhileClosedGivesEmptyAnswersNextTime) {
  const fs::path file = folder_ / "pavix.px";
  writeSqliteFile(file, kMainFixture);
  auto database = databaseFor(file);
  database->open();
  // Shows that the store did answer before the file went; without this the empty answer at the end
  // would prove little.
  EXPECT_EQ(database->lookup("1380013").type, kMobile);
  database->close();
  fs::remove(file);
  database->open();
  EXPECT_FALSE(database->isOpen());
  EXPECT_EQ(database->lookup("1380013"), SegmentInfo{});
}

// Answers given once are given again, each for its own segment, in any
// order, while the store stays open.
TEST_P(SegmentDatabaseTest, AsksAgainAndGetsTheSameAnswers) {
  auto database = openedStore(kMainFixture);
  // The first round only asks, including the segments with no row and the malformed ones. The
  // second round goes backwards, so an answer kept under the wrong segment, or simply the latest
  // one, would not match.
  for (const LookupCase& c : kMainCases) database->lookup(c.segment);
  for (auto c = std::rbegin(kMainCases); c != std::rend(kMainCases); ++c) {
    EXPECT_EQ(database->lookup(c->segment), c->expected) << c->segment;
  }
}

// A file changed while the store was closed answers with its new rows: no
// earlier answer outlives the close.
TEST_P(SegmentDatabaseTest, FileReplacedWhileClosedAnswersFromTheNewFile) {
  auto database = openedStore(kMainFixture);
  EXPECT_EQ(database->lookup("1380013"), (SegmentInfo{kMobile, kBeijing, kBeijing}));
  // Asked while it has no row, because a remembered absence must be forgotten at close just like a
  // remembered answer. The new file has a row for this segment.
  EXPECT_EQ(database->lookup("1399999"), SegmentInfo{});
  database->close();
  // The new rows go into a fresh file, where creating the table cannot collide with the one
  // already there.
  fs::remove(folder_ / "pavix.px");
  writeSqliteFile(folder_ / "pavix.px",
                  "create table list (num integer, lx text, sf text, cs text);"
                  "insert into list values (1380013, '中国联通', '上海', '上海');"
                  "insert into list values (1399999, '中国电信', '广东', '广州');");
  database->open();
  EXPECT_EQ(database->lookup("1380013"), (SegmentInfo{kUnicom, kShanghai, kShanghai}));
  EXPECT_EQ(database->lookup("1399999"), (SegmentInfo{kTelecom, kGuangdong, kGuangzhou}));
}

// Walks through the states in turn: never opened, opened, closed twice, opened again. The lookups
// in the closed states must be empty, and the last one must answer from the file again.
TEST_P(SegmentDatabaseTest, LookupAfterCloseIsEmptyAndCloseTwiceIsHarmless) {
  const fs::path file = folder_ / "pavix.px";
  writeSqliteFile(file, kMainFixture);
  auto database = databaseFor(file);
  EXPECT_EQ(database->lookup("1380013"), SegmentInfo{});  // never opened
  database->open();
  database->close();
  database->close();
  EXPECT_FALSE(database->isOpen());
  EXPECT_EQ(database->lookup("1380013"), SegmentInfo{});
  database->open();  // a later run opens it again
  EXPECT_EQ(database->lookup("1380013").type, kMobile);
}

// Only the answer is checked and not isOpen. SQLite reads a file late, so one that is no database
// may be noticed at the first query and not at the opening.
TEST_P(SegmentDatabaseTest, WrongTableOrNoDatabaseGivesEmptyAnswers) {
  const fs::path wrongTable = folder_ / "wrong.px";
  writeSqliteFile(wrongTable, "create table other (num integer, lx text, sf text, cs text);"
                              "insert into other values (1380013, 'x', 'y', 'z');");
  const fs::path notDatabase = folder_ / "text.px";
  // The stream is a temporary, destroyed at the end of this statement, so the text is written out
  // and the file closed before a store opens it.
  std::ofstream(notDatabase) << "this is not a database file, just some text\n";
  const fs::path textNum = folder_ / "textnum.px";  // num held as text never equals a number
  writeSqliteFile(textNum, "create table list (num text, lx text, sf text, cs text);"
                           "insert into list values ('x1380013', 'x', 'y', 'z');");
  for (const fs::path& file : {wrongTable, notDatabase, textNum}) {
    auto database = databaseFor(file);
    database->open();
    EXPECT_EQ(database->lookup("1380013"), SegmentInfo{}) << file;
    database->close();
  }
}

// The store has no password of its own; the setting must not stop it.
TEST_P(SegmentDatabaseTest, PasswordSettingDoesNotStopAStoreWithoutOne) {
  const fs::path file = folder_ / "pavix.px";
  writeSqliteFile(file, kMainFixture);
  auto database = databaseFor(file, "k3Zp9Qr2Lm8X");
  database->open();
  EXPECT_EQ(database->lookup("1380013"), (SegmentInfo{kMobile, kBeijing, kBeijing}));
}

// A folder with a non-ASCII name (UTF-8 on this file system).
TEST_P(SegmentDatabaseTest, OpensAFileInAFolderWithAChineseName) {
  const fs::path file = folder_ / "号码" / "pavix.px";
  // SQLite creates files but not folders, so the parent has to exist before the fixture is
  // written.
  fs::create_directories(file.parent_path());
  writeSqliteFile(file, kMainFixture);
  auto database = databaseFor(file);
  database->open();
  EXPECT_EQ(database->lookup("1380013"), (SegmentInfo{kMobile, kBeijing, kBeijing}));
}

// Needs no installed driver and so stands outside the fixture. The file itself is good, which
// leaves the driver's name as the only reason for the store to stay closed.
TEST(SegmentDatabaseOdbc, UnknownDriverLeavesTheStoreClosed) {
  const fs::path file = fs::path(ZORVEK_TEST_TMP) / ("segdb_driver_" + std::to_string(getpid()));
  writeSqliteFile(file, kMainFixture);
  auto database = makeSegmentDatabase({file.string(), "", "No Such Driver"});
  database->open();
  EXPECT_FALSE(database->isOpen());
  EXPECT_EQ(database->lookup("1380013"), SegmentInfo{});
  // No fixture clears up here, so the test removes its own file.
  fs::remove(file);
}

// Each test of the fixture gets the endings Sqlite and Odbc. The driver must be listed by the
// driver manager under exactly the name given here, or the Odbc half is skipped.
INSTANTIATE_TEST_SUITE_P(Routes, SegmentDatabaseTest,
                         testing::Values(Route{"Sqlite", ""}, Route{"Odbc", "SQLite3"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The three inputs of buildConnectionString and the whole string they must give.
struct ConnectionCase {
  const char* name;
  std::string file, password, driver, expected;
};

class ConnectionStringCases : public testing::TestWithParam<ConnectionCase> {};

TEST_P(ConnectionStringCases, IsBuiltPieceByPiece) {
  const ConnectionCase& c = GetParam();
  EXPECT_EQ(buildConnectionString(c.file, c.password, c.driver), c.expected);
}

// Stands above the table because the rows copy it during start-up.
const std::string kAccess = "Microsoft Access Driver (*.mdb)";

// DefaultDir is the path up to its last real separator, either kind of slash, and is empty when
// there is none. PWD appears only with a password. In the row TrailByteBackslashBeforeName, 0x95
// and 0x5C are read as one character, so the last real backslash is the one after C: and the
// folder is just C:. In the UTF-8 row a slash follows 0xB7, but 0x2F is too low for a second byte
// in code page 936, so it still separates.
const ConnectionCase kConnectionCases[] = {
    {"WindowsPath", "C:\\Program Files\\zv\\pavix.px", "", kAccess,
     "ODBC;DBQ=C:\\Program Files\\zv\\pavix.px;DefaultDir=C:\\Program Files\\zv;"
     "Driver={Microsoft Access Driver (*.mdb)};FIL=MS Access;"},
    {"WithPassword", "C:\\zv\\pavix.px", "abcdef123456", kAccess,
     "ODBC;DBQ=C:\\zv\\pavix.px;DefaultDir=C:\\zv;"
     "Driver={Microsoft Access Driver (*.mdb)};FIL=MS Access;PWD=abcdef123456;"},
    // 0x95 0x5C is one double-byte character whose second byte is a backslash.
    {"TrailByteBackslashInFolder", "C:\\\x95\x5C\\pavix.px", "", "D",
     "ODBC;DBQ=C:\\\x95\x5C\\pavix.px;DefaultDir=C:\\\x95\x5C;Driver={D};FIL=MS Access;"},
    {"TrailByteBackslashBeforeName", "C:\\zv\x95\x5Cpavix.px", "", "D",
     "ODBC;DBQ=C:\\zv\x95\x5Cpavix.px;DefaultDir=C:;Driver={D};FIL=MS Access;"},
    {"TwoDoubleByteCharacters", "D:\\\xD5\xD2\x95\x5C\\a.px", "", "D",
     "ODBC;DBQ=D:\\\xD5\xD2\x95\x5C\\a.px;DefaultDir=D:\\\xD5\xD2\x95\x5C;Driver={D};FIL=MS Access;"},
    {"LinuxPath", "/opt/zv/pavix.px", "", "SQLite3",
     "ODBC;DBQ=/opt/zv/pavix.px;DefaultDir=/opt/zv;Driver={SQLite3};FIL=MS Access;"},
    // 号 in UTF-8 ends in a byte that must not swallow the slash after it.
    {"Utf8FolderName", "/opt/\xE5\x8F\xB7/pavix.px", "", "SQLite3",
     "ODBC;DBQ=/opt/\xE5\x8F\xB7/pavix.px;DefaultDir=/opt/\xE5\x8F\xB7;Driver={SQLite3};"
     "FIL=MS Access;"},
    {"NoFolder", "pavix.px", "", "D", "ODBC;DBQ=pavix.px;DefaultDir=;Driver={D};FIL=MS Access;"},
};

INSTANTIATE_TEST_SUITE_P(Cases, ConnectionStringCases, testing::ValuesIn(kConnectionCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zorvek
