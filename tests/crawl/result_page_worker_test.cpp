// Links out of result pages: which pieces are examined, what one piece gives,
// and each engine's real markup served by its loopback stand-in.
#include "crawl/result_page_worker.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "crawl/crawl_rig.h"
#include "support/fake_engines.h"

namespace zorvek {
namespace {

using test::CrawlRig;
using test::FakeEngines;
using test::FakeSite;

// Workers run on threads of their own, so pages and rows arrive in no fixed order; both sides of a
// comparison are sorted first. The argument is taken by value, which leaves the caller's list as
// it was.
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// --- extractLink -------------------------------------------------------------

struct LinkCase {
  const char* name;
  std::string piece;
  // The link begins one character after linkStart and ends before the next linkEnd. That one
  // character is dropped whatever it is, normally a quote or an equals sign.
  std::string linkStart, linkEnd;
  bool decodeUtf8;
  // No value means the piece gives no link; an empty string means a link was begun but its end
  // marker is missing. The two are different results.
  std::optional<std::string> link;
};

TEST(ExtractLinkTest, Table) {
  // Two characters of two bytes each. In UTF-8 they take three bytes each, so the decoding row
  // turns six escapes into these four bytes. In the last row, \xB0 is a lead byte that takes the
  // "h" of href as its second half, so a bytewise search would find a marker that is not there.
  const std::string zhong = "\xD6\xD0\xCE\xC4";  // 中文 in code page 936
  const LinkCase cases[] = {
      {"quote after the marker is dropped", "<a x})\" href=\"http://a.cn/1\" target>", "})\" href=", "\"", false,
       "http://a.cn/1"},
      {"stripped quotes leave the blank before the end marker", "<a href=http://a.cn/2 target=_blank>", "href",
       "target", false, "http://a.cn/2 "},
      {"marker directly followed by the link drops its h", "<a href=http://a.cn/3\">", "href=", "\"", false,
       std::nullopt},
      {"only the first marker counts", "<a href=http://no href=\"http://a.cn/4\">", "href=", "\"", false,
       std::nullopt},
      {"first marker gives the link when it can", "<a href=\"http://a.cn/5\" href=\"http://a.cn/6\">", "href=",
       "\"", false, "http://a.cn/5"},
      {"no marker", "<a src=\"http://a.cn/7\">", "href=", "\"", false, std::nullopt},
      {"piece beginning with _", "_<a href=\"http://a.cn/8\">", "href=", "\"", false, std::nullopt},
      {"upper-case scheme", "<a href=\"HTTP://a.cn/9\">", "href=", "\"", false, std::nullopt},
      {"https", "<a href=\"https://a.cn/10\">", "href=", "\"", false, std::nullopt},
      {"missing end marker gives an empty link", "<a href=\"http://a.cn/11", "href=", "\"", false, ""},
      {"marker at the very end", "<a href=", "href=", "\"", false, std::nullopt},
      {"end marker right after the scheme", "<a href=\"http://\"", "href=", "\"", false, "http://"},
      {"percent-encoded UTF-8 becomes code page 936", "<a href=/url?q=http://a.cn/%E4%B8%AD%E6%96%87&amp;sa=U",
       "/url?q", "&amp;sa", true, "http://a.cn/" + zhong},
      {"escapes stay without decoding", "<a href=/url?q=http://a.cn/%41&amp;sa=U", "/url?q", "&amp;sa", false,
       "http://a.cn/%41"},
      {"marker not found inside a double-byte character", "\xB0href=\"http://a.cn/12\"", "href=", "\"", false,
       std::nullopt},
  };
  for (const LinkCase& c : cases) {
    // Adds the row's name to a failure message; as the check is an EXPECT, the remaining rows
    // still run.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(extractLink(c.piece, c.linkStart, c.linkEnd, c.decodeUtf8), c.link);
  }
}

// --- pieces examined ---------------------------------------------------------

// A page with entries "<e>" whose links go to the fake site; "{K}" stands for the site's link with key K.
struct PiecesCase {
  const char* name;
  std::string page;
  int skipCount;
  // One entry for each page request, so a link that is followed twice is listed twice.
  std::vector<std::string> keysFollowed;
};

class PiecesExaminedTest : public ::testing::TestWithParam<PiecesCase> {};

// Replaces each "{key}" by the site's link: for "{k1}" the two characters between the braces are
// the key. Each "{" needs a closing "}", and the search starts again from the front, so the
// inserted link must hold no "{" itself.
std::string expandLinks(std::string page, const FakeSite& site) {
  for (std::size_t at; (at = page.find('{')) != std::string::npos;) {
    const std::size_t end = page.find('}', at);
    page.replace(at, end - at + 1, site.linkTo(page.substr(at + 1, end - at - 1)));
  }
  return page;
}

TEST_P(PiecesExaminedTest, FollowsTheLinksOfTheExaminedPiecesOnly) {
  const PiecesCase& c = GetParam();
  FakeSite site;
  test::LoopbackServer engine;
  engine.page("/results", expandLinks(c.page, site));
  // key[1] is a character, so "k1" gets test number 49 and "k2" gets 50. The values do not matter,
  // only that different keys get different numbers. Keys need at least two characters.
  for (const std::string& key : c.keysFollowed) site.numbersAt(key, {test::testNumber(static_cast<int>(key[1]))});

  // A keyword run that dispatches nothing itself; the worker under test is
  // dispatched while the driver lets events run.
  CrawlRig& rig = CrawlRig::make(test::keywordControls("x", "0"));
  const std::string url = engine.url("/results");
  // The worker has to be dispatched from inside the run: dispatch needs the number of an active
  // run, which exists only after startRun has begun. The hook copies the URL and the skip count
  // but refers to the rig, which must outlive it.
  rig.frontEnd.setProcessEventsHook([&rig, url, skip = c.skipCount] {
    const RunNumber run = rig.controller.currentRun();
    rig.controller.dispatch(run, [&rig, url, skip, run](EntryId entry) {
      runResultPageWorker(rig.controller, {url, "<e>", skip, "href=", "\"", false, false, entry, run});
    });
  });
  rig.controller.startRun();
  ASSERT_TRUE(rig.waitIdle());

  EXPECT_EQ(sorted(site.pageKeys()), sorted(c.keysFollowed));
  // std::unique removes only neighbouring duplicates, hence the sorting first. For k1, k1 two
  // pages are requested but one number is found, so one row is expected.
  std::vector<std::string> distinct = sorted(c.keysFollowed);
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  EXPECT_EQ(rig.rows.count(), static_cast<int>(distinct.size())) << ::testing::PrintToString(rig.numbers());
  // The result page itself is fetched once, however many of its pieces are examined.
  EXPECT_EQ(engine.requestCount(), 1u);
}

// The text before the first separator is never examined, and a separator at the very end adds no
// piece. A skip count of 2 leaves out the last piece as well: head, k1, k2 and a closing separator
// give k1 alone with 2, but k1 and k2 with 1.
INSTANTIATE_TEST_SUITE_P(
    Pages, PiecesExaminedTest,
    ::testing::Values(
        PiecesCase{"skip2_one_separator", "head<e>href=\"{k1}\" x", 2, {}},
        PiecesCase{"skip1_one_separator", "head<e>href=\"{k1}\" x", 1, {"k1"}},
        PiecesCase{"separator_at_start", "<e>href=\"{k1}\" x<e>href=\"{k2}\" x", 1, {"k1", "k2"}},
        PiecesCase{"first_piece_never", "href=\"{k0}\" head<e>href=\"{k1}\" x", 1, {"k1"}},
        PiecesCase{"separator_at_end_skip2", "head<e>href=\"{k1}\" x<e>href=\"{k2}\" x<e>", 2, {"k1"}},
        PiecesCase{"separator_at_end_skip1", "head<e>href=\"{k1}\" x<e>href=\"{k2}\" x<e>", 1, {"k1", "k2"}},
        PiecesCase{"underscore_piece_skipped", "head<e>_href=\"{k1}\" x<e>href=\"{k2}\" x", 1, {"k2"}},
        PiecesCase{"no_separator", "href=\"{k1}\" x", 1, {}},
        PiecesCase{"empty_page", "", 1, {}},
        PiecesCase{"two_pages_of_the_same_link_still_one_row", "h<e>href=\"{k1}\"<e>href=\"{k1}\"", 1,
                   {"k1", "k1"}}),
    [](const ::testing::TestParamInfo<PiecesCase>& info) { return std::string(info.param.name); });

// --- every engine's markup ---------------------------------------------------

class EngineMarkupTest : public ::testing::TestWithParam<int> {};

// Two keywords, one result page each, two results per page; every linked page
// carries one number. The links hold code page 936 text in their query, which
// Google writes percent-encoded in UTF-8 and the worker must turn back.
TEST_P(EngineMarkupTest, EveryResultLinkIsHarvested) {
  const int engineIndex = GetParam();
  FakeSite site;
  FakeEngines engines;  // links to the site: declared after it, so it stops first
  const std::string zhong = "\xD6\xD0\xCE\xC4";  // 中文
  // Builds the answer from the keyword found in the request: kw1 gives the links 1a and 1b, any
  // other request 2a and 2b. A mix-up of keywords would therefore show in the page keys.
  engines.answer(engineIndex, [&site, zhong](const test::Request& request) {
    const std::string k = request.target.find("kw1") != std::string::npos ? "1" : "2";
    return std::vector<std::string>{site.linkTo(k + "a") + "&n=" + zhong, site.linkTo(k + "b") + "&n=" + zhong};
  });
  int n = 0;
  // Gives the four pages the test numbers 1 to 4 in key order, so a missing page also shows as a
  // missing number.
  for (const char* key : {"1a", "1b", "2a", "2b"}) site.numbersAt(key, {test::testNumber(++n)});

  CrawlRig& rig = CrawlRig::make(test::keywordControls("kw1\r\nkw2", "1", engineIndex),
                                 engines.settings());
  rig.controller.startRun();
  ASSERT_TRUE(rig.waitIdle());

  EXPECT_EQ(sorted(site.pageKeys()), (std::vector<std::string>{"1a", "1b", "2a", "2b"}));
  // The site must receive the four raw bytes. A link left percent-encoded would still reach the
  // page but fail here.
  for (const std::string& target : site.targets()) EXPECT_NE(target.find("&n=" + zhong), std::string::npos) << target;
  EXPECT_EQ(sorted(rig.numbers()),
            (std::vector<std::string>{test::testNumber(1), test::testNumber(2), test::testNumber(3), test::testNumber(4)}));
  // The row keeps the link as handed on, decoded for Google.
  for (int i = 0; i < rig.rows.count(); ++i) {
    // rfind with position 0 tries only the start of the string, so a result of 0 means the row's
    // source begins with the site's page URL.
    const std::string source = rig.rows.rowAt(i)[SourceUrl];
    EXPECT_EQ(source.rfind(site.url("/page?k="), 0), 0u) << source;
    EXPECT_NE(source.find("&n=" + zhong), std::string::npos) << source;
  }
  // Two keywords with one result page each make two requests.
  EXPECT_EQ(engines.requests(engineIndex).size(), 2u);
}

// The array is indexed by the engine number itself, so it needs a name for every value of the
// range below, in the same order as the engine indices.
std::string engineName(const ::testing::TestParamInfo<int>& info) {
  const char* const names[] = {"Baidu", "Google", "YahooChina", "Soso", "Youdao", "Sogou", "Zhongsou"};
  return names[info.param];
}

// Range leaves out its upper end: the engines are 0 to 6, matching the seven names.
INSTANTIATE_TEST_SUITE_P(Engines, EngineMarkupTest, ::testing::Range(0, 7), engineName);

}  // namespace
}  // namespace zorvek
