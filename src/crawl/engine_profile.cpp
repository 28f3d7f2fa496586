#include "crawl/engine_profile.h"

#include "crawl/engine_sections.h"
#include "text/ansi_text.h"
#include "text/conversions.h"
#include "text/texts.h"

namespace zorvek {

namespace {

constexpr int kBuiltInEngines = 7;
// Added engines: [engine7] up to this section.
constexpr int kLastEngineSection = 99;

// One row per built-in engine, in selector order. Without an [engineN] section
// only `host` and `cookieDomain` come from the installation; every other value
// is the engine's markup and must stay byte for byte as it is.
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

struct ResolvedEngine {
  EngineProfile profile;
  std::optional<EngineSettingProblem> problem;
};

ResolvedEngine resolveEngine(int index, const EngineSettings& settings) {
  // Every value outside the selector (-1 when nothing is selected) gives engine 6.
  if (index < 0 || index >= engineCount(settings)) index = 6;
  const bool builtIn = index < kBuiltInEngines;
  const auto found = settings.sections.find(index);
  const EngineSection* section = found == settings.sections.end() ? nullptr : &found->second;

  ResolvedEngine resolved;
  EngineProfile& profile = resolved.profile;
  if (builtIn) {
    profile = row(index);
    profile.host = settings.hosts[static_cast<std::size_t>(index)];
    // [engines] cookieDomain is every built-in engine's default; it matters only when it clears cookies.
    profile.cookieDomain = settings.cookieDomain;
  } else {
    profile.index = index;
    profile.engine = "engine" + std::to_string(index);
  }
  // An added number with no section at all: no key can be named, the section is what is missing.
  if (!builtIn && !section) {
    resolved.problem = EngineSettingProblem{profile.engine, "", true};
    return resolved;
  }
  resolved.problem = applyEngineSection(index, section, builtIn, profile);
  if (!profile.clearCookies) profile.cookieDomain.clear();
  return resolved;
}

}  // namespace

int engineCount(const EngineSettings& settings) {
  int count = kBuiltInEngines;
  for (const auto& [index, section] : settings.sections)
    if (index < kLastEngineSection + 1 && index + 1 > count) count = index + 1;
  return count;
}

EngineProfile engineProfileFor(int index, const EngineSettings& settings) {
  return resolveEngine(index, settings).profile;
}

std::optional<EngineSettingProblem> engineProfileProblem(int index, const EngineSettings& settings) {
  return resolveEngine(index, settings).problem;
}

std::string engineProblemText(const EngineSettingProblem& problem) {
  const std::string key = utf8ToAnsi(problem.key);
  if (problem.missing && key.empty()) return texts::engineSectionMissing(problem.section);
  return problem.missing ? texts::engineKeyMissing(problem.section, key)
                         : texts::engineValueInvalid(problem.section, key);
}

std::string buildRequestUrl(const EngineProfile& profile, std::string_view keywordLine, int page) {
  long long value = profile.paging == Paging::Offset ? (static_cast<long long>(page) - 1) * 10 : page;
  std::string url = "http://";
  url += profile.host;
  url += profile.queryPath;
  if (profile.keywordEncoding == KeywordEncoding::Utf8)
    url += percentEncodeUtf8(keywordLine);
  else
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
