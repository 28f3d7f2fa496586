// The keyword driver against loopback engines: lines, pages, the progress
// maximum, the engine read per request, Stop between keywords, and Google's
// cookies cleared before each of its requests.
#include "crawl/keyword_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "crawl/crawl_rig.h"
#include "text/texts.h"
#include "support/fake_engines.h"

namespace zorvek {
namespace {

using test::CrawlRig;
using test::FakeEngines;
using test::Update;

// Request targets in sorted order. The fetcher carries a blank inside a URL as
// "%20" (the only byte it escapes); it is turned back here so the tables show
// the keyword bytes the driver put into the URL.
std::vector<std::string> targetsOf(const std::vector<test::Request>& requests) {
  std::vector<std::string> targets;
  for (const test::Request& r : requests) {
    std::string target = r.target;
    for (std::size_t at; (at = target.find("%20")) != std::string::npos;) target.replace(at, 3, " ");
    targets.push_back(target);
  }
  std::sort(targets.begin(), targets.end());
  return targets;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

struct DriverCase {
  const char* name;
  std::string keywordText;
  std::string pagesText;
  int progressMaximum;
  std::vector<std::string> targets;  // on the Baidu stand-in, in any order
  int processEventsCalls;
};

class KeywordDriverTest : public ::testing::TestWithParam<DriverCase> {};

TEST_P(KeywordDriverTest, DispatchesOneRequestPerNonBlankLineAndPage) {
  const DriverCase& c = GetParam();
  FakeEngines engines;
  engines.answer(0, [](const test::Request&) { return std::vector<std::string>{}; });
  CrawlRig& rig = CrawlRig::make(test::keywordControls(c.keywordText, c.pagesText),
                                 engines.settings());
  rig.controller.startRun();
  ASSERT_TRUE(rig.waitIdle());

  EXPECT_EQ(targetsOf(engines.requests(0)), sorted(c.targets));
  EXPECT_EQ(rig.frontEnd.processEventsCalls(), c.processEventsCalls);
  const std::vector<Update> all = rig.updates.all();
  ASSERT_GE(all.size(), 4u);
  // Status text, then the maximum and position 0, before any worker's update.
  const auto searching = std::find(all.begin(), all.end(), Update{Update::StatusText, texts::searching()});
  ASSERT_NE(searching, all.end());
  ASSERT_LT(searching + 2, all.end());
  EXPECT_EQ(searching[1], (Update{Update::ProgressMaximum, {}, c.progressMaximum}));
  EXPECT_EQ(searching[2], (Update{Update::ProgressPosition, {}, 0}));
  EXPECT_TRUE(rig.database.openCount() >= 1);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, KeywordDriverTest,
    ::testing::Values(
        // P is read untruncated for the maximum (2.7 x 3 x 10), truncated for the pages.
        DriverCase{"fractional_pages", "a\r\nb\r\nc", "2.7", 81,
                   {"/s?wd=a&pn=0", "/s?wd=a&pn=10", "/s?wd=b&pn=0", "/s?wd=b&pn=10", "/s?wd=c&pn=0", "/s?wd=c&pn=10"},
                   3},
        // An empty middle line counts for the maximum but is not searched.
        DriverCase{"empty_middle_line", "a\r\n\r\nc", "1", 30, {"/s?wd=a&pn=0", "/s?wd=c&pn=0"}, 2},
        // Blank-only lines (ASCII and full-width blanks) are skipped; a tab is not a
        // blank, so its line is searched (events run once for it), though the
        // HTTP client refuses to send a control byte and no request arrives.
        DriverCase{"blank_lines_and_a_tab", "  \r\n\xA1\xA1\r\n\t", "1", 30, {}, 1},
        DriverCase{"blank_lines_around_a_keyword", "  \r\nk\r\n\xA1\xA1", "1", 30, {"/s?wd=k&pn=0"}, 1},
        // A final line end adds no line; blanks inside and around a keyword travel with it.
        DriverCase{"blank_inside_keyword", " a b\r\n", "1", 10, {"/s?wd= a b&pn=0"}, 1},
        DriverCase{"full_width_pages", "\xCA\xD6\xBB\xFA", "\xA3\xB2", 20,
                   {"/s?wd=\xCA\xD6\xBB\xFA&pn=0", "/s?wd=\xCA\xD6\xBB\xFA&pn=10"}, 1},
        DriverCase{"zero_pages", "a\r\nb", "0", 0, {}, 2},
        DriverCase{"negative_pages", "a", "-2", -20, {}, 1},
        DriverCase{"no_number", "a", "many", 0, {}, 1}),
    [](const ::testing::TestParamInfo<DriverCase>& info) { return std::string(info.param.name); });

TEST(KeywordSearchTest, EngineChangedWhileEventsRunAppliesFromTheNextKeyword) {
  FakeEngines engines;
  for (int i : {0, 5, 6}) engines.answer(i, [](const test::Request&) { return std::vector<std::string>{}; });
  CrawlRig& rig = CrawlRig::make(test::keywordControls("a\r\nb\r\nc", "2"),
                                 engines.settings());
  int calls = 0;
  rig.frontEnd.setProcessEventsHook([&] {
    test::Controls controls = rig.frontEnd.controls();
    controls.engineIndex = ++calls == 1 ? 5 : -1;  // Sogou, then no selection (the last row)
    rig.frontEnd.setControls(controls);
  });
  rig.controller.startRun();
  ASSERT_TRUE(rig.waitIdle());

  EXPECT_EQ(targetsOf(engines.requests(0)), (std::vector<std::string>{"/s?wd=a&pn=0", "/s?wd=a&pn=10"}));
  EXPECT_EQ(targetsOf(engines.requests(5)), (std::vector<std::string>{"/web?query=b&page=1", "/web?query=b&page=2"}));
  EXPECT_EQ(targetsOf(engines.requests(6)),
            (std::vector<std::string>{"/third.cgi?w=c&b=1", "/third.cgi?w=c&b=2"}));
}

TEST(KeywordSearchTest, StopWhileEventsRunEndsTheDriverWithoutCompletion) {
  FakeEngines engines;
  engines.answer(0, [](const test::Request&) { return std::vector<std::string>{}; });
  CrawlRig& rig = CrawlRig::make(test::keywordControls("a\r\nb\r\nc", "1"), engines.settings());
  rig.frontEnd.setProcessEventsHook([&] { rig.controller.stopRun(); });
  rig.controller.startRun();

  // The driver has returned: it let events run once and dispatched nothing after
  // Stop. The first keyword's worker may or may not have fetched before it found
  // its run stopped; no other keyword was ever requested.
  EXPECT_EQ(rig.frontEnd.processEventsCalls(), 1);
  EXPECT_EQ(rig.controller.state(), RunState::Idle);
  for (const std::string& target : targetsOf(engines.requests(0))) EXPECT_EQ(target, "/s?wd=a&pn=0");
  // The stopped text stays the last status text: no completion follows.
  const std::vector<std::string> status = rig.updates.texts(Update::StatusText);
  ASSERT_FALSE(status.empty());
  EXPECT_EQ(status.back(), texts::stopped(0));  // the engine answered no links
  EXPECT_EQ(rig.updates.count(Update::ProgressToMaximum), 0u);
}

// Every engine reply sets a session cookie and a persistent one. Before each
// request to the engine that clears cookies, both kinds are gone; the driver
// waits between keywords until the previous reply's cookies are stored, so a
// request that still carried them could only come from a missing clear.
class CookieClearingTest : public ::testing::TestWithParam<int> {};

TEST_P(CookieClearingTest, CookiesOfTheEngineAreClearedBeforeEveryRequestOfAClearingEngine) {
  const int engineIndex = GetParam();
  const bool clears = engineProfileFor(engineIndex, {}).clearCookies;
  test::FakeSite site;
  FakeEngines engines;  // links to the site: declared after it, so it stops first
  site.numbersAt("x", {test::testNumber(1)});
  engines.server(engineIndex).route(test::enginePath(engineIndex), [&](const test::Request&) {
    test::Reply reply;
    reply.body = test::resultPageFor(engineIndex, {site.linkTo("x")});
    reply.headers.emplace_back("Set-Cookie", "SID=session1; Path=/");
    reply.headers.emplace_back("Set-Cookie", "PREF=kept; Path=/; Expires=Wed, 01 Jan 2098 00:00:00 GMT");
    return reply;
  });

  // Cookies of other sites already in the store: only those whose domain has
  // the cookie-domain label may go.
  const std::string cookieFile = std::string(ZORVEK_TEST_TMP) + "/cookies-" + std::to_string(engineIndex) + ".txt";
  {
    std::ofstream out(cookieFile, std::ios::binary | std::ios::trunc);
    out << "# Netscape HTTP Cookie File\n"
           ".google.com.hk\tTRUE\t/\tFALSE\t4070908800\tNID\tg1\n"
           ".baidu.com\tTRUE\t/\tFALSE\t4070908800\tBAIDUID\tb1\n"
           ".googleapis.example\tTRUE\t/\tFALSE\t4070908800\tAPI\ta1\n";
  }
  FetcherSettings fetcherSettings;
  fetcherSettings.cookieFile = cookieFile;
  // The loopback engines live on 127.0.0.1, so the label "127" names their cookies.
  EngineSettings engineSettings = engines.settings("127");
  CrawlRig& rig = CrawlRig::make(test::keywordControls("a\r\nb\r\nc", "1", engineIndex),
                                 engineSettings, fetcherSettings);
  int keywordsDone = 0;
  rig.frontEnd.setProcessEventsHook([&] {
    // The harvest log line of this keyword's link comes after its result page (and its cookies) arrived.
    ASSERT_TRUE(rig.updates.waitForCount(Update::LogLine, static_cast<std::size_t>(++keywordsDone)));
  });
  rig.controller.startRun();
  ASSERT_TRUE(rig.waitIdle());

  const std::vector<test::Request> requests = engines.requests(engineIndex);
  ASSERT_EQ(requests.size(), 3u);
  for (std::size_t i = 1; i < requests.size(); ++i) {
    SCOPED_TRACE(i);
    if (clears)
      EXPECT_EQ(requests[i].header("Cookie"), "");
    else
      EXPECT_NE(requests[i].header("Cookie").find("PREF=kept"), std::string::npos);
  }

  std::string store;
  for (const std::string& line : rig.fetcher.cookieLines()) store += line + "\n";
  EXPECT_NE(store.find("BAIDUID"), std::string::npos) << store;
  EXPECT_NE(store.find("NID"), std::string::npos) << store;
  EXPECT_NE(store.find("API"), std::string::npos) << store;
}

INSTANTIATE_TEST_SUITE_P(Engines, CookieClearingTest, ::testing::Values(1, 0),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == 1 ? "Google" : "Baidu");
                         });

TEST(KeywordSearchTest, TheDefaultCookieDomainRemovesGooglesPersistentCookiesOnly) {
  const std::string cookieFile = std::string(ZORVEK_TEST_TMP) + "/cookies-default-domain.txt";
  {
    std::ofstream out(cookieFile, std::ios::binary | std::ios::trunc);
    out << "# Netscape HTTP Cookie File\n"
           ".google.com.hk\tTRUE\t/\tFALSE\t4070908800\tNID\tg1\n"
           "www.google.cn\tFALSE\t/\tFALSE\t4070908800\tPREF\tg2\n"
           ".baidu.com\tTRUE\t/\tFALSE\t4070908800\tBAIDUID\tb1\n"
           ".googleapis.example\tTRUE\t/\tFALSE\t4070908800\tAPI\ta1\n";
  }
  FetcherSettings settings;
  settings.cookieFile = cookieFile;
  initNetworkOnce();
  PageFetcher fetcher(settings);
  clearEngineCookies(engineProfileFor(1, EngineSettings{}), fetcher);

  std::string store;
  for (const std::string& line : fetcher.cookieLines()) {
    // Expired cookies may stay listed with a past expiry; only live ones count.
    store += line + "\n";
  }
  EXPECT_EQ(store.find("\tNID\t"), std::string::npos) << store;
  EXPECT_EQ(store.find("\tPREF\t"), std::string::npos) << store;
  EXPECT_NE(store.find("\tBAIDUID\t"), std::string::npos) << store;
  EXPECT_NE(store.find("\tAPI\t"), std::string::npos) << store;
}

}  // namespace
}  // namespace zorvek
