#include "crawl/engine_profile.h"

#include "textweb/ansi_text.h"

namespace zorvek {

namespace {

// One row per engine, in selector order. Only `host` and `cookieDomain` come
// from the installation; every other value is the engine's markup and must
// stay byte for byte as it is.
EngineProfile row(int index) {
  EngineProfile p;
  p.index = index;
  switch (index) {
    case 0:
      p.engine = "Baidu";
      p.queryPath = "/s?wd=";
      p.pageKey = "&pn=";
      p.paging = Paging::Offset;
      p.separator = "<table cellpadding=";
      p.skipCount = 1;
      p.linkStart = "})\" href=";  // nine bytes: } ) " blank h r e f =
      p.linkEnd = "\"";
      break;
    case 1:
      p.engine = "Google";
      p.queryPath = "/search?hl=zh-CN&q=";
      p.pageKey = "&start=";
      p.paging = Paging::Offset;
      p.separator = "<li class=g>";
      p.skipCount = 1;
      p.linkStart = "/url?q";
      p.linkEnd = "&amp;sa";
      p.stripQuotes = true;
      p.decodeUtf8 = true;
      p.clearCookies = true;
      break;
    case 2:
      p.engine = "Yahoo China";
      p.queryPath = "/s?q=";
      p.pageKey = "&page=";
      p.paging = Paging::PageNumber;
      p.separator = "<h3>";
      p.skipCount = 2;
      p.linkStart = "href";
      p.linkEnd = "target";
      p.stripQuotes = true;
      break;
    case 3:
      p.engine = "Soso";
      p.queryPath = "/q?w=";
      p.pageKey = "&lr=0&pg=";
      p.paging = Paging::PageNumber;
      p.separator = "<h3>";
      p.skipCount = 2;
      p.linkStart = "href";
      p.linkEnd = "id=res";
      p.stripQuotes = true;
      break;
    case 4:
      p.engine = "Youdao";
      p.queryPath = "/search?q=";
      p.pageKey = "&start=";
      p.paging = Paging::Offset;
      p.separator = "<h3>";
      p.skipCount = 2;
      p.linkStart = "href";
      p.linkEnd = "id=hitURL";
      p.stripQuotes = true;
      break;
    case 5:
      p.engine = "Sogou";
      p.queryPath = "/web?query=";
      p.pageKey = "&page=";
      p.paging = Paging::PageNumber;
      p.separator = "<h3 class=";
      p.skipCount = 1;
      p.linkStart = "href=";
      p.linkEnd = "\"";
      break;
    default:
      p.index = 6;
      p.engine = "Zhongsou";
      p.queryPath = "/third.cgi?w=";
      p.pageKey = "&b=";
      p.paging = Paging::PageNumber;
      p.separator = "<div class=record_wangye>";
      p.skipCount = 1;
      p.linkStart = "href";
      p.linkEnd = "target";
      p.stripQuotes = true;
      break;
  }
  return p;
}

}  // namespace

EngineProfile engineProfileFor(int index, const EngineSettings& settings) {
  // Index 6 and every value outside the selector (-1 when nothing is selected) give the last row.
  if (index < 0 || index > 5) index = 6;
  EngineProfile profile = row(index);
  profile.host = settings.hosts[static_cast<std::size_t>(index)];
  if (profile.clearCookies) profile.cookieDomain = settings.cookieDomain;
  return profile;
}

std::string buildRequestUrl(const EngineProfile& profile, std::string_view keywordLine, int page) {
  long long value = profile.paging == Paging::Offset ? (static_cast<long long>(page) - 1) * 10 : page;
  std::string url = "http://";
  url += profile.host;
  url += profile.queryPath;
  url += keywordLine;  // the line's bytes as they stand; the fetcher decides how they travel
  url += profile.pageKey;
  url += text::decimal(value);
  return url;
}

void clearEngineCookies(const EngineProfile& profile, PageFetcher& fetcher) {
  fetcher.endBrowserSession();
  // An empty domain names no engine: removing "every cookie" would hit other sites' logins.
  if (!profile.cookieDomain.empty()) fetcher.removePersistentCookies(profile.cookieDomain);
}

}  // namespace zorvek
