// Which links of a list page full navigation mode follows: plain http links
// only by default, https and relative links when asked, relative ones resolved
// against the list page's URL after redirects, the filter applied after that.
#include "crawl/list_page_links.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crawl/crawl_rig.h"
#include "support/cp936_texts.h"
#include "support/fake_engines.h"
#include "support/tls_loopback_server.h"
#include "text/ansi_text.h"

namespace zorvek {
namespace {

using test::CrawlRig;
using test::FakeSite;
using test::Update;

// The name becomes the suffix of the generated test name, so it must be unique in the table and
// hold only letters, digits and underscores.
struct RulesCase {
  const char* name;
  LinkRules rules;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it, a
// failing case would be shown as the raw bytes of the struct.
void PrintTo(const RulesCase& c, std::ostream* os) { *os << c.name; }

// All four settings of the two switches. The braces give followHttps first and followRelative
// second, so "relative" is {false, true}.
const RulesCase kRuleCases[] = {
    {"plain", {false, false}},
    {"https", {true, false}},
    {"relative", {false, true}},
    {"https_and_relative", {true, true}},
};

enum class Kind { Http, Https, Relative };

// States the expected rule apart from the code under test. A plain http link passes under every
// setting, the other two kinds only with their own switch: {true, false} takes Http and Https but
// not Relative.
bool taken(Kind kind, LinkRules rules) {
  return kind == Kind::Http || (kind == Kind::Https && rules.followHttps) ||
         (kind == Kind::Relative && rules.followRelative);
}

// --- links of one page, without the network -----------------------------------

struct Href {
  std::string written;
  // The switch that governs the link as it is written, not the scheme it resolves to. Links that
  // are never taken, such as mailto, are filed under Relative, and their empty link field keeps
  // them out of the expected list.
  Kind kind;
  std::string link;  // as taken; empty: never taken
};

class ListPageLinksRulesTest : public ::testing::TestWithParam<RulesCase> {};

TEST_P(ListPageLinksRulesTest, TakesTheLinksTheRulesAllowInPageOrder) {
  // Targets are worked out against the directory /dir/ of the final URL: "../d" climbs to /d,
  // while "f" stays in /dir/. A fragment is cut off, so "g#part" gives /dir/g, and "#top" alone
  // would only lead back to the list.
  const std::vector<Href> hrefs = {
      {"http://h.cn/a", Kind::Http, "http://h.cn/a"},
      {"HTTP://H.CN/Up", Kind::Http, "http://h.cn/up"},  // the page is lower-cased first
      {"https://h.cn/b", Kind::Https, "https://h.cn/b"},
      {"./c", Kind::Relative, "http://h.cn/dir/c"},
      {"../d", Kind::Relative, "http://h.cn/d"},
      {"/e", Kind::Relative, "http://h.cn/e"},
      {"f", Kind::Relative, "http://h.cn/dir/f"},
      {"?q=1", Kind::Relative, "http://h.cn/dir/list?q=1"},
      {"g#part", Kind::Relative, "http://h.cn/dir/g"},
      {" ./h ", Kind::Relative, "http://h.cn/dir/h"},
      {"//other.cn/i", Kind::Relative, "http://other.cn/i"},
      {"#top", Kind::Relative, ""},  // the list page itself
      {"", Kind::Relative, ""},
      {"mailto:x@h.cn", Kind::Relative, ""},
      {"javascript:void(0)", Kind::Relative, ""},
      {"ftp://h.cn/file", Kind::Relative, ""},
  };
  FetchResult page;
  // The query is here on purpose: a relative path drops it, and "?q=1" replaces it while keeping
  // the path /dir/list.
  page.finalUrl = "http://h.cn/dir/list?page=1";
  std::vector<std::string> expected;
  for (const Href& href : hrefs) {
    // The double quotes matter for " ./h ": they carry its outer blanks into the page, and the
    // expected link has lost them.
    page.body += "<li><a href=\"" + href.written + "\">x</a></li>\n";
    if (!href.link.empty() && taken(href.kind, GetParam().rules)) expected.push_back(href.link);
  }
  // Comparing whole vectors checks the order and the absence of extra links as well as the links
  // themselves.
  EXPECT_EQ(listPageLinks(page, GetParam().rules), expected);
}

INSTANTIATE_TEST_SUITE_P(Rules, ListPageLinksRulesTest, ::testing::ValuesIn(kRuleCases),
                         [](const ::testing::TestParamInfo<RulesCase>& info) { return std::string(info.param.name); });

// Five anchors, two links: the third is https and the fourth relative, both off by default, and
// the fifth has a class attribute between the tag name and href, which the plain pattern does not
// match. The unquoted second link runs on to the closing bracket and so takes the target attribute
// with it.
TEST(ListPageLinksTest, PlainRulesGiveWhatThePlainPatternGives) {
  FetchResult page;
  page.body = "<A HREF='http://a.cn/1'><a href=http://a.cn/2 target=_blank><a href=\"https://a.cn/3\">"
              "<a href=\"/4\"><a class=\"c\" href=\"http://a.cn/5\">";
  page.finalUrl = "http://a.cn/list";
  // The pattern function gets a lower-cased body because listPageLinks lowers the page itself; the
  // upper-case A HREF of the first anchor depends on that.
  EXPECT_EQ(listPageLinks(page, {}), findListPageLinks(text::lowerAscii(page.body)));
  EXPECT_EQ(listPageLinks(page, {}), (std::vector<std::string>{"http://a.cn/1", "http://a.cn/2 target=_blank"}));
}

// followHttps is off, yet both results are https: the switch looks at the link as written, and
// these are written as relative. The base path ends in a slash, so "contact/2.html" lands below
// /list/.
TEST(ListPageLinksTest, RelativeLinksFollowTheSchemeOfTheListPage) {
  FetchResult page;
  page.body = "<a href=\"/contact/1.html\"><a href='contact/2.html'>";
  page.finalUrl = "https://h.cn/list/";
  EXPECT_EQ(listPageLinks(page, {false, true}),
            (std::vector<std::string>{"https://h.cn/contact/1.html", "https://h.cn/list/contact/2.html"}));
}

TEST(ListPageLinksTest, AnUnquotedRelativeHrefRunsOnAsAnAbsoluteOneDoes) {
  FetchResult page;
  page.body = "<a href=x.html class=c>";
  page.finalUrl = "http://h.cn/list";
  // The blank travels as %20, as the fetcher sends it for an absolute link.
  EXPECT_EQ(listPageLinks(page, {false, true}), (std::vector<std::string>{"http://h.cn/x.html%20class=c"}));
}

// --- a crawl over loopback ----------------------------------------------------

// The template's page redirects to /dir/sub/list.html, whose relative links
// resolve against that final URL; the page has no <base>.
class LinkRulesCrawlTest : public ::testing::TestWithParam<RulesCase> {
 protected:
  // Runs before each case. A failed ASSERT here also keeps the test body from running, so no crawl
  // starts without a working TLS server.
  void SetUp() override {
    ASSERT_TRUE(tls.ok());
    site.server().route("/moved/list", [](const test::Request&) {
      test::Reply reply;
      reply.status = 302;
      reply.headers = {{"Location", "/dir/sub/list.html"}};
      return reply;
    });
    // Base for the expected URLs is /dir/sub/list.html. Resolving against the requested
    // /moved/list instead would turn "./a.html" into /moved/a.html and fail the comparison.
    links = {
        {"./a.html", Kind::Relative, site.url("/dir/sub/a.html")},
        {"../b.html", Kind::Relative, site.url("/dir/b.html")},
        {"/contact/c.html", Kind::Relative, site.url("/contact/c.html")},
        {"d.html", Kind::Relative, site.url("/dir/sub/d.html")},
        {"?q=1", Kind::Relative, site.url("/dir/sub/list.html?q=1")},
        {"#top", Kind::Relative, ""},
        {"e.html#part", Kind::Relative, site.url("/dir/sub/e.html")},
        {tls.url("/contact/f.html"), Kind::Https, tls.url("/contact/f.html")},
        {site.url("/contact/g.html"), Kind::Http, site.url("/contact/g.html")},
    };
    std::string list = "<html><body>\n";
    for (const Href& link : links) list += "<a href=\"" + link.written + "\">x</a>\n";
    list += "</body></html>";
    // The handler keeps its own copy of the page text, since it is called after SetUp has returned
    // and the local string is gone.
    site.server().route("/dir/sub/list.html", [list](const test::Request& request) {
      test::Reply reply;
      // "?q=1" names a page of its own; the plain path is the list.
      reply.body = request.target.find("q=1") != std::string::npos
                       ? FakeSite::pageWithNumbers({test::testNumber(5)})
                       : list;
      return reply;
    });
    // Together with 5 on the "?q=1" page and 7 on the TLS page, every followable page has a number
    // of its own. Equal numbers would share a row and break the row count checked below.
    const std::pair<const char*, int> pages[] = {{"/dir/sub/a.html", 1}, {"/dir/b.html", 2}, {"/contact/c.html", 3},
                                                 {"/dir/sub/d.html", 4}, {"/dir/sub/e.html", 6}, {"/contact/g.html", 8}};
    for (const auto& [path, number] : pages) site.contactPage(path, {test::testNumber(number)});
    tls.page("/contact/f.html", FakeSite::pageWithNumbers({test::testNumber(7)}));
  }

  // Runs one whole crawl with the switches of the current case and returns once the rig is idle.
  // The wait is checked with EXPECT because ASSERT cannot be used in a function that returns a
  // value.
  CrawlRig& crawl(const std::string& filter) {
    test::Controls c;
    c.keywordMode = false;
    c.listTemplateText = site.url("/moved/list?page={page}");
    c.linkFilterText = filter;
    c.followHttps = GetParam().rules.followHttps;
    c.followRelative = GetParam().rules.followRelative;
    FetcherSettings settings;
    // Makes the fetcher accept the loopback server's certificate; otherwise the https page would
    // fail verification and yield no row.
    settings.caFile = tls.certFile();
    CrawlRig& rig = CrawlRig::make(c, {}, settings);
    rig.controller.startRun();
    EXPECT_TRUE(rig.waitIdle());
    return rig;
  }

  // The followed links, from the log lines, in order.
  static std::vector<std::string> followed(const CrawlRig& rig) {
    std::vector<std::string> urls;
    // A log line starts with the URL, followed by two blanks. If they were missing, find would
    // give npos and the whole line would be kept.
    for (const std::string& line : rig.updates.texts(Update::LogLine)) urls.push_back(line.substr(0, line.find("  ")));
    return urls;
  }

  // Applies the filter to the resolved link, not to the written one. An empty filter is found in
  // every string and so lets all allowed links through; "/dir/sub/" leaves a.html, d.html,
  // list.html?q=1 and e.html when relative links are on.
  std::vector<std::string> expected(const std::string& filter) const {
    std::vector<std::string> urls;
    for (const Href& link : links)
      if (!link.link.empty() && taken(link.kind, GetParam().rules) && link.link.find(filter) != std::string::npos)
        urls.push_back(link.link);
    return urls;
  }

  FakeSite site;
  test::TlsLoopbackServer tls;
  // Filled in SetUp, because the expected links are built from the URLs of the two running
  // servers.
  std::vector<Href> links;
};

// The four cases follow 1, 2, 7 and 8 links in table order: g.html alone, then with f.html, then
// with the six relative ones, then all of them.
TEST_P(LinkRulesCrawlTest, FollowsTheAllowedLinksResolvedAgainstThePageAfterItsRedirect) {
  CrawlRig& rig = crawl("");
  EXPECT_EQ(followed(rig), expected(""));
  // Each followed page was harvested under its resolved URL.
  EXPECT_EQ(rig.rows.count(), static_cast<int>(expected("").size()));
  // The TLS server is new for each test, so its count covers this crawl only. It shows that a link
  // refused by the rules is not even requested.
  EXPECT_EQ(tls.requestCount(), GetParam().rules.followHttps ? 1u : 0u);
}

TEST_P(LinkRulesCrawlTest, TheFilterAppliesToTheResolvedUrl) {
  // No href on the page holds "/dir/sub/"; the resolved relative links do.
  CrawlRig& rig = crawl("/dir/sub/");
  EXPECT_EQ(followed(rig), expected("/dir/sub/"));
  // A check that does not lean on expected(): with relative links off, only the two /contact/
  // pages could remain, and the filter rejects both.
  EXPECT_EQ(followed(rig).empty(), !GetParam().rules.followRelative);
}

INSTANTIATE_TEST_SUITE_P(Rules, LinkRulesCrawlTest, ::testing::ValuesIn(kRuleCases),
                         [](const ::testing::TestParamInfo<RulesCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zorvek
