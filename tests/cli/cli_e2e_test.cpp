// zorvek-cli as a user runs it: a child process against loopback sites, with a
// settings file that points the engine at them and a small segment database.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_end_to_end.h"

namespace zorvek {
namespace {

using namespace std::chrono_literals;
using namespace cli_test;

// ---------------------------------------------------------------------------

TEST_F(CliEndToEnd, KeywordRunPrintsRowsInStoreOrderAndExportsThem) {
  // The route matches on the path alone; the query stays in the recorded target, which is how the
  // request is checked further down.
  engine_.route("/s", [&](const Request&) { return ok(resultPage({site_.url("/contact/1")})); });
  // Five numbers stand on the page but two rows are expected: the second kCantonNumber adds no
  // row, and neither kUnknownNumber nor kMissingNumber gets one.
  site_.page("/contact/1", std::string("<p>") + kCantonNumber + " " + kHangzhouNumber + " " + kUnknownNumber +
                               " " + kMissingNumber + " " + kCantonNumber + "</p>");
  const fs::path exported = dir_ / "out.txt";

  // With one keyword, one engine page and one contact page the row order is fixed, so stdout can
  // be compared whole, sequence numbers included. Tests that read several pages compare through
  // rowsWithoutSequence instead.
  Finished run = runCli({"keywords", "--pages", "1", "--keyword", "手机", "--export", exported.string()});

  EXPECT_EQ(run.exitCode, 0) << run.err;
  const std::string source = site_.url("/contact/1");
  EXPECT_EQ(run.out, "1\t13800138000\t移动\t广东\t广州\t" + source + "\n" +
                         "2\t13900139001\t联通\t浙江\t杭州\t" + source + "\n");
  // Without --line-template an exported line joins sequence, number, carrier, province and city
  // with "--" and leaves out the source page. The file is compared byte for byte: code page 936
  // text, where stdout has UTF-8, and a CRLF after the last line too.
  EXPECT_EQ(readFile(exported), "1--13800138000--" + kMobile936 + "--" + kGuangdong936 + "--" + kGuangzhou936 +
                                    "\r\n2--13900139001--\xC1\xAA\xCD\xA8--\xD5\xE3\xBD\xAD--\xBA\xBC\xD6\xDD\r\n");
  // The keyword travels in code page 936, raw; the first page has offset 0.
  ASSERT_EQ(engine_.requests().size(), 1u);
  EXPECT_EQ(engine_.requests()[0].target, "/s?wd=\xCA\xD6\xBB\xFA&pn=0");
  EXPECT_NE(run.err.find(source + "  共搜得手机号码:2个"), std::string::npos) << run.err;
  // Progress goes to stderr, so stdout holds nothing but rows. The search text stops at the
  // elapsed time because that differs from run to run.
  EXPECT_NE(run.err.find("查找页面完毕,共搜得手机号码:2个!用时:"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(shown(texts::exported(exported.string()))), std::string::npos) << run.err;
}

// The engine option selects the engine's request form; a page without entries completes the run.
struct EngineCase {
  // Becomes the last part of the gtest name, so it must be unique within the suite and consist of
  // letters, digits or underscores.
  const char* name;
  std::string engine;
  // Serves twice: the part before '?' is the path to route, and the whole is the request expected
  // for keyword "a".
  std::string firstTarget;
};

// WithParamInterface is added beside the fixture rather than inside it, so the same CliEndToEnd
// also carries the plain TEST_F cases.
class EngineOptionTest : public CliEndToEnd, public testing::WithParamInterface<EngineCase> {};

TEST_P(EngineOptionTest, RequestsTheSelectedEngine) {
  const std::string& target = GetParam().firstTarget;
  // "/third.cgi?w=a&b=1" is routed as "/third.cgi". Without a '?' find gives npos and substr keeps
  // the whole target.
  engine_.route(target.substr(0, target.find('?')), [](const Request&) { return ok("<html></html>"); });
  Finished run = runCli({"keywords", "--engine", GetParam().engine, "--pages", "1", "--keyword", "a"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "");
  // An assertion, not an expectation: the next line indexes the first request, which must exist.
  ASSERT_EQ(engine_.requests().size(), 1u);
  EXPECT_EQ(engine_.requests()[0].target, GetParam().firstTarget);
  EXPECT_NE(run.err.find("查找页面完毕,共搜得手机号码:0个!用时:"), std::string::npos) << run.err;
}

// The first page is numbered 0 in the requests of engines 0 and 1, but 1 in those of engines 5 and
// 6. A mix-up of the two ways of counting shows up as a wrong target.
INSTANTIATE_TEST_SUITE_P(
    Engines, EngineOptionTest,
    testing::Values(EngineCase{"Default", "0", "/s?wd=a&pn=0"},
                    EngineCase{"Google", "1", "/search?hl=zh-CN&q=a&start=0"},
                    EngineCase{"Sogou", "5", "/web?query=a&page=1"},
                    EngineCase{"Zhongsou", "6", "/third.cgi?w=a&b=1"}),
    [](const testing::TestParamInfo<EngineCase>& info) { return std::string(info.param.name); });

// The keyword file in either encoding gives the same requests.
struct KeywordFileCase {
  const char* name;
  // The file's exact content, with byte order mark and line ends, written to disk unchanged.
  std::string bytes;
};

class KeywordFileTest : public CliEndToEnd, public testing::WithParamInterface<KeywordFileCase> {};

// Two keywords with two pages each make four engine requests. The contact address is cut from the
// page part of the target, so "/s?wd=...&pn=10" leads to "/contact/pn=10" whichever keyword asked,
// and both keywords end at the same two contact pages.
TEST_P(KeywordFileTest, EachLineIsOneKeyword) {
  engine_.route("/s", [&](const Request& request) {
    return ok(resultPage({site_.url("/contact/" + request.target.substr(request.target.find("pn=")))}));
  });
  site_.route("/contact/pn=0", [](const Request&) { return ok(kCantonNumber); });
  site_.route("/contact/pn=10", [](const Request&) { return ok(kHangzhouNumber); });
  writeFile(dir_ / "words.txt", GetParam().bytes);

  Finished run = runCli({"keywords", "--pages", "2", "--keywords-file", (dir_ / "words.txt").string()});

  EXPECT_EQ(run.exitCode, 0) << run.err;
  // A multiset ignores the order in which requests arrive, yet still fails on a request that is
  // sent twice or left out.
  std::multiset<std::string> targets;
  for (const Request& r : engine_.requests()) targets.insert(r.target);
  // 广州 and 杭州 in code page 936; the blank middle line dispatches nothing.
  EXPECT_EQ(targets, (std::multiset<std::string>{
                         "/s?wd=\xB9\xE3\xD6\xDD&pn=0", "/s?wd=\xB9\xE3\xD6\xDD&pn=10",
                         "/s?wd=\xBA\xBC\xD6\xDD&pn=0", "/s?wd=\xBA\xBC\xD6\xDD&pn=10"}));
  // Each number appears once although both keywords lead to its page.
  EXPECT_EQ(rowsWithoutSequence(run.out),
            (std::multiset<std::string>{"13800138000\t移动\t广东\t广州\t" + site_.url("/contact/pn=0"),
                                        "13900139001\t联通\t浙江\t杭州\t" + site_.url("/contact/pn=10")}));
}

// The middle line holds a space, so a line counts as blank by its content and not by its length.
// The second case has no final line end, and its last keyword must still be searched.
INSTANTIATE_TEST_SUITE_P(
    Encodings, KeywordFileTest,
    testing::Values(KeywordFileCase{"Utf8WithBom", "\xEF\xBB\xBF广州\r\n \r\n杭州\r\n"},
                    KeywordFileCase{"Utf8LfNoFinalEnd", "广州\n \n杭州"},
                    KeywordFileCase{"CodePage936", "\xB9\xE3\xD6\xDD\r\n \r\n\xBA\xBC\xD6\xDD\r\n"}),
    [](const testing::TestParamInfo<KeywordFileCase>& info) { return std::string(info.param.name); });

// Refused input: the system's message on stderr, exit status 2, nothing fetched.
struct RefusalCase {
  const char* name;
  // What follows the program name; an empty list runs zorvek-cli without a command.
  std::vector<std::string> args;
  std::string message;  // empty: only the status is checked (the parser's own wording)
};

class RefusalTest : public CliEndToEnd, public testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusalTest, ExitsWithStatus2) {
  // The engine would answer if it were asked, so a run that wrongly goes ahead is caught by its
  // status and the request count, not hidden behind a failed fetch.
  engine_.route("/s", [&](const Request&) { return ok(resultPage({})); });
  Finished run = runCli(GetParam().args);
  EXPECT_EQ(run.exitCode, 2) << run.err;
  // An empty message is found at position 0, so this check passes for the cases that leave the
  // wording open.
  EXPECT_NE(run.err.find(GetParam().message), std::string::npos) << run.err;
  EXPECT_EQ(run.out, "");
  // This counts requests to the engine. The navigate cases never address it, so for them the
  // status and the message carry the check.
  EXPECT_EQ(engine_.requestCount(), 0u);
}

// Engine 7 is refused here because the settings have no [engine7] section; once a test adds one,
// the same number is accepted. The prefix cases place --prefixes both before and after the
// command, and "17," fails on the empty item behind its comma.
INSTANTIATE_TEST_SUITE_P(
    Inputs, RefusalTest,
    testing::Values(
        RefusalCase{"EmptyKeyword", {"keywords", "--keyword", ""}, shown(texts::fillInKeywords())},
        RefusalCase{"EmptyTemplate", {"navigate", "--template", ""}, shown(texts::fillInKeywords())},
        RefusalCase{"TemplateWithoutPage", {"navigate", "--template", "http://127.0.0.1:9/list.html"},
                    shown(texts::noPageVariable())},
        RefusalCase{"StepZero", {"navigate", "--template", "http://127.0.0.1:9/{page}", "--step", "0"},
                    shown(texts::zeroStep())},
        RefusalCase{"EngineOutOfRange", {"keywords", "--engine", "7", "--keyword", "a"}, ""},
        RefusalCase{"NoKeywordSource", {"keywords"}, ""},
        RefusalCase{"BothKeywordSources", {"keywords", "--keyword", "a", "--keywords-file", "x"}, ""},
        RefusalCase{"NoCommand", {}, ""},
        RefusalCase{"UnknownRegionKind", {"keywords", "--keyword", "a", "--region-kind", "town"}, ""},
        RefusalCase{"PrefixOutOfRange", {"keywords", "--keyword", "a", "--prefixes", "13,20"},
                    "--prefixes: \"20\" is not a prefix from 13 to 19"},
        RefusalCase{"EmptyPrefixList", {"--prefixes", "", "keywords", "--keyword", "a"},
                    "--prefixes: the prefix list is empty"},
        RefusalCase{"PrefixListWithAnEmptyItem", {"navigate", "--template", "http://127.0.0.1:9/{page}",
                                                  "--prefixes", "17,"},
                    "--prefixes: the prefix list has an empty item"}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// Which prefixes a run collects: [harvest] prefixes of the settings, replaced by --prefixes.
struct PrefixRunCase {
  const char* name;
  std::string iniPrefixes;  // empty: no [harvest] section
  // The option together with its value; empty when the run gets no --prefixes.
  std::vector<std::string> flag;
  std::vector<std::string> numbers;  // in page order
  // The default lets a case leave this out of its braces.
  bool flagBeforeTheCommand = false;
};

class PrefixRunTest : public CliEndToEnd, public testing::WithParamInterface<PrefixRunCase> {};

TEST_P(PrefixRunTest, CollectsTheChosenPrefixes) {
  const PrefixRunCase& c = GetParam();
  // readFile runs before writeFile is entered, so the old settings are in memory by the time the
  // file is written again. The new section goes behind them.
  if (!c.iniPrefixes.empty()) writeFile(settings_, readFile(settings_) + "[harvest]\nprefixes=" + c.iniPrefixes + "\n");
  engine_.route("/s", [&](const Request&) { return ok(resultPage({site_.url("/contact/1")})); });
  site_.page("/contact/1", std::string("<p>") + kCantonNumber + " " + kBeijing17Number + "</p>");
  std::vector<std::string> args = {"keywords", "--pages", "1", "--keyword", "a"};
  // With the flag first the arguments are "--prefixes 17 keywords ...", otherwise the option
  // follows "--keyword a". Both places must have the same effect.
  args.insert(c.flagBeforeTheCommand ? args.begin() : args.end(), c.flag.begin(), c.flag.end());

  Finished run = runCli(args);

  EXPECT_EQ(run.exitCode, 0) << run.err;
  std::vector<std::string> numbers;
  // The number is the second column and has 11 digits. In "1\t13800138000\t..." the tab is at 1,
  // so 11 characters from 2 are taken.
  for (const std::string& line : lines(run.out)) numbers.push_back(line.substr(line.find('\t') + 1, 11));
  EXPECT_EQ(numbers, c.numbers) << run.out;
}

// The page holds a number of each prefix, so the result shows which ones were in force. Without a
// choice 17 is not collected. A list replaces what it overrides and does not add to it: 17 in the
// settings with 13 on the command line yields the 13 number alone.
INSTANTIATE_TEST_SUITE_P(
    Prefixes, PrefixRunTest,
    testing::Values(PrefixRunCase{"Default", "", {}, {kCantonNumber}},
                    PrefixRunCase{"Flag", "", {"--prefixes", "13,17"}, {kCantonNumber, kBeijing17Number}},
                    PrefixRunCase{"Settings", "17", {}, {kBeijing17Number}},
                    PrefixRunCase{"FlagOverSettings", "17", {"--prefixes", "13"}, {kCantonNumber}},
                    PrefixRunCase{"FlagBeforeTheCommand", "", {"--prefixes", "17"}, {kBeijing17Number}, true}),
    [](const testing::TestParamInfo<PrefixRunCase>& info) { return std::string(info.param.name); });

// A prefix list in the settings that cannot be read stops zorvek-cli before any
// request, even when --prefixes gives a good one: the file needs mending.
TEST_F(CliEndToEnd, UnreadablePrefixesInTheSettingsAreRefused) {
  writeFile(settings_, readFile(settings_) + "[harvest]\nprefixes = 13,,17\n");
  engine_.route("/s", [&](const Request&) { return ok(resultPage({})); });
  // The first run has the bad settings alone, the second adds a valid flag. Both must fail alike,
  // which shows that the settings are checked even where the flag would replace them.
  for (const auto& flag : {std::vector<std::string>{}, std::vector<std::string>{"--prefixes", "13"}}) {
    std::vector<std::string> args = {"keywords", "--keyword", "a"};
    args.insert(args.end(), flag.begin(), flag.end());
    Finished run = runCli(args);
    EXPECT_EQ(run.exitCode, 2) << run.err;
    // Compared as a whole, so the refusal must be the sole output on stderr.
    EXPECT_EQ(run.err, "zorvek-cli: " + settings_.string() +
                           ": [harvest] prefixes: the prefix list has an empty item (expected a comma list of "
                           "prefixes from 13 to 19, such as 13,14,15,18)\n");
    EXPECT_EQ(run.out, "");
  }
  // Checked after the loop because the count runs on over both runs.
  EXPECT_EQ(engine_.requestCount(), 0u);
}

// Asking for help is no error: the text goes to stdout with status 0. The checks look for
// fragments, so the wording around them may change.
TEST_F(CliEndToEnd, HelpNamesTheKeywordFileEncodings) {
  Finished run = runCli({"keywords", "--help"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_NE(run.out.find("--keywords-file"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("UTF-8"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("936"), std::string::npos) << run.out;
}

TEST_F(CliEndToEnd, RefusedExportStillPrintsTheRows) {
  engine_.route("/s", [&](const Request&) { return ok(resultPage({site_.url("/contact/1")})); });
  site_.page("/contact/1", kCantonNumber);
  const fs::path exported = dir_ / "out.txt";

  // A kind without a region leaves the box's placeholder in place.
  Finished run = runCli({"keywords", "--pages", "1", "--keyword", "a", "--export", exported.string(),
                         "--region-kind", "province"});

  // Unlike the cases of RefusalTest, this refusal comes with rows: the search has run and its row
  // is on stdout. What is refused is the export, so the status is 2 and no file is created.
  EXPECT_EQ(run.exitCode, 2) << run.err;
  EXPECT_NE(run.err.find("你尚未输入省份"), std::string::npos) << run.err;
  EXPECT_EQ(run.out, "1\t13800138000\t移动\t广东\t广州\t" + site_.url("/contact/1") + "\n");
  EXPECT_FALSE(fs::exists(exported));
}

TEST_F(CliEndToEnd, UnwritableExportFileGivesStatus1) {
  engine_.route("/s", [&](const Request&) { return ok(resultPage({site_.url("/contact/1")})); });
  site_.page("/contact/1", kCantonNumber);
  Finished run = runCli({"keywords", "--pages", "1", "--keyword", "a", "--export",
                         (dir_ / "no-such-folder" / "out.txt").string()});
  // A file that cannot be written gives 1, in contrast to 2 for refused input. The row must still
  // reach stdout, and the export message must not appear.
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_EQ(run.out, "1\t13800138000\t移动\t广东\t广州\t" + site_.url("/contact/1") + "\n");
  EXPECT_EQ(run.err.find("导出["), std::string::npos) << run.err;
}

TEST_F(CliEndToEnd, NavigationFollowsFilteredLinksAndExportsOneCity) {
  // Each list page offers two links and a number of its own. The run passes no --filter, so the
  // default one decides: the contact link is followed, the about link is not. The number
  // 13800138999 must not turn up either, because without --list-only the list pages serve for
  // their links.
  for (int page = 1; page <= 3; ++page) {
    const std::string n = std::to_string(page);
    // Page 3 lies past the end page and must not be asked for.
    site_.page("/list_" + n + ".html", "<a href=\"" + site_.url("/contact/" + n) + "\">c</a> <a href='" +
                                           site_.url("/about/" + n) + "'>a</a> 13800138999");
  }
  site_.page("/contact/1", kCantonNumber);
  site_.page("/contact/2", std::string(kHangzhouNumber) + " " + kUnknownNumber);
  // This page exists and has a number, so following the about link would show as an extra row as
  // well as an extra path.
  site_.page("/about/1", "13800138111");
  const fs::path exported = dir_ / "out.txt";

  Finished run = runCli({"navigate", "--template", site_.url("/list_{page}.html"), "--start", "1", "--end", "2",
                         "--pause-every", "0", "--export", exported.string(), "--line-template", "{h},{c}",
                         "--region-kind", "city", "--region", "广"});

  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(rowsWithoutSequence(run.out),
            (std::multiset<std::string>{"13800138000\t移动\t广东\t广州\t" + site_.url("/contact/1"),
                                        "13900139001\t联通\t浙江\t杭州\t" + site_.url("/contact/2")}));
  // The region applies to the export, not to stdout, which keeps both rows. "广" is part of the
  // city 广州 and not of 杭州, so one line is left, in the form {h},{c}.
  EXPECT_EQ(readFile(exported), "13800138000," + kGuangzhou936 + "\r\n");
  std::set<std::string> paths;
  for (const Request& r : site_.requests()) paths.insert(r.path);
  EXPECT_EQ(paths, (std::set<std::string>{"/list_1.html", "/list_2.html", "/contact/1", "/contact/2"}));
}

// From 3 with step -2 the pages are 3 and 1; the next, -1, is past the end. The link on page 3
// leads to a page with a number, so following it despite --list-only would be noticed.
TEST_F(CliEndToEnd, ListPagesOnlyHarvestsTheListPagesWithANegativeStep) {
  site_.page("/list_3.html", std::string(kCantonNumber) + " <a href=\"" + site_.url("/contact/3") + "\">c</a>");
  site_.page("/list_1.html", kHangzhouNumber);
  site_.page("/contact/3", "13800138777");

  Finished run = runCli({"navigate", "--template", site_.url("/list_{page}.html"), "--start", "3", "--end", "1",
                         "--step", "-2", "--list-only"});

  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(rowsWithoutSequence(run.out),
            (std::multiset<std::string>{"13800138000\t移动\t广东\t广州\t" + site_.url("/list_3.html"),
                                        "13900139001\t联通\t浙江\t杭州\t" + site_.url("/list_1.html")}));
  std::set<std::string> paths;
  for (const Request& r : site_.requests()) paths.insert(r.path);
  EXPECT_EQ(paths, (std::set<std::string>{"/list_3.html", "/list_1.html"}));
}

// A page that cannot be fetched is reported as failed, never as a page without
// numbers: its line, a closing count, its URL in --failed-urls, status 3.
TEST_F(CliEndToEnd, FailedPagesAreReportedCountedAndListed) {
  // The line has no section header, so it lands in the last section of the settings file.
  // Appending a section before it would move the key there. The short delay keeps the retries of
  // the 503 page quick.
  writeFile(settings_, readFile(settings_) + "retryBaseDelayMs=10\n");
  site_.page("/list_1.html", kCantonNumber);
  site_.route("/list_2.html", [](const Request&) {
    Reply reply;
    reply.status = 503;
    reply.body = kHangzhouNumber;  // whatever came is harvested
    return reply;
  });
  // /list_3.html gets no route, so the server's 404 is the third kind of failure beside the 503
  // and this 429.
  site_.route("/list_4.html", [](const Request&) {
    Reply reply;
    reply.status = 429;
    reply.headers = {{"Retry-After", "3600"}};  // longer than a run waits
    return reply;
  });
  const fs::path failedFile = dir_ / "failed.txt";

  Finished run = runCli({"navigate", "--template", site_.url("/list_{page}.html"), "--start", "1", "--end", "4",
                         "--list-only", "--failed-urls", failedFile.string()});

  // Status 3 marks a run that finished with failed pages. The closing count of numbers is 2, as
  // the body of the 503 page counts, and the same page is still among the 3 failures.
  EXPECT_EQ(run.exitCode, 3) << run.err;
  EXPECT_EQ(rowsWithoutSequence(run.out),
            (std::multiset<std::string>{"13800138000\t移动\t广东\t广州\t" + site_.url("/list_1.html"),
                                        "13900139001\t联通\t浙江\t杭州\t" + site_.url("/list_2.html")}));
  EXPECT_NE(run.err.find(site_.url("/list_1.html") + "  共搜得手机号码:1个"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(site_.url("/list_2.html") + "  网页打开失败:HTTP 503"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(site_.url("/list_3.html") + "  网页打开失败:HTTP 404"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(site_.url("/list_4.html") + "  网页打开失败:服务器要求稍后再试:3600秒"), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("查找页面完毕,共搜得手机号码:2个!用时:"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(shown(texts::failedPagesCount(3))), std::string::npos) << run.err;
  const std::vector<std::string> failed = lines(readFile(failedFile));
  EXPECT_EQ(std::set<std::string>(failed.begin(), failed.end()),
            (std::set<std::string>{site_.url("/list_2.html"), site_.url("/list_3.html"), site_.url("/list_4.html")}));
  // 503 is retried (two more attempts), 404 is not, nor a 429 that asks for an hour.
  std::multiset<std::string> paths;
  for (const Request& r : site_.requests()) paths.insert(r.path);
  EXPECT_EQ(paths.count("/list_2.html"), 3u);
  EXPECT_EQ(paths.count("/list_3.html"), 1u);
  EXPECT_EQ(paths.count("/list_4.html"), 1u);
}

// With only 64 descriptors and transfers allowed far past that, the engine
// waits for descriptors instead of failing pages: every page is harvested.
TEST_F(CliEndToEnd, DescriptorExhaustionLosesNoPage) {
  if (!fs::exists("/usr/bin/prlimit")) GTEST_SKIP() << "prlimit is missing";
  // Far above the 64 descriptors set below, so the descriptors run out before the transfer limit
  // takes hold.
  writeFile(settings_, readFile(settings_) + "maxTransfersPerHost=1000\n");
  constexpr int kPages = 2000;
  // Each page gets a number of its own, so a lost page is a missing row: p=7 is padded to "0007"
  // and gives 13800130007. The padding needs at most four digits. A kPages above 10000 would make
  // 4 - digits.size() wrap round to a huge unsigned length.
  site_.route("/list", [](const Request& request) {
    const std::string& target = request.target;
    std::string digits = target.substr(target.find('=') + 1);
    return ok("<p>1380013" + std::string(4 - digits.size(), '0') + digits + "</p>");
  });
  std::vector<std::string> args = command({"navigate", "--template", site_.url("/list?p={page}"), "--start", "0",
                                           "--end", std::to_string(kPages - 1), "--list-only"});
  // prlimit starts the rest of the list as its command. Soft and hard limit are both 64, since an
  // ordinary process may raise its soft limit up to the hard one.
  args.insert(args.begin(), {"/usr/bin/prlimit", "--nofile=64:64"});

  Finished run = Child(args).finish(300s);

  // Stderr has lines for up to 2000 pages, so a failure prints just its start.
  EXPECT_EQ(run.exitCode, 0) << run.err.substr(0, 4000);
  // The end page is included: 0 to 1999 makes 2000 rows.
  EXPECT_EQ(lines(run.out).size(), static_cast<std::size_t>(kPages));
  EXPECT_EQ(run.err.find("网页打开失败"), std::string::npos);
}

// Ctrl-C acts as Stop: the stopped text, the rows found so far on stdout and in the file, status 130.
TEST_F(CliEndToEnd, InterruptDuringASlowPageStopsAndKeepsTheRows) {
  engine_.route("/s", [&](const Request&) {
    return ok(resultPage({site_.url("/contact/fast"), site_.url("/contact/slow")}));
  });
  site_.page("/contact/fast", kCantonNumber);
  site_.route("/contact/slow", [](const Request&) {
    Reply reply = ok(kHangzhouNumber);
    reply.delay = 600s;  // woken when the server stops
    return reply;
  });
  const fs::path exported = dir_ / "out.txt";

  // Started as a Child, not through runCli, because the test has to act while the program is still
  // running.
  Child child(command({"keywords", "--pages", "1", "--keyword", "a", "--export", exported.string(),
                       "--line-template", "{h}"}));
  // Both waits must come before the signal. Without the first the fast row might not be found yet
  // and the count would be 0; without the second the slow page might not have been requested, and
  // no transfer would be interrupted.
  ASSERT_TRUE(child.waitForStderr(site_.url("/contact/fast") + "  共搜得手机号码:1个", 60s));
  ASSERT_TRUE(site_.waitForRequests(2, 60s));  // the slow page is under way
  child.signal(SIGINT);
  Finished run = child.finish();

  // 130 is 128 plus SIGINT's number 2, the status shells report for a program ended by Ctrl-C.
  EXPECT_EQ(run.exitCode, 130) << run.err;
  EXPECT_NE(run.err.find("任务已经停止.共搜得手机号码:1个手机号码!"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("查找页面完毕"), std::string::npos) << run.err;
  EXPECT_EQ(run.out, "1\t13800138000\t移动\t广东\t广州\t" + site_.url("/contact/fast") + "\n");
  EXPECT_EQ(readFile(exported), "13800138000\r\n");
}

TEST_F(CliEndToEnd, InterruptDuringAPauseEndsAtOnce) {
  site_.page("/list_1.html", "<a href=\"" + site_.url("/contact/1") + "\">c</a>");
  site_.page("/contact/1", kCantonNumber);

  // An interval of 1 pauses before every followed link, here for ten minutes.
  Child child(command({"navigate", "--template", site_.url("/list_{page}.html"), "--start", "1", "--end", "1",
                       "--pause-every", "1", "--pause-seconds", "600"}));
  // The signal must fall within the pause, so the test first waits for the line that announces it.
  ASSERT_TRUE(child.waitForStderr("搜索页面达到1页,暂停:600秒.", 60s));
  child.signal(SIGINT);
  // The limit of 60 seconds is far below the pause of 600, so a run that sleeps the pause out
  // fails here.
  Finished run = child.finish(60s);

  EXPECT_EQ(run.exitCode, 130) << run.err;
  EXPECT_NE(run.err.find("任务已经停止.共搜得手机号码:0个手机号码!"), std::string::npos) << run.err;
  EXPECT_EQ(run.out, "");
  std::set<std::string> paths;
  for (const Request& r : site_.requests()) paths.insert(r.path);
  // The pause comes before the link is fetched, so the contact page was never asked for and the
  // count above is 0.
  EXPECT_EQ(paths, std::set<std::string>{"/list_1.html"});
}

// An engine that only the settings file defines, chosen by its section number.
TEST_F(CliEndToEnd, EngineAddedInTheSettingsIsSearchedWithItsKeywordEncoding) {
  appendSettings("[engine7]\nname = loop\nhost = " + engine_.hostPort() +
                 "\nqueryPath = /find?kw=\npageKey = &pg=\npaging = page\n"
                 "separator = <li>\nlinkStart = \"<a href=\"\nlinkEnd = \"\\\"\"\nkeywordEncoding = utf8\n");
  engine_.route("/find", [&](const Request&) {
    return ok("<ul><li><a href=\"" + site_.url("/contact/1") + "\">r</a></li></ul>");
  });
  site_.page("/contact/1", kCantonNumber);

  Finished run = runCli({"keywords", "--engine", "7", "--pages", "1", "--keyword", "手机"});

  EXPECT_EQ(run.exitCode, 0) << run.err;
  ASSERT_EQ(engine_.requests().size(), 1u);
  // The target is queryPath, keyword, pageKey and page number in a row. With keywordEncoding =
  // utf8 the keyword is sent as percent-escaped UTF-8, unlike the raw code page 936 bytes of
  // engine 0, and with paging = page the first page is 1.
  EXPECT_EQ(engine_.requests()[0].target, "/find?kw=%E6%89%8B%E6%9C%BA&pg=1");
  EXPECT_EQ(run.out, "1\t13800138000\t移动\t广东\t广州\t" + site_.url("/contact/1") + "\n");
}

TEST_F(CliEndToEnd, EngineSectionsAreRefusedWithStatus2) {
  // [engine7] lacks linkStart; there is no engine 9.
  appendSettings("[engine7]\nhost = " + engine_.hostPort() +
                 "\nqueryPath = /find?kw=\npageKey = &pg=\nseparator = <li>\nlinkEnd = x\n"
                 "[engine3]\npaging = sometimes\n");
  const struct {
    std::string engine, message;
  } cases[] = {
      {"7", "搜索引擎设置有误:[engine7] 缺少 linkStart"},
      {"3", "搜索引擎设置有误:[engine3] paging 的值无效"},
      {"8", "--engine 8: no such engine (0 to 7)"},
  };
  for (const auto& c : cases) {
    // Names the engine in a failure message, as the three runs share the same checks.
    SCOPED_TRACE(c.engine);
    Finished run = runCli({"keywords", "--engine", c.engine, "--pages", "1", "--keyword", "a"});
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  }
  EXPECT_EQ(engine_.requestCount(), 0u);
}

// Relative links: followed with the flag or the settings' default, which the flag can turn off.
TEST_F(CliEndToEnd, RelativeLinksFollowTheFlagOverTheSettings) {
  // Seen from /dir/list_1.html, "../contact/1" is /contact/1, the address that must stand in the
  // row.
  site_.page("/dir/list_1.html", "<a href=\"../contact/1\">c</a>");
  site_.page("/contact/1", kCantonNumber);
  const std::vector<std::string> navigate = {"navigate", "--template", site_.url("/dir/list_{page}.html"),
                                             "--end", "1", "--pause-every", "0", "--filter", ""};
  const std::string row = "1\t13800138000\t移动\t广东\t广州\t" + site_.url("/contact/1") + "\n";
  // Copies the common arguments on each call, so the flags of one run do not carry over to the
  // next.
  const auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = navigate;
    args.insert(args.end(), extra.begin(), extra.end());
    return runCli(args);
  };

  // The order of these runs matters: the first two need the settings as they were, and the
  // appended section stays in force for the two after it. The flag wins in both directions,
  // switching on what is off by default and off what the settings switch on.
  EXPECT_EQ(with({}).out, "");
  EXPECT_EQ(with({"--follow-relative"}).out, row);
  appendSettings("[navigation]\nfollowRelative = yes\n");
  EXPECT_EQ(with({}).out, row);
  Finished off = with({"--no-follow-relative"});
  EXPECT_EQ(off.exitCode, 0) << off.err;
  EXPECT_EQ(off.out, "");
}

}  // namespace
}  // namespace zorvek
