// The seven search engines: everything that differs between them stands here.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "textweb/page_fetcher.h"

namespace zorvek {

enum class Paging { Offset, PageNumber };

struct EngineProfile {
  int index = 0;
  std::string engine;
  std::string host;
  std::string queryPath;
  std::string pageKey;
  Paging paging = Paging::Offset;
  std::string separator;
  int skipCount = 1;
  std::string linkStart;
  std::string linkEnd;
  bool stripQuotes = false;
  bool decodeUtf8 = false;
  bool clearCookies = false;
  std::string cookieDomain;
};

// The installation's values: each engine's host (may carry a port) and Google's cookie domain.
struct EngineSettings {
  std::array<std::string, 7> hosts{"www.baidu.com",  "www.google.com.hk", "www.yahoo.cn",
                                   "www.soso.com",   "www.youdao.com",    "www.sogou.com",
                                   "www.zhongsou.com"};
  std::string cookieDomain = "google";
};

// Rows 0 to 5 by index; every other index (6, -1) gives the last row.
EngineProfile engineProfileFor(int index, const EngineSettings& settings);

// "http://" + host + queryPath + keyword line + pageKey + page value.
std::string buildRequestUrl(const EngineProfile& profile, std::string_view keywordLine, int page);

// Drops the session cookies, then the persistent cookies of the profile's cookie domain.
void clearEngineCookies(const EngineProfile& profile, PageFetcher& fetcher);

}  // namespace zorvek
