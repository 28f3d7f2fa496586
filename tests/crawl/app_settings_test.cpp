// The installation settings file: defaults, every key, bad values, and the
// shipped file agreeing with the built-in defaults.
#include "crawl/app_settings.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_files.h"
#include "text/app_paths.h"

namespace zorvek {
namespace {

// Each test here writes a small settings text to a file, loads it with loadAppSettings and
// compares the returned AppSettings field by field. Cases that should change nothing go through
// expectDefaults, which takes its expected values partly from default-constructed settings structs
// and partly from literals. The two parameterised suites feed lines of the [harvest] section, and
// each case expects either a value that was read or exactly one message in refusals. Every test
// and case writes under its own file name, so none reads text left by another.
std::string writeIni(const std::string& name, const std::string& text) {
  const std::string path = std::string(ZORVEK_TEST_TMP) + "/" + name;
  test::writeFile(path, text);
  return path;
}

// Values compared with a default-constructed struct follow a change made there; the literals, such
// as the prefix list, have to be edited here by hand. The shipped file passes through the same
// checks, so a default that it states must change in both places.
void expectDefaults(const AppSettings& s) {
  const EngineSettings engines;
  EXPECT_EQ(s.engines.hosts, engines.hosts);
  EXPECT_EQ(s.engines.cookieDomain, "google");
  EXPECT_EQ(s.database.file, pathBesideProgram("pavix.px"));
  EXPECT_EQ(s.database.password, "");
  EXPECT_EQ(s.database.odbcDriver, "");
  const FetcherSettings net;
  EXPECT_EQ(s.fetcher.connectTimeoutMs, net.connectTimeoutMs);
  EXPECT_EQ(s.fetcher.lowSpeedBytesPerSecond, net.lowSpeedBytesPerSecond);
  EXPECT_EQ(s.fetcher.lowSpeedSeconds, net.lowSpeedSeconds);
  EXPECT_EQ(s.fetcher.totalTimeoutMs, net.totalTimeoutMs);
  EXPECT_EQ(s.fetcher.maxRedirects, net.maxRedirects);
  EXPECT_EQ(s.fetcher.maxBodyBytes, net.maxBodyBytes);
  EXPECT_EQ(s.fetcher.maxConcurrentTransfers, net.maxConcurrentTransfers);
  EXPECT_EQ(s.fetcher.maxCookiesPerDomain, net.maxCookiesPerDomain);
  EXPECT_EQ(s.fetcher.maxCookies, net.maxCookies);
  // Without a key, the cookie file and the session file lie in the user's data directory, while
  // the database file above is looked for beside the program.
  EXPECT_EQ(s.fetcher.cookieFile, (std::filesystem::path(userDataDir()) / "cookies.txt").string());
  EXPECT_EQ(s.fetcher.caFile, "");
  const MakerSettings maker;
  EXPECT_EQ(s.maker.site, maker.site);
  EXPECT_EQ(s.maker.smsPage, maker.smsPage);
  EXPECT_EQ(s.maker.forum, maker.forum);
  EXPECT_EQ(s.listPageHost, "www.zorvek-directory.cn");
  EXPECT_FALSE(s.links.followHttps);
  EXPECT_FALSE(s.links.followRelative);
  EXPECT_TRUE(s.engines.sections.empty());
  EXPECT_EQ(s.session.file, (std::filesystem::path(userDataDir()) / "sessions.sqlite").string());
  EXPECT_EQ(s.numberPrefixes.toList(), "13,14,15,18");
  EXPECT_EQ(s.numberForms.toList(), "plain");
  EXPECT_FALSE(s.wholeNumbers);
  // Falling back to a default for an absent key is not a refusal, so no message may appear.
  EXPECT_EQ(s.refusals, std::vector<std::string>{});
}

TEST(AppSettingsTest, MissingOrEmptyFileGivesTheDefaults) {
  // A path that does not exist is no error: the loader returns the same settings as for a file
  // with no text.
  expectDefaults(loadAppSettings(std::string(ZORVEK_TEST_TMP) + "/no-such-settings.ini"));
  expectDefaults(loadAppSettings(writeIni("empty.ini", "")));
}

TEST(AppSettingsTest, TheShippedFileStatesTheDefaults) {
  expectDefaults(loadAppSettings(std::string(ZORVEK_SOURCE_DIR) + "/data/zorvek.ini"));
}

TEST(AppSettingsTest, EveryKeyIsRead) {
  // The network numbers run from 1 to 9 without a repeat, so a key stored in the wrong field shows
  // up. The text also mixes blanks around the equals sign, a key in capitals and a byte-order mark
  // before the first comment.
  const AppSettings s = loadAppSettings(writeIni("all-keys.ini",
      "\xEF\xBB\xBF; a UTF-8 file with a byte-order mark\n"
      "[engines]\n"
      "host0 = 127.0.0.1:8000\nhost1=127.0.0.1:8001\nhost2=h2\nhost3=h3\nhost4=h4\nhost5=h5\nHOST6=h6\n"
      "cookieDomain = 127\n"
      "[database]\nfile = /var/lib/zorvek/segments.px\npassword = p\xE5\xAF\x86\nodbcDriver = Some Driver\n"
      "[network]\nconnectTimeoutMs=1\nlowSpeedBytesPerSecond=2\nlowSpeedSeconds=3\ntotalTimeoutMs=4\n"
      "maxRedirects=5\nmaxBodyBytes=6\nmaxConcurrentTransfers=7\nmaxCookiesPerDomain=8\nmaxCookies=9\ncookieFile=/tmp/c.txt\ncaFile=/tmp/ca.pem\n"
      "[maker]\nsite=http://m.example/\nsmsPage=http://m.example/\xE7\x9F\xAD\nforum=http://f.example/\n"
      "[navigation]\nlistPageHost=127.0.0.1:9000\nfollowHttps=yes\nfollowRelative=true\n"
      "[engine9]\nName=n\n"
      "[session]\nfile=/var/lib/zorvek/sessions.sqlite\n"
      "[harvest]\nprefixes = 19, 16 ,13\nforms = grouped, fullwidth\nwholeNumbers = yes\n"));
  // Blanks around host0's value are dropped, and HOST6 fills the last slot although it is written
  // in capitals.
  EXPECT_EQ(s.engines.hosts, (std::array<std::string, 7>{"127.0.0.1:8000", "127.0.0.1:8001", "h2", "h3", "h4",
                                                         "h5", "h6"}));
  EXPECT_EQ(s.engines.cookieDomain, "127");
  EXPECT_EQ(s.database.file, "/var/lib/zorvek/segments.px");
  // The password is converted on loading: the three UTF-8 bytes E5 AF 86 become the two bytes C3
  // DC.
  EXPECT_EQ(s.database.password, "p\xC3\xDC");  // 密 in code page 936
  EXPECT_EQ(s.database.odbcDriver, "Some Driver");
  EXPECT_EQ(s.fetcher.connectTimeoutMs, 1);
  EXPECT_EQ(s.fetcher.lowSpeedBytesPerSecond, 2);
  EXPECT_EQ(s.fetcher.lowSpeedSeconds, 3);
  EXPECT_EQ(s.fetcher.totalTimeoutMs, 4);
  EXPECT_EQ(s.fetcher.maxRedirects, 5);
  EXPECT_EQ(s.fetcher.maxBodyBytes, 6u);
  EXPECT_EQ(s.fetcher.maxConcurrentTransfers, 7);
  EXPECT_EQ(s.fetcher.maxCookiesPerDomain, 8u);
  EXPECT_EQ(s.fetcher.maxCookies, 9u);
  EXPECT_EQ(s.fetcher.cookieFile, "/tmp/c.txt");
  EXPECT_EQ(s.fetcher.caFile, "/tmp/ca.pem");
  EXPECT_EQ(s.maker.site, "http://m.example/");
  EXPECT_EQ(s.maker.smsPage, "http://m.example/\xE7\x9F\xAD");  // stays UTF-8 for the window
  EXPECT_EQ(s.maker.forum, "http://f.example/");
  EXPECT_EQ(s.listPageHost, "127.0.0.1:9000");
  EXPECT_TRUE(s.links.followHttps);
  EXPECT_TRUE(s.links.followRelative);
  // The assertion stops the test before at(9) could throw. [engine9] is stored under its number,
  // and [engines] does not count as such a section.
  ASSERT_EQ(s.engines.sections.size(), 1u);
  // Values are looked up by the lower-cased key, while the entry keeps the spelling used in the
  // file.
  EXPECT_EQ(s.engines.sections.at(9).values.at("name").key, "Name");
  EXPECT_EQ(s.engines.sections.at(9).values.at("name").text, "n");
  EXPECT_EQ(s.session.file, "/var/lib/zorvek/sessions.sqlite");
  // The list comes back in ascending order without its blanks: "19, 16 ,13" reads as 13,16,19.
  EXPECT_EQ(s.numberPrefixes.toList(), "13,16,19");
  EXPECT_EQ(s.numberForms.toList(), "grouped,fullwidth");
  EXPECT_TRUE(s.wholeNumbers);
  EXPECT_EQ(s.refusals, std::vector<std::string>{});
}

// The form list and the whole-number switch change what a run collects: a
// value that cannot be read is refused, never taken for the default.
struct HarvestKeyCase {
  // Used both in the file name and as the test's name, so it must be unique in the suite and hold
  // only characters GoogleTest accepts there.
  const char* name;
  const char* lines;
  const char* forms;  // nullptr: refused
  // Compared only when forms is set; in refused cases the false is just a filler.
  bool wholeNumbers;
  // The complete message, compared for equality, so rewording it in the loader means editing the
  // cases below.
  const char* refusal = "";
};

class HarvestKeys : public testing::TestWithParam<HarvestKeyCase> {};

TEST_P(HarvestKeys, AreReadOrRefused) {
  const HarvestKeyCase& c = GetParam();
  // The lines of a case may hold several keys split by a line break; all of them land under
  // [harvest].
  const AppSettings s =
      loadAppSettings(writeIni(std::string("harvest-") + c.name + ".ini", std::string("[harvest]\n") + c.lines + "\n"));
  if (c.forms) {
    EXPECT_EQ(s.numberForms.toList(), c.forms);
    EXPECT_EQ(s.wholeNumbers, c.wholeNumbers);
    EXPECT_EQ(s.refusals, std::vector<std::string>{});
  } else {
    // Indexing an empty vector is undefined, so the size has to be asserted before the message is
    // read.
    ASSERT_EQ(s.refusals.size(), 1u);
    EXPECT_EQ(s.refusals[0], c.refusal);
  }
}

// WholeNumbersTrue gives no forms key, so its "plain" is the default. UnknownForm shows that one
// bad item refuses the whole list, and that the message quotes only that item.
INSTANTIATE_TEST_SUITE_P(
    Values, HarvestKeys,
    testing::Values(
        HarvestKeyCase{"EveryForm", "forms = plain,grouped,international,fullwidth",
                       "plain,grouped,international,fullwidth", false},
        HarvestKeyCase{"WholeNumbersOff", "wholeNumbers = no\nforms=plain", "plain", false},
        HarvestKeyCase{"WholeNumbersTrue", "WHOLENUMBERS = true", "plain", true},
        HarvestKeyCase{"UnknownForm", "forms = plain,wide", nullptr, false,
                       "[harvest] forms: \"wide\" is not a number form (expected a comma list of plain, grouped, "
                       "international and fullwidth, such as plain,grouped)"},
        HarvestKeyCase{"EmptyForms", "forms =", nullptr, false,
                       "[harvest] forms: the form list is empty (expected a comma list of plain, grouped, "
                       "international and fullwidth, such as plain,grouped)"},
        HarvestKeyCase{"WholeNumbersOtherWord", "wholeNumbers = sometimes", nullptr, false,
                       "[harvest] wholeNumbers: \"sometimes\" is not yes or no"}),
    [](const testing::TestParamInfo<HarvestKeyCase>& info) { return std::string(info.param.name); });

// A prefix list is either read whole or refused with a message: it never
// falls back to the default silently, and the other keys are still read.
struct PrefixesCase {
  const char* name;
  // Placed between [harvest] and [navigation]; it may open a section of its own, as
  // OtherSectionIgnored does.
  std::string line;
  const char* prefixes;  // nullptr: refused
  // Only a fragment that the message must contain, unlike the full text in HarvestKeyCase.
  std::string refusalPart = {};
};

class PrefixesKey : public testing::TestWithParam<PrefixesCase> {};

TEST_P(PrefixesKey, IsReadOrRefused) {
  const PrefixesCase& c = GetParam();
  const AppSettings s = loadAppSettings(writeIni(std::string("prefixes-") + c.name + ".ini",
      "[harvest]\n" + c.line + "\n[navigation]\nlistPageHost = after\n"));
  // This key follows the prefix line, so it proves in both outcomes that reading went on.
  EXPECT_EQ(s.listPageHost, "after");
  if (c.prefixes) {
    EXPECT_EQ(s.numberPrefixes.toList(), c.prefixes);
    EXPECT_EQ(s.refusals, std::vector<std::string>{});
  } else {
    // A refused list leaves the field equal to a default-constructed one, so a caller learns of
    // the refusal only from refusals.
    EXPECT_EQ(s.numberPrefixes, NumberPrefixes());
    ASSERT_EQ(s.refusals.size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this checks the
    // message's beginning.
    EXPECT_EQ(s.refusals[0].rfind("[harvest] prefixes: ", 0), 0u) << s.refusals[0];
    EXPECT_NE(s.refusals[0].find(c.refusalPart), std::string::npos) << s.refusals[0];
  }
}

// Prefixes 13 to 19 are accepted. 170 is refused as it stands, not cut to 17, and text after a
// semicolon is dropped, so 17x does no harm. The 12 under [other] is never judged, which leaves
// the default list and no message.
INSTANTIATE_TEST_SUITE_P(
    Values, PrefixesKey,
    testing::Values(PrefixesCase{"All", "prefixes = 13,14,15,16,17,18,19", "13,14,15,16,17,18,19"},
                    PrefixesCase{"KeyNameInAnyCase", "PREFIXES=17", "17"},
                    PrefixesCase{"TrailingComment", "prefixes = 13,17 ; and 17x", "13,17"},
                    PrefixesCase{"OtherSectionIgnored", "[other]\nprefixes = 12", "13,14,15,18"},
                    PrefixesCase{"Empty", "prefixes =", nullptr, "empty"},
                    PrefixesCase{"OutOfRange", "prefixes = 13,12", nullptr, "\"12\""},
                    PrefixesCase{"EmptyItem", "prefixes = 13,,14", nullptr, "empty item"},
                    PrefixesCase{"ThreeDigits", "prefixes = 170", nullptr, "\"170\""}),
    [](const testing::TestParamInfo<PrefixesCase>& info) { return std::string(info.param.name); });

TEST(AppSettingsTest, RelativePathsAreTakenBesideTheProgram) {
  const AppSettings s = loadAppSettings(writeIni("relative.ini",
      "[database]\nfile = data/seg.px\n[network]\ncookieFile = c.txt\ncaFile = ca.pem\n"
      "[session]\nfile = s.sqlite\n"));
  // A relative path is resolved against the program's place even for the cookie and session files,
  // whose defaults lie elsewhere.
  EXPECT_EQ(s.database.file, pathBesideProgram("data/seg.px"));
  EXPECT_EQ(s.fetcher.cookieFile, pathBesideProgram("c.txt"));
  EXPECT_EQ(s.fetcher.caFile, pathBesideProgram("ca.pem"));
  EXPECT_EQ(s.session.file, pathBesideProgram("s.sqlite"));
}

// Covers an empty value, blanks only, a word where a number belongs, zero and negative numbers.
// [network] is opened twice, and the second block adds to the first.
TEST(AppSettingsTest, UnusableValuesKeepTheDefaults) {
  const AppSettings s = loadAppSettings(writeIni("bad-values.ini",
      "[engines]\nhost0 =\nhost1 =   \n"
      "[database]\nfile =\n"
      "[network]\nconnectTimeoutMs = soon\nmaxBodyBytes = 0\nmaxConcurrentTransfers = -3\nmaxRedirects = -1\nmaxCookies = 0\n"
      "this line is not a setting\n"
      "[network]\nlowSpeedSeconds = 9\n"));
  const EngineSettings engines;
  EXPECT_EQ(s.engines.hosts[0], engines.hosts[0]);
  EXPECT_EQ(s.engines.hosts[1], engines.hosts[1]);
  EXPECT_EQ(s.database.file, pathBesideProgram("pavix.px"));
  const FetcherSettings net;
  EXPECT_EQ(s.fetcher.connectTimeoutMs, net.connectTimeoutMs);
  EXPECT_EQ(s.fetcher.maxBodyBytes, net.maxBodyBytes);
  EXPECT_EQ(s.fetcher.maxConcurrentTransfers, net.maxConcurrentTransfers);
  EXPECT_EQ(s.fetcher.maxRedirects, net.maxRedirects);
  EXPECT_EQ(s.fetcher.maxCookies, net.maxCookies);
  // A broken line does not lose the keys after it.
  EXPECT_EQ(s.fetcher.lowSpeedSeconds, 9);
}

TEST(AppSettingsTest, AnEmptyCookieFileKeepsCookiesInMemory) {
  // An empty value is kept here as a choice of its own: it neither brings back the default path
  // nor is joined to the program's folder. An empty database file, by contrast, falls back to
  // pavix.px.
  const AppSettings s = loadAppSettings(writeIni("memory-cookies.ini", "[network]\ncookieFile =\n"));
  EXPECT_EQ(s.fetcher.cookieFile, "");
}

TEST(AppSettingsTest, AnEmptySessionFileRecordsNothing) {
  // The session file follows the same rule as the cookie file: empty stays empty, and only a
  // missing key gives sessions.sqlite.
  EXPECT_EQ(loadAppSettings(writeIni("no-sessions.ini", "[session]\nfile =\n")).session.file, "");
}

}  // namespace
}  // namespace zorvek
