// The directory crawl against a loopback directory site: the link pattern, the
// page walk of both modes, the filter on lower-cased links, the pause lines,
// and Stop during a pause.
#include "crawl/directory_crawl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "crawl/crawl_rig.h"
#include "text/texts.h"
#include "support/fake_engines.h"

namespace zorvek {
namespace {

using test::CrawlRig;
using test::FakeSite;
using test::Update;
using namespace std::chrono_literals;

test::Controls navigation(const FakeSite& site, std::string start, std::string end, std::string step,
                          bool listOnly) {
  test::Controls c;
  c.keywordMode = false;
  c.listTemplateText = site.listTemplate();
  c.startPageText = std::move(start);
  c.endPageText = std::move(end);
  c.stepText = std::move(step);
  c.listPagesOnly = listOnly;
  c.linkFilterText = "/contact/";
  c.pauseIntervalText = "0";
  c.pauseSecondsText = "0";
  return c;
}

std::vector<int> listPagesRequested(const FakeSite& site) {
  std::vector<int> pages;
  for (const std::string& target : site.targets())
    if (target.rfind("/list?page=", 0) == 0) pages.push_back(std::stoi(target.substr(11)));
  return pages;
}

std::vector<int> values(const std::vector<Update>& updates) {
  std::vector<int> v;
  for (const Update& u : updates) v.push_back(u.value);
  return v;
}

// --- link pattern ------------------------------------------------------------

TEST(ListPageLinksTest, Table) {
  struct Case {
    const char* name;
    std::string page;
    std::vector<std::string> links;
  } cases[] = {
      {"double quotes", "<a href=\"http://a.cn/1\">x</a>", {"http://a.cn/1"}},
      {"single quotes", "<a href='http://a.cn/2'>x</a>", {"http://a.cn/2"}},
      {"no quotes", "<a href=http://a.cn/3>x</a>", {"http://a.cn/3"}},
      {"unquoted runs on over blanks", "<a href=http://a.cn/4 target=_blank>x</a>",
       {"http://a.cn/4 target=_blank"}},
      {"blanks around the equals sign and line breaks", "<a\r\n  href = \"http://a.cn/5\">", {"http://a.cn/5"}},
      {"a link may span lines", "<a href=\"http://a.cn/\n6\">", {"http://a.cn/\n6"}},
      {"a bar ends the link", "<a href=|http://a.cn/7|>", {"http://a.cn/7"}},
      {"https is not found", "<a href=\"https://a.cn/8\">", {}},
      {"relative links are not found", "<a href=\"/contact/9.html\">", {}},
      {"href must come first", "<a class=\"c\" href=\"http://a.cn/10\">", {}},
      {"upper case tags in raw text", "<A HREF=\"http://a.cn/11\">", {"http://a.cn/11"}},
      {"several in order", "<a href='http://a.cn/12'><a href=\"http://a.cn/13\">", {"http://a.cn/12", "http://a.cn/13"}},
      {"no end character", "<a href=\"http://a.cn/14", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(findListPageLinks(c.page), c.links);
  }
}

// --- page walk ---------------------------------------------------------------

struct WalkCase {
  const char* name;
  std::string start, end, step;
  bool listOnly;
  std::vector<int> pages;      // list pages requested (in order for the full mode)
  std::vector<int> positions;  // progress positions set by the crawl
};

class PageWalkTest : public ::testing::TestWithParam<WalkCase> {};

TEST_P(PageWalkTest, WalksThePagesOfTheRange) {
  const WalkCase& c = GetParam();
  FakeSite site;
  CrawlRig& rig = CrawlRig::make(navigation(site, c.start, c.end, c.step, c.listOnly));
  rig.controller.startRun();
  ASSERT_TRUE(rig.waitIdle());

  std::vector<int> pages = listPagesRequested(site);
  std::vector<int> expected = c.pages;
  if (c.listOnly) {  // one harvest worker per page, all at once
    std::sort(pages.begin(), pages.end());
    std::sort(expected.begin(), expected.end());
  }
  EXPECT_EQ(pages, expected);
  EXPECT_EQ(values(rig.updates.ofKind(Update::ProgressPosition)), c.positions);
  EXPECT_EQ(rig.updates.count(Update::ProgressToMaximum), 1u);
  // The crawl writes no line for a list page itself: in list-pages-only mode
  // every line comes from the harvest worker of one list page. (A worker that
  // ends just before the last one may find the run already complete and drop
  // its line, so the lines are not counted here.)
  const std::vector<std::string> lines = rig.updates.texts(Update::LogLine);
  if (!c.listOnly) {
    EXPECT_TRUE(lines.empty());
  }
  for (const std::string& line : lines) {
    EXPECT_EQ(line.rfind(site.url("/list?page="), 0), 0u) << line;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, PageWalkTest,
    ::testing::Values(WalkCase{"full_1_to_3", "1", "3", "1", false, {1, 2, 3}, {1, 2}},
                      WalkCase{"list_only_1_to_3", "1", "3", "1", true, {1, 2, 3}, {}},
                      // A negative step: the first page already passes the full mode's end test.
                      WalkCase{"full_5_down_to_1", "5", "1", "-1", false, {5}, {}},
                      WalkCase{"list_only_5_down_to_1", "5", "1", "-1", true, {5, 4, 3, 2, 1}, {}},
                      // Page 5 is short of the end page 6, so its position is set before the loop ends.
                      WalkCase{"full_step_2", "1", "6", "2", false, {1, 3, 5}, {1, 3, 5}},
                      WalkCase{"list_only_step_2", "1", "6", "2", true, {1, 3, 5}, {}},
                      // The end test reads the end box untruncated: page 3 is short of 3.2.
                      WalkCase{"full_truncated_boxes", "1.9", "3.2", "1.5", false, {1, 2, 3}, {1, 2, 3}},
                      WalkCase{"start_above_end", "4", "3", "1", false, {}, {}},
                      WalkCase{"list_only_start_below_end_going_down", "1", "3", "-1", true, {}, {}},
                      WalkCase{"negative_pages", "-2", "0", "1", true, {-2, -1, 0}, {}}),
    [](const ::testing::TestParamInfo<WalkCase>& info) { return std::string(info.param.name); });

TEST(DirectoryCrawlTest, PageVariableIsReplacedEverywhereButOnlyInSmallLetters) {
  FakeSite site;
  test::Controls controls = navigation(site, "2", "3", "1", true);
  controls.listTemplateText = site.url("/list?page={page}&again={page}&keep={PAGE}");
  CrawlRig& rig = CrawlRig::make(controls);
  rig.controller.startRun();
  ASSERT_TRUE(rig.waitIdle());
  std::vector<std::string> targets = site.targets();
  std::sort(targets.begin(), targets.end());
  EXPECT_EQ(targets, (std::vector<std::string>{"/list?page=2&again=2&keep={PAGE}", "/list?page=3&again=3&keep={PAGE}"}));
}

// --- full mode: links, filter, lines -----------------------------------------

class FullModeLinksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string h = site.hostPort();
    site.listPage(1, "<html><body>\n"
                     "<a href=\"http://" + h + "/contact/a.html\">A</a>\n"
                     "<A HREF='http://" + h + "/Contact/B.html'>B</A>\n"
                     "<a href=http://" + h + "/contact/c.html>C</a>\n"
                     "<a href=\"https://" + h + "/contact/d.html\">D</a>\n"
                     "<a href=\"/contact/e.html\">E</a>\n"
                     "<a class=\"x\" href=\"http://" + h + "/contact/f.html\">F</a>\n"
                     "<a href=\"http://" + h + "/about.html\">about</a>\n"
                     "</body></html>");
    site.contactPage("/contact/a.html", {test::testNumber(1)});
    site.contactPage("/contact/b.html", {test::testNumber(2), test::testNumber(3)});
    site.contactPage("/Contact/B.html", {test::testNumber(9)});  // never asked for: links are lower-cased
    site.contactPage("/contact/c.html", {});
    site.contactPage("/about.html", {test::testNumber(4)});
  }

  CrawlRig& crawl(const std::string& filter) {
    test::Controls controls = navigation(site, "1", "1", "1", false);
    controls.linkFilterText = filter;
    CrawlRig& rig = CrawlRig::make(controls);
    rig.controller.startRun();
    EXPECT_TRUE(rig.waitIdle());
    return rig;
  }

  std::string link(const std::string& path) { return site.url(path); }

  FakeSite site;
};

TEST_F(FullModeLinksTest, FollowsMatchingHttpLinksOneAfterAnotherLowerCased) {
  CrawlRig& rig = crawl("/contact/");
  EXPECT_EQ(site.targets(), (std::vector<std::string>{"/list?page=1", "/contact/a.html", "/contact/b.html",
                                                       "/contact/c.html"}));
  EXPECT_EQ(rig.updates.texts(Update::LogLine),
            (std::vector<std::string>{texts::pageLogLine(link("/contact/a.html"), 1),
                                      texts::pageLogLine(link("/contact/b.html"), 2),
                                      texts::pageLogLine(link("/contact/c.html"), 0)}));
  EXPECT_EQ(rig.numbers(), (std::vector<std::string>{test::testNumber(1), test::testNumber(2), test::testNumber(3)}));
  EXPECT_EQ(rig.rows.rowAt(1)[SourceUrl], link("/contact/b.html"));
}

TEST_F(FullModeLinksTest, AFilterWithCapitalsNeverMatchesTheLowerCasedLinks) {
  CrawlRig& rig = crawl("/Contact/");
  EXPECT_EQ(site.targets(), (std::vector<std::string>{"/list?page=1"}));
  EXPECT_EQ(rig.updates.count(Update::LogLine), 0u);
}

TEST_F(FullModeLinksTest, AnEmptyFilterFollowsEveryLink) {
  CrawlRig& rig = crawl("");
  EXPECT_EQ(site.targets(), (std::vector<std::string>{"/list?page=1", "/contact/a.html", "/contact/b.html",
                                                       "/contact/c.html", "/about.html"}));
  EXPECT_EQ(rig.rows.count(), 4);
}

// --- pauses ------------------------------------------------------------------

// Five followed links: two on list page 1, three on list page 2.
class PauseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int page = 1; page <= 2; ++page) {
      std::string body = "<html><body>";
      for (int i = 1; i <= (page == 1 ? 2 : 3); ++i) {
        const std::string path = "/contact/" + std::to_string(page) + "-" + std::to_string(i) + ".html";
        site.contactPage(path, {});
        body += "<a href=\"" + site.url(path) + "\">x</a>";
      }
      site.listPage(page, body + "</body></html>");
    }
  }

  test::Controls controls(std::string interval, std::string seconds) {
    test::Controls c = navigation(site, "1", "2", "1", false);
    c.pauseIntervalText = std::move(interval);
    c.pauseSecondsText = std::move(seconds);
    return c;
  }

  // The log as a string of "L" (link line) and "P" (pause line).
  static std::string shape(const std::vector<std::string>& lines) {
    std::string s;
    for (const std::string& line : lines) s += line.find("http://") == 0 ? 'L' : 'P';
    return s;
  }

  FakeSite site;
};

TEST_F(PauseTest, PauseLinesComeBeforeEveryMultipleOfTheInterval) {
  struct Case {
    std::string interval, seconds, shape;
  } cases[] = {
      {"2", "0", "LPLLPLL"},    // before the 2nd and 4th link, across list pages
      {"2.5", "0", "LLLLPL"},   // a real interval: before the 5th
      {"-2", "-3", "LPLLPLL"},  // a negative interval acts as its absolute value
      {"1", "0x", "PLPLPLPLPL"},
      {"0", "0", "LLLLL"},       // no divisor: never pauses
      {"", "0", "LLLLL"},
      {"\xA3\xB2", "0", "LPLLPLL"},  // full-width 2
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("interval " + c.interval);
    site.server().clearRequests();
    CrawlRig& rig = CrawlRig::make(controls(c.interval, c.seconds));
    rig.controller.startRun();
    ASSERT_TRUE(rig.waitIdle());
    const std::vector<std::string> lines = rig.updates.texts(Update::LogLine);
    EXPECT_EQ(shape(lines), c.shape);
    // The boxes' texts appear exactly as they stand.
    for (const std::string& line : lines) {
      if (line.find("http://") != 0) {
        EXPECT_EQ(line, texts::pauseLogLine(c.interval, c.seconds));
      }
    }
  }
}

TEST_F(PauseTest, ThePauseHoldsTheCrawlForTheGivenSeconds) {
  CrawlRig& rig = CrawlRig::make(controls("2", "1"));
  const auto started = std::chrono::steady_clock::now();
  rig.controller.startRun();
  ASSERT_TRUE(rig.waitIdle());
  // Two pauses of more than one second each; only a lower bound is safe to check.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 2000ms);
  EXPECT_EQ(rig.updates.countText(Update::LogLine, texts::pauseLogLine("2", "1")), 2u);
}

TEST_F(PauseTest, StopDuringAPauseEndsTheCrawlWithoutAnotherEffect) {
  CrawlRig& rig = CrawlRig::make(controls("1", "1"));
  rig.controller.startRun();
  ASSERT_TRUE(rig.updates.waitFor({Update::LogLine, texts::pauseLogLine("1", "1")}));
  rig.controller.stopRun();
  const std::size_t updatesAtStop = rig.updates.all().size();
  const std::size_t requestsAtStop = site.server().requestCount();

  // Past the end of the pause, nothing more has happened: no fetch, no line, no row.
  EXPECT_FALSE(site.server().waitForRequests(requestsAtStop + 1, 2500ms));
  EXPECT_EQ(rig.updates.all().size(), updatesAtStop);
  EXPECT_EQ(rig.rows.count(), 0);
  EXPECT_EQ(site.targets(), (std::vector<std::string>{"/list?page=1"}));
}

}  // namespace
}  // namespace zorvek
