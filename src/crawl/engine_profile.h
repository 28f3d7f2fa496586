// The search engines: everything that differs between them stands here. Seven
// are built in; the settings file can change them and add more ([engineN]).
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "net/page_fetcher.h"

namespace zorvek {

enum class Paging { Offset, PageNumber };

// How the keyword goes into the request URL: its code page 936 bytes as they
// stand, or percent-encoded UTF-8 (what most engines of today expect).
enum class KeywordEncoding { Gbk, Utf8 };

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
  KeywordEncoding keywordEncoding = KeywordEncoding::Gbk;
};

// One [engineN] section of the settings file: every key as written there
// (UTF-8, quotes and all), by its name in lower case.
struct EngineSection {
  struct Value {
    std::string key;  // as written
    std::string text;
  };
  std::map<std::string, Value> values;
};

// The installation's values: each engine's host (may carry a port), Google's
// cookie domain, and the [engineN] sections that change (N up to 6) or add
// (N from 7) engines.
struct EngineSettings {
  std::array<std::string, 7> hosts{"www.baidu.com",  "www.google.com.hk", "www.yahoo.cn",
                                   "www.soso.com",   "www.youdao.com",    "www.sogou.com",
                                   "www.zhongsou.com"};
  std::string cookieDomain = "google";
  std::map<int, EngineSection> sections;
};

// A key of an [engineN] section that is missing or cannot be used.
struct EngineSettingProblem {
  std::string section;  // "engine7"
  std::string key;      // "linkStart", or the unknown key as written; empty: the whole section is missing
  bool missing = false;
  bool operator==(const EngineSettingProblem&) const = default;
};

// Engines in the selector: the seven built-in ones, then one per number up to
// the highest [engineN] section (a number without a section is an engine
// without any key, which is refused when it is chosen).
int engineCount(const EngineSettings& settings);

// The engine of a selector index, with its section applied (keys that cannot
// be used keep their earlier values). Every index outside the selector (-1
// when nothing is selected) gives engine 6.
EngineProfile engineProfileFor(int index, const EngineSettings& settings);

// The first missing or unusable key of that engine's section, if any.
std::optional<EngineSettingProblem> engineProfileProblem(int index, const EngineSettings& settings);

// The refusal text for a problem, code page 936, e.g. "搜索引擎设置有误:[engine7] 缺少 linkStart".
std::string engineProblemText(const EngineSettingProblem& problem);

// "http://" + host + queryPath + keyword line + pageKey + page value; the
// keyword line as its code page 936 bytes, or percent-encoded UTF-8.
std::string buildRequestUrl(const EngineProfile& profile, std::string_view keywordLine, int page);

// Drops the session cookies, then the persistent cookies of the profile's cookie domain.
void clearEngineCookies(const EngineProfile& profile, PageFetcher& fetcher);

}  // namespace zorvek
