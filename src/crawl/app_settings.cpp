#include "crawl/app_settings.h"

#include <INIReader.h>

#include <filesystem>
#include <limits>

#include "textweb/app_paths.h"
#include "textweb/conversions.h"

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

}  // namespace

AppSettings loadAppSettings(const std::string& iniPath) {
  AppSettings settings;
  settings.database.file = pathBesideProgram("pavix.px");
  settings.fetcher.cookieFile = (std::filesystem::path(userDataDir()) / "cookies.txt").string();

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
  net.maxCookiesPerDomain = readBounded(ini, "network", "maxCookiesPerDomain", net.maxCookiesPerDomain, 1, kLongMax);
  net.maxCookies = readBounded(ini, "network", "maxCookies", net.maxCookies, 1, kLongMax);
  net.cookieFile = besideProgram(ini.Get("network", "cookieFile", net.cookieFile));
  net.caFile = besideProgram(ini.Get("network", "caFile", net.caFile));

  // The maker's addresses and the list-page host go to the window first, which takes UTF-8.
  settings.maker.site = ini.GetString("maker", "site", settings.maker.site);
  settings.maker.smsPage = ini.GetString("maker", "smsPage", settings.maker.smsPage);
  settings.maker.forum = ini.GetString("maker", "forum", settings.maker.forum);

  settings.listPageHost = ini.GetString("navigation", "listPageHost", settings.listPageHost);
  return settings;
}

AppSettings loadDefaultAppSettings() { return loadAppSettings(pathBesideProgram(kSettingsFileName)); }

}  // namespace zorvek
