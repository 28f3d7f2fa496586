// Installation settings: one UTF-8 INI file "zorvek.ini" beside the program.
// Every key is optional; missing keys keep the built-in defaults. Unusable
// values keep the defaults too, except where a silent default would change
// what a run collects: those are refused (see AppSettings::refusals).
#pragma once

#include <string>
#include <vector>

#include "crawl/engine_profile.h"
#include "crawl/list_page_links.h"
#include "harvest/number_forms.h"
#include "harvest/number_prefixes.h"
#include "harvest/segment_database.h"
#include "net/page_fetcher.h"

namespace zorvek {

inline constexpr const char* kSettingsFileName = "zorvek.ini";

struct MakerSettings {
  std::string site = "http://www.zorvek.cn/";             // title, link 1, About site link
  std::string smsPage = "http://www.zorvek.cn/sms.html";  // link 2
  std::string forum = "http://bbs.zorvek.cn/";            // About forum link
};

// Texts that enter the core (engine hosts, cookie domain, password, ODBC driver)
// are code page 936; the file paths, the maker's addresses and the list-page
// host (shown by the window first) stay UTF-8.
// Where every run records its rows: a SQLite file (empty: nothing is
// recorded), or a PostgreSQL server that several machines share; the file
// then keeps what waits for that server while it is out of reach.
struct SessionSettings {
  std::string file;  // [session] file, default "sessions.sqlite" in the per-user data folder
  std::string url;   // [session] url, "postgresql://..." (libpq's URI or key=value form); empty: the file
  int leaseSeconds = 60;  // [session] leaseSeconds: how long a shared campaign's task stays with a process unrenewed
  // [session] keepDays: sessions whose latest run ended longer ago are deleted at start; 0 keeps them all.
  long keepDays = 90;
};

struct AppSettings {
  EngineSettings engines;        // [engines] host0..host6, cookieDomain; [engine0] ... [engine99]
  DatabaseSettings database;     // [database] file, password, odbcDriver
  FetcherSettings fetcher;       // [network] ...
  MakerSettings maker;           // [maker] site, smsPage, forum
  SessionSettings session;       // [session] file, url
  std::string listPageHost = "www.zorvek-directory.cn";  // [navigation] listPageHost
  LinkRules links;  // [navigation] followHttps, followRelative: the defaults of the window's menu items and the command line
  NumberPrefixes numberPrefixes;  // [harvest] prefixes
  NumberForms numberForms;        // [harvest] forms
  bool wholeNumbers = false;      // [harvest] wholeNumbers

  // One message (UTF-8) per value that the program must not start with, e.g.
  // "[harvest] prefixes: ..."; the front ends show them and end.
  std::vector<std::string> refusals;
};

// Reads the file (missing or unreadable: defaults). Relative paths in it are
// taken beside the program; the database file defaults to "pavix.px" there.
AppSettings loadAppSettings(const std::string& iniPath);
// The settings beside the program.
AppSettings loadDefaultAppSettings();

}  // namespace zorvek
