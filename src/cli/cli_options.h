// The command line of zorvek-cli: what the user asked for, as typed (UTF-8).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "harvest/number_forms.h"
#include "harvest/number_prefixes.h"

namespace zorvek::cli {

enum class Mode { Keywords, Navigate, Sessions, Restore, Forget, Join, Stop, Failed };

struct CliOptions {
  std::string settingsFile;  // empty: zorvek.ini beside the program
  std::optional<NumberPrefixes> prefixes;  // --prefixes; unset: [harvest] prefixes of the settings
  std::optional<NumberForms> forms;        // --forms; unset: [harvest] forms of the settings
  bool wholeNumbers = false;               // --whole-numbers; else [harvest] wholeNumbers of the settings
  Mode mode = Mode::Keywords;

  // keywords
  int engine = 0;  // checked against the engines of the settings file once it is read
  std::string pages = "2";
  std::string keywordsFile;
  std::vector<std::string> keywords;

  // navigate
  std::string listTemplate;
  std::string startPage = "1";
  std::string endPage = "100";
  std::string step = "1";
  bool listOnly = false;
  std::string linkFilter = "/contact/";
  std::string pauseEvery = "10";
  std::string pauseSeconds = "10";
  // Unset: the settings file's [navigation] followHttps / followRelative.
  std::optional<bool> followHttps;
  std::optional<bool> followRelative;

  // navigate: the run's work goes to the shared session as tasks that other processes join
  bool shareWork = false;

  std::string failedUrlsFile;  // empty: the failed pages are only counted

  // keywords and navigate: the session to add to (empty: a new one);
  // restore: the session to read (empty and no id: the latest); forget: the
  // session to delete. A name, as typed.
  std::string session;
  std::int64_t sessionId = 0;  // restore, forget: the session with this id (0: none given)

  std::string format = "tsv";  // rows on stdout: tsv, csv or jsonl

  // stderr: the live progress line (auto: when stderr is a terminal; always; never), how much is said
  std::string progress = "auto";
  bool quiet = false;
  bool verbose = false;

  // export
  std::string exportFile;  // empty: no export
  std::string lineTemplate = "{x}--{h}--{l}--{s}--{c}";
  std::string regionKind = "any";  // any, province, city
  std::optional<std::string> region;
};

struct ParseOutcome {
  std::optional<CliOptions> options;  // set when the program should run
  int exitCode = 0;                   // otherwise: 0 after --help, 2 after a bad command line
};

// Parses argv; prints the help or the error itself.
ParseOutcome parseCommandLine(int argc, char** argv);

}  // namespace zorvek::cli
