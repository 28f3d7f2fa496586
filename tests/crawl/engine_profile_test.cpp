// The engine table, the choice of row and the request URL.
#include "crawl/engine_profile.h"

#include <gtest/gtest.h>

namespace zorvek {
namespace {

// Holds what the table expects of one engine. The braces fill the fields in this order, so a moved
// field means a moved column in all seven rows. Host and cookie domain are absent because they
// depend on the EngineSettings passed in.
struct Row {
  int index;
  const char* engine;
  const char* queryPath;
  // Stands between the keyword and the page figure, so it can carry a fixed parameter too: for
  // Soso page 3 the URL ends in "&lr=0&pg=3".
  const char* pageKey;
  // Offset sends (page - 1) * 10, so page 11 becomes 100; PageNumber sends the page itself,
  // counted from 1.
  Paging paging;
  const char* separator;
  int skipCount;
  const char* linkStart;
  const char* linkEnd;
  // The three flags share one type, so two swapped columns in the table would still compile; keep
  // this order.
  bool stripQuotes, decodeUtf8, clearCookies;
};

// The markup every engine writes; a wrong byte here loses every link of that engine.
const Row kTable[] = {
    {0, "Baidu", "/s?wd=", "&pn=", Paging::Offset, "<table cellpadding=", 1, "})\" href=", "\"", false, false, false},
    {1, "Google", "/search?hl=zh-CN&q=", "&start=", Paging::Offset, "<li class=g>", 1, "/url?q", "&amp;sa", true, true, true},
    {2, "Yahoo China", "/s?q=", "&page=", Paging::PageNumber, "<h3>", 2, "href", "target", true, false, false},
    {3, "Soso", "/q?w=", "&lr=0&pg=", Paging::PageNumber, "<h3>", 2, "href", "id=res", true, false, false},
    {4, "Youdao", "/search?q=", "&start=", Paging::Offset, "<h3>", 2, "href", "id=hitURL", true, false, false},
    {5, "Sogou", "/web?query=", "&page=", Paging::PageNumber, "<h3 class=", 1, "href=", "\"", false, false, false},
    {6, "Zhongsou", "/third.cgi?w=", "&b=", Paging::PageNumber, "<div class=record_wangye>", 1, "href", "target", true, false, false},
};

// Every host and the cookie domain differ from the defaults, so a profile that ignored the
// settings it was given would fail. Port 8000 + i ties each host to its index, which also exposes
// a mixed-up row.
EngineSettings customSettings() {
  EngineSettings settings;
  for (int i = 0; i < 7; ++i) settings.hosts[static_cast<std::size_t>(i)] = "127.0.0.1:" + std::to_string(8000 + i);
  settings.cookieDomain = "example";
  return settings;
}

TEST(EngineProfileTest, EveryRowHoldsItsEnginesMarkupAndTheInstalledHost) {
  const EngineSettings settings = customSettings();
  for (const Row& row : kTable) {
    SCOPED_TRACE(row.engine);
    // The row is fetched by index and its own index is compared as well, so a table in the wrong
    // order cannot pass.
    const EngineProfile p = engineProfileFor(row.index, settings);
    EXPECT_EQ(p.index, row.index);
    EXPECT_EQ(p.engine, row.engine);
    EXPECT_EQ(p.host, "127.0.0.1:" + std::to_string(8000 + row.index));
    EXPECT_EQ(p.queryPath, row.queryPath);
    EXPECT_EQ(p.pageKey, row.pageKey);
    EXPECT_EQ(p.paging, row.paging);
    EXPECT_EQ(p.separator, row.separator);
    EXPECT_EQ(p.skipCount, row.skipCount);
    EXPECT_EQ(p.linkStart, row.linkStart);
    EXPECT_EQ(p.linkEnd, row.linkEnd);
    EXPECT_EQ(p.stripQuotes, row.stripQuotes);
    EXPECT_EQ(p.decodeUtf8, row.decodeUtf8);
    EXPECT_EQ(p.clearCookies, row.clearCookies);
    // Only the engine whose cookies are cleared carries the cookie domain.
    EXPECT_EQ(p.cookieDomain, row.clearCookies ? "example" : "");
  }
  // The Baidu start marker is nine bytes: } ) " blank href=
  EXPECT_EQ(engineProfileFor(0, settings).linkStart.size(), 9u);
}

// Engine 6 serves both as a real choice and as the fallback: -1, the value for no selection, and
// numbers past the end get its markup and also its host, port 8006.
TEST(EngineProfileTest, IndexesOutsideZeroToFiveGiveTheLastRow) {
  const EngineSettings settings = customSettings();
  for (int index : {6, -1, 7, 100, -100}) {
    SCOPED_TRACE(index);
    const EngineProfile p = engineProfileFor(index, settings);
    EXPECT_EQ(p.engine, "Zhongsou");
    EXPECT_EQ(p.host, "127.0.0.1:8006");
  }
}

TEST(EngineProfileTest, DefaultHostsAreTheEnginesOwn) {
  const EngineSettings defaults;
  EXPECT_EQ(engineProfileFor(0, defaults).host, "www.baidu.com");
  EXPECT_EQ(engineProfileFor(1, defaults).host, "www.google.com.hk");
  EXPECT_EQ(engineProfileFor(1, defaults).cookieDomain, "google");
  EXPECT_EQ(engineProfileFor(6, defaults).host, "www.zhongsou.com");
}

TEST(EngineProfileTest, RequestUrlFollowsThePagingRuleAndKeepsTheKeywordBytes) {
  const EngineSettings settings;
  // 手机 in code page 936, a blank inside, a tab: all go in untouched.
  const std::string keyword = "\xCA\xD6\xBB\xFA a\tb";
  struct Case {
    int index;
    int page;
    std::string url;
  } cases[] = {
      {0, 1, "http://www.baidu.com/s?wd=" + keyword + "&pn=0"},
      {0, 3, "http://www.baidu.com/s?wd=" + keyword + "&pn=20"},
      {1, 2, "http://www.google.com.hk/search?hl=zh-CN&q=" + keyword + "&start=10"},
      {2, 1, "http://www.yahoo.cn/s?q=" + keyword + "&page=1"},
      {3, 3, "http://www.soso.com/q?w=" + keyword + "&lr=0&pg=3"},
      {4, 11, "http://www.youdao.com/search?q=" + keyword + "&start=100"},
      {5, 2, "http://www.sogou.com/web?query=" + keyword + "&page=2"},
      {6, 1, "http://www.zhongsou.com/third.cgi?w=" + keyword + "&b=1"},
  };
  for (const Case& c : cases) {
    // The trace prints the expected URL, which tells the cases apart because they share one loop.
    SCOPED_TRACE(c.url);
    EXPECT_EQ(buildRequestUrl(engineProfileFor(c.index, settings), keyword, c.page), c.url);
  }
  // Blanks around the keyword stay too.
  EXPECT_EQ(buildRequestUrl(engineProfileFor(0, settings), " k ", 1), "http://www.baidu.com/s?wd= k &pn=0");
}

}  // namespace
}  // namespace zorvek
