/*
 * Turns argv into a CliOptions value with CLI11, or prints the help or an error and gives an exit
 * status instead. The options of the app and its commands are bound by reference to one CliOptions
 * object, and several commands share a field, which works because exactly one command may be
 * given. app.parse fills the fields; the parsed command then decides the mode, and the object is
 * moved out for run(). What depends on the settings file, such as the highest engine number, is
 * left to run().
 */
#include "cli/cli_options.h"

#include <CLI/CLI.hpp>

namespace zorvek::cli {

namespace {

// A raw string, so the help shows backslashes and \x1b as typed; a closing parenthesis directly
// followed by a double quote would end it. The exit statuses repeat the constants of main.cpp and
// the 128 + signal number of interruptedExitCode (SIGTERM is 15, so 143), so a change there has to
// be made here too.
constexpr const char* kFooter = R"(Examples:
  zorvek-cli keywords --engine 0 --pages 2 --keywords-file words.txt --export numbers.txt
  zorvek-cli navigate --template 'http://example.cn/list_{page}.html' --start 1 --end 50 \
      --filter /contact/ --export numbers.txt --region-kind province --region 广东
  zorvek-cli keywords --session campaign --keywords-file words.txt   (adds to session "campaign")
  zorvek-cli navigate --share-work --session campaign --template 'http://example.cn/list_{page}.html' --end 500
  zorvek-cli join --session campaign   (on any other machine with the same [session] url)
  zorvek-cli sessions
  zorvek-cli restore --session campaign --export numbers.txt
  zorvek-cli restore --id 12
  zorvek-cli forget --session campaign

Status texts and log lines go to stderr (control bytes from pages shown as \x1b and the like).
On a terminal the run's state is one live line at the bottom (rows, pages done of total,
failed pages, pages per second, time left), with the page lines scrolling above it.
The rows go to stdout while the run goes on, in list order, within 50 ms of being found:
--format tsv (default) six tab-separated columns (sequence, number, type, province, city,
source URL), UTF-8; csv the same with RFC 4180 quoting; jsonl one JSON object per row with
the keys sequence, number, type, province, city, url.
A page that cannot be fetched (after the retries) is logged as "URL  网页打开失败:reason";
the run closes with the number of such pages, and --failed-urls writes their URLs.
Start refuses a segment database that cannot be opened or has no usable list table, a
template URL past the request limits (host 255 bytes, path 2047) or with characters that
code page 936 cannot hold, and a --settings or keyword file that cannot be read.
Exit status: 0 run completed, 3 run completed but pages failed, 4 run completed but not
every printed row is in the session store (said on stderr), 2 input refused (also a
refused export, and a --session run whose store cannot be opened), 1 export file, failed-URL file or stdout not
writable, 130 / 143 / 129 stopped by Ctrl-C / SIGTERM / SIGHUP (rows still printed and
exported), 141 stdout's reader went away (as with | head -1; the run stops, no message).

Every run records its rows in the session store ([session] file of the settings, or the
PostgreSQL server of [session] url that several machines share) as they are found, so that
no exit, crash or kill loses them. Processes naming one shared session split its numbers. `sessions` lists the sessions, one
per line, tab-separated: id, name, start, mode, rows, how the latest run ended (completed,
stopped, or interrupted when it never ended), and on a shared server the campaign's pages done,
failed and left and its workers seen in the last minute; control bytes of a name show as \x09 and the
like. `restore` prints a session's rows as a run prints its own, and exports them with the
export options. --session always means a name, as typed; --id N names a session by its id.
`forget` deletes a session with its rows. At the start of every run, sessions whose latest
run ended more than [session] keepDays ago (default 90; 0 keeps them all) are deleted.)";

void addRunOptions(CLI::App& command, CliOptions& options) {
  command.add_option("--failed-urls", options.failedUrlsFile,
                     "Write the URLs of the pages that could not be fetched to FILE, one per line (UTF-8)")
      ->option_text("FILE");
}

void addExportOptions(CLI::App& command, CliOptions& options) {
  command.add_option("--export", options.exportFile,
                     "Write the rows to FILE as the window's export does (code page 936, CR LF)")
      ->option_text("FILE")
      ->group("Export");
  // option_text replaces CLI11's own type and default text, so the default is spliced in by hand,
  // read from the CliOptions initializer before parsing can change it.
  command.add_option("--line-template", options.lineTemplate,
                     "Line template; {x} sequence, {h} number, {l} type, {s} province, {c} city")
      ->option_text("T (default " + options.lineTemplate + ")")
      ->group("Export");
  // exportControlsOf takes any word but province and city as no filter, so a misspelt kind has to
  // be stopped here.
  command.add_option("--region-kind", options.regionKind, "Region filter kind")
      ->check(CLI::IsMember({"any", "province", "city"}))
      ->capture_default_str()
      ->group("Export");
  // An std::optional, so that exportControlsOf can tell a missing region from a given one. Without
  // a kind it has no effect: `--region 广东` alone leaves the kind at any, and the text is cleared.
  command.add_option("--region", options.region,
                     "Region text (default: the box's placeholder, which the export refuses)")
      ->option_text("TEXT")
      ->group("Export");
}

// --session NAME or --id N: the session a command reads or deletes.
void addSessionChoice(CLI::App& command, CliOptions& options, const std::string& fallback) {
  CLI::Option* name =
      command.add_option("--session", options.session, "The session of that name " + fallback)->option_text("NAME");
  // PositiveNumber refuses 0, which CliOptions keeps for "no id given".
  CLI::Option* id = command.add_option("--id", options.sessionId, "The session of that id (as `sessions` lists it)")
                        ->check(CLI::PositiveNumber)
                        ->option_text("N");
  // CLI11 records an exclusion on both options, so the pair is refused in either order.
  name->excludes(id);
}

void addOutputOptions(CLI::App& app, CliOptions& options) {
  app.add_option("--progress", options.progress,
                 "auto: on a terminal, one live progress line instead of a status line per number; "
                 "always: the live line wherever stderr goes; never: every status text as a line")
      ->check(CLI::IsMember({"auto", "always", "never"}))
      ->capture_default_str()
      ->group("Output");
  CLI::Option* quiet =
      app.add_flag("-q,--quiet", options.quiet,
                   "No status, progress or page lines: only refusals, failures, the text that ends the run "
                   "and the number of failed pages")
          ->group("Output");
  app.add_flag("-v,--verbose", options.verbose,
               "Every status text and log line, also on a terminal (the live line stays below them)")
      ->excludes(quiet)
      ->group("Output");
}

}  // namespace

ParseOutcome parseCommandLine(int argc, char** argv) {
  // Declared before the app, whose options and callbacks hold references into it, and moved out
  // only after parsing. Moving it earlier would leave them writing to the old object.
  CliOptions options;
  CLI::App app{"Collects Chinese mobile numbers from search results or paged list pages.",
               "zorvek-cli"};
  app.footer(kFooter);
  // Has to come before the add_subcommand calls, because a CLI11 subcommand copies this setting
  // from its parent when it is created.
  app.fallthrough();  // --settings may also follow the command
  app.require_subcommand(1);
  app.add_option("--settings", options.settingsFile,
                 "Installation settings file (default: zorvek.ini beside the program)")
      ->option_text("FILE");
  // The callback runs only when the option is given; otherwise options.prefixes stays unset and
  // run() falls back to the settings. The ValidationError for a refused list is a CLI::ParseError,
  // so it ends in the catch below with status 2 like CLI11's own refusals.
  app.add_option_function<std::string>(
         "--prefixes",
         [&options](const std::string& list) {
           std::string error;
           options.prefixes = NumberPrefixes::parse(list, error);
           if (!options.prefixes) throw CLI::ValidationError("--prefixes", error);
         },
         "Two-digit number prefixes to collect, a comma list from 13 to 19 "
         "(default: [harvest] prefixes of the settings, else " + NumberPrefixes().toList() + ")")
      ->option_text("LIST");
  // The list replaces the forms of the settings instead of adding to them, since run() takes it
  // with value_or.
  app.add_option_function<std::string>(
         "--forms",
         [&options](const std::string& list) {
           std::string error;
           options.forms = NumberForms::parse(list, error);
           if (!options.forms) throw CLI::ValidationError("--forms", error);
         },
         "How numbers may be written, a comma list of plain (11 digits), grouped (138-1234-5678), "
         "international (+86 138...) and fullwidth (full-width digits) (default: [harvest] forms of the "
         "settings, else plain)")
      ->option_text("LIST");
  // Can only switch the rule on: run() joins it to the setting with ||, so leaving the flag out
  // does not undo a setting that is on.
  app.add_flag("--whole-numbers", options.wholeNumbers,
               "Only numbers with no digit directly before or after them (default: [harvest] wholeNumbers)");
  addOutputOptions(app, options);

  CLI::App* keywords = app.add_subcommand("keywords", "Search every keyword on a search engine");
  // Only the lower bound is checked, as the number of engines is known once the settings are
  // loaded; run() then refuses an index of engineCount or more.
  keywords->add_option("--engine", options.engine,
                       "Search engine: 0 Baidu, 1 Google, 2 Yahoo, 3 Soso, 4 Youdao, 5 Sogou, 6 Zhongsou, "
                       "7 and up as the settings file adds them ([engineN])")
      ->check(CLI::NonNegativeNumber)
      ->capture_default_str();
  // Kept as text, like the page, step and pause values of navigate: `--pages abc` passes here, and
  // controlTextsOf hands it on as the text of its control.
  keywords->add_option("--pages", options.pages, "Result pages per keyword (read like the pages box)")
      ->option_text("N (default " + options.pages + ")");
  CLI::App* source = keywords->add_option_group("Keywords");
  source->add_option("--keywords-file", options.keywordsFile,
                     "One keyword per line; UTF-8 (a BOM is skipped) or, when the file is not "
                     "valid UTF-8, code page 936 (GBK)")
      ->option_text("FILE");
  source->add_option("--keyword", options.keywords, "A keyword; repeat for more lines")
      ->option_text("TEXT");
  // Counts options, not values, so a repeated --keyword is still one. Exactly one source must be
  // used; if both came through, controlTextsOf would read the file and ignore the keywords.
  source->require_option(1);
  addRunOptions(*keywords, options);
  addExportOptions(*keywords, options);

  CLI::App* navigate = app.add_subcommand("navigate", "Walk a paged list page");
  // Parsing asks only that a template is given. controlTextsOf checks that code page 936 can hold
  // it, and startCampaign refuses a shared one without {page}.
  navigate->add_option("--template", options.listTemplate, "List-page URL with {page} for the page number")
      ->option_text("URL")
      ->required();
  navigate->add_option("--start", options.startPage, "First page number")
      ->option_text("N (default " + options.startPage + ")");
  navigate->add_option("--end", options.endPage, "Last page number")
      ->option_text("N (default " + options.endPage + ")");
  navigate->add_option("--step", options.step, "Page number step (may be negative, not 0)")
      ->option_text("N (default " + options.step + ")");
  navigate->add_flag("--list-only", options.listOnly, "Search the list pages only, follow no link");
  navigate->add_option("--filter", options.linkFilter, "Follow only links that contain TEXT")
      ->option_text("TEXT (default " + options.linkFilter + ")");
  navigate->add_option("--pause-every", options.pauseEvery, "Pause after every N followed links (0: never)")
      ->option_text("N (default " + options.pauseEvery + ")");
  navigate->add_option("--pause-seconds", options.pauseSeconds, "Length of a pause in seconds")
      ->option_text("N (default " + options.pauseSeconds + ")");
  // The two flags fill an std::optional<bool>: true, false, or unset when neither is given. Only
  // unset lets controlTextsOf take the value of the settings, which a plain bool could not
  // express.
  navigate->add_flag_callback("--follow-https", [&options] { options.followHttps = true; },
                               "Also follow https:// links (default: [navigation] followHttps of the settings)");
  navigate->add_flag_callback("--no-follow-https", [&options] { options.followHttps = false; },
                               "Follow no https:// link, whatever the settings say");
  navigate->add_flag_callback("--follow-relative", [&options] { options.followRelative = true; },
                               "Also follow relative links, resolved against the list page's final URL "
                               "(default: [navigation] followRelative of the settings)");
  navigate->add_flag_callback("--no-follow-relative", [&options] { options.followRelative = false; },
                               "Follow no relative link, whatever the settings say");
  addRunOptions(*navigate, options);
  addExportOptions(*navigate, options);

  // Takes neither keywords nor a template, because openCampaign reads the stored campaign
  // definition into the same CliOptions.
  CLI::App* join = app.add_subcommand("join", "Work on the campaign another process started with --share-work");
  join->add_option("--session", options.session, "The campaign's session")->option_text("NAME")->required();
  addRunOptions(*join, options);
  addExportOptions(*join, options);
  CLI::App* stop = app.add_subcommand("stop", "Stop a shared campaign on every machine: its tasks are cancelled");
  stop->add_option("--session", options.session, "The campaign's session")->option_text("NAME")->required();
  CLI::App* failed = app.add_subcommand("failed", "List a shared campaign's failed pages: URL, attempts, reason");
  failed->add_option("--session", options.session, "The campaign's session")->option_text("NAME")->required();

  for (CLI::App* run : {keywords, navigate}) {
    // Its two needs are not enforced here; run() checks them once the settings are loaded and
    // returns 2 when either is empty.
    run->add_flag("--share-work", options.shareWork,
                  "Publish the run's pages as tasks of the shared session (needs [session] url and --session), "
                  "so that `join` on other machines works on them too");
    run->add_option("--session", options.session,
                    "Add to the session NAME, skipping the numbers it holds (default: a new session)")
        ->option_text("NAME");
  }
  app.add_subcommand("sessions", "List the recorded sessions, newest first");
  CLI::App* restore = app.add_subcommand("restore", "Print and export the rows of a recorded session");
  addSessionChoice(*restore, options, "(default: the latest)");
  CLI::App* forget = app.add_subcommand("forget", "Delete a recorded session with its rows");
  addSessionChoice(*forget, options, "");
  // A bare `forget` would reach run() with an empty name and id 0, which for restore means the
  // latest session, so exactly one choice is demanded. Options of the app such as --settings are
  // not counted.
  forget->require_option(1);
  addExportOptions(*restore, options);
  for (CLI::App* command : {keywords, navigate, restore, join}) {
    command->add_option("--format", options.format,
                        "Rows on stdout: tsv (six tab-separated columns), csv (RFC 4180 quoting) or "
                        "jsonl (one JSON object per row: sequence, number, type, province, city, url)")
        ->check(CLI::IsMember({"tsv", "csv", "jsonl"}))
        ->capture_default_str();
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    const int code = app.exit(error);  // prints the help or the error
    // CLI11 numbers its errors from 100 up; they are folded into the documented 2. The empty
    // optional tells main to return this code without running.
    return {std::nullopt, code == 0 ? 0 : 2};
  }
  // require_subcommand(1) guarantees a parsed command, so what falls through to the end is
  // keywords. A new command needs its own branch, or it would run as Keywords.
  options.mode = navigate->parsed()                     ? Mode::Navigate
                 : app.got_subcommand("sessions")       ? Mode::Sessions
                 : restore->parsed()                    ? Mode::Restore
                 : join->parsed()                       ? Mode::Join
                 : stop->parsed()                       ? Mode::Stop
                 : failed->parsed()                     ? Mode::Failed
                 : forget->parsed()                     ? Mode::Forget
                                                        : Mode::Keywords;
  return {std::move(options), 0};
}

}  // namespace zorvek::cli
