#include "crawl/app_settings.h"

#include <INIReader.h>
#include <ini.h>

#include <filesystem>
#include <limits>

#include "text/app_paths.h"
#include "text/conversions.h"

namespace zorvek {

namespace {

std::string besideProgram(const std::string& path) {
  return path.empty() || std::filesystem::path(path).is_absolute() ? path : pathBesideProgram(path);
}

// A number key; values outside [low, high] or not numbers keep the default.
template <typename T>
T readBounded(const INIReader& ini, const char* section, const char* key, T fallback, long long low, long long high) {
  const long value = ini.GetInteger(section, key, std::numeric_limits<long>::min());
  if (value == std::numeric_limits<long>::min() || value < low || value > high) return fallback;
  return static_cast<T>(value);
}

// "engine7" -> 7; -1 for every other section name (also "engine07" and "engines").
int engineSectionNumber(std::string_view section) {
  constexpr std::string_view kPrefix = "engine";
  if (section.size() <= kPrefix.size() || section.size() > kPrefix.size() + 2) return -1;
  for (std::size_t i = 0; i < kPrefix.size(); ++i)
    if ((section[i] | 0x20) != kPrefix[i]) return -1;
  const std::string_view digits = section.substr(kPrefix.size());
  if (digits.size() > 1 && digits.front() == '0') return -1;
  int number = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return -1;
    number = number * 10 + (c - '0');
  }
  return number;
}

// Every key of every [engineN] section. INIReader cannot list keys, so the
// file is read once more with inih's own parser; a key given twice is joined
// with a line break, as INIReader joins it.
int collectEngineSection(void* user, const char* section, const char* name, const char* value) {
  const int number = engineSectionNumber(section);
  if (number < 0) return 1;
  EngineSection& target = (*static_cast<std::map<int, EngineSection>*>(user))[number];
  std::string lowerName = name;
  for (char& c : lowerName)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  auto [entry, added] = target.values.try_emplace(lowerName, EngineSection::Value{name, value});
  if (!added) entry->second.text += std::string("\n") + value;
  return 1;
}

}  // namespace

AppSettings loadAppSettings(const std::string& iniPath) {
  AppSettings settings;
  settings.database.file = pathBesideProgram("pavix.px");
  settings.fetcher.cookieFile = (std::filesystem::path(userDataDir()) / "cookies.txt").string();
  settings.session.file = (std::filesystem::path(userDataDir()) / "sessions.sqlite").string();

  INIReader ini(iniPath);
  // A missing or unreadable file (-1) gives the defaults; a file with a bad
  // line still gives every key read before and after it.
  if (ini.ParseError() == -1) return settings;

  // Hosts and the cookie domain enter the core, whose texts are code page 936.
  for (std::size_t i = 0; i < settings.engines.hosts.size(); ++i) {
    const std::string key = "host" + std::to_string(i);
    settings.engines.hosts[i] = utf8ToAnsi(ini.GetString("engines", key, ansiToUtf8(settings.engines.hosts[i])));
  }
  settings.engines.cookieDomain = utf8ToAnsi(ini.Get("engines", "cookieDomain", settings.engines.cookieDomain));
  ini_parse(iniPath.c_str(), &collectEngineSection, &settings.engines.sections);

  // The file is a path of this file system and stays as written; the password
  // and driver name travel in the code page 936 connection text.
  settings.database.file = besideProgram(ini.GetString("database", "file", "pavix.px"));
  settings.database.password = utf8ToAnsi(ini.Get("database", "password", ""));
  settings.database.odbcDriver = utf8ToAnsi(ini.Get("database", "odbcDriver", ""));

  FetcherSettings& net = settings.fetcher;
  constexpr long long kLongMax = std::numeric_limits<long>::max();
  net.connectTimeoutMs = readBounded(ini, "network", "connectTimeoutMs", net.connectTimeoutMs, 0, kLongMax);
  net.lowSpeedBytesPerSecond = readBounded(ini, "network", "lowSpeedBytesPerSecond", net.lowSpeedBytesPerSecond, 0, kLongMax);
  net.lowSpeedSeconds = readBounded(ini, "network", "lowSpeedSeconds", net.lowSpeedSeconds, 0, kLongMax);
  net.totalTimeoutMs = readBounded(ini, "network", "totalTimeoutMs", net.totalTimeoutMs, 0, kLongMax);
  net.maxRedirects = readBounded(ini, "network", "maxRedirects", net.maxRedirects, 0, kLongMax);
  net.maxBodyBytes = readBounded(ini, "network", "maxBodyBytes", net.maxBodyBytes, 1, kLongMax);
  net.maxConcurrentTransfers =
      readBounded(ini, "network", "maxConcurrentTransfers", net.maxConcurrentTransfers, 1, std::numeric_limits<int>::max());
  net.maxTransfersPerHost =
      readBounded(ini, "network", "maxTransfersPerHost", net.maxTransfersPerHost, 1, std::numeric_limits<int>::max());
  net.perHostDelayMs = readBounded(ini, "network", "perHostDelayMs", net.perHostDelayMs, 0, kLongMax);
  net.maxBufferedBytes = readBounded(ini, "network", "maxBufferedBytes", net.maxBufferedBytes, 1, kLongMax);
  net.retries = readBounded(ini, "network", "retries", net.retries, 0, 100);
  net.retryBaseDelayMs = readBounded(ini, "network", "retryBaseDelayMs", net.retryBaseDelayMs, 0, kLongMax);
  net.maxCookiesPerDomain = readBounded(ini, "network", "maxCookiesPerDomain", net.maxCookiesPerDomain, 1, kLongMax);
  net.maxCookies = readBounded(ini, "network", "maxCookies", net.maxCookies, 1, kLongMax);
  net.cookieFile = besideProgram(ini.Get("network", "cookieFile", net.cookieFile));
  net.caFile = besideProgram(ini.Get("network", "caFile", net.caFile));

  // The maker's addresses and the list-page host go to the window first, which takes UTF-8.
  settings.maker.site = ini.GetString("maker", "site", settings.maker.site);
  settings.maker.smsPage = ini.GetString("maker", "smsPage", settings.maker.smsPage);
  settings.maker.forum = ini.GetString("maker", "forum", settings.maker.forum);

  settings.listPageHost = ini.GetString("navigation", "listPageHost", settings.listPageHost);
  settings.links.followHttps = ini.GetBoolean("navigation", "followHttps", settings.links.followHttps);
  settings.links.followRelative = ini.GetBoolean("navigation", "followRelative", settings.links.followRelative);

  // A path of this file system, as written; an empty value turns recording off.
  settings.session.file = besideProgram(ini.Get("session", "file", settings.session.file));
  settings.session.url = ini.Get("session", "url", "");
  settings.session.leaseSeconds = readBounded(ini, "session", "leaseSeconds", settings.session.leaseSeconds, 1, 86400);
  settings.session.keepDays = readBounded(ini, "session", "keepDays", settings.session.keepDays, 0, 1000000);

  // A prefix or form list that cannot be read is refused rather than replaced
  // by the default: the user asked for other numbers than the default gives.
  if (ini.HasValue("harvest", "prefixes")) {
    std::string error;
    if (auto prefixes = NumberPrefixes::parse(ini.Get("harvest", "prefixes", ""), error)) {
      settings.numberPrefixes = *prefixes;
    } else {
      settings.refusals.push_back("[harvest] prefixes: " + error);
    }
  }
  if (ini.HasValue("harvest", "forms")) {
    std::string error;
    if (auto forms = NumberForms::parse(ini.Get("harvest", "forms", ""), error)) {
      settings.numberForms = *forms;
    } else {
      settings.refusals.push_back("[harvest] forms: " + error);
    }
  }
  if (ini.HasValue("harvest", "wholeNumbers")) {
    // GetBoolean answers the fallback for a word it does not know; asking with both fallbacks tells it apart.
    const bool asYes = ini.GetBoolean("harvest", "wholeNumbers", true);
    if (asYes == ini.GetBoolean("harvest", "wholeNumbers", false)) {
      settings.wholeNumbers = asYes;
    } else {
      settings.refusals.push_back("[harvest] wholeNumbers: \"" + ini.Get("harvest", "wholeNumbers", "") +
                                  "\" is not yes or no");
    }
  }
  return settings;
}

AppSettings loadDefaultAppSettings() { return loadAppSettings(pathBesideProgram(kSettingsFileName)); }

}  // namespace zorvek
