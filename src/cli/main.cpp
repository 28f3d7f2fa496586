// zorvek-cli: the engine of the window without a window, for scripts, servers and tests.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "cli/cli_export_front_end.h"
#include "cli/cli_front_end.h"
#include "cli/cli_options.h"
#include "cli/interrupt.h"
#include "cli/keyword_input.h"
#include "cli/row_output.h"
#include "cli/run_session.h"
#include "cli/session_commands.h"
#include "cli/terminal_updates.h"
#include "crawl/app_settings.h"
#include "crawl/run_controller.h"
#include "export/export_command.h"
#include "harvest/result_list.h"
#include "harvest/segment_database.h"
#include "session/session_recorder.h"
#include "session/session_restore.h"
#include "textweb/conversions.h"
#include "textweb/app_paths.h"
#include "textweb/page_fetcher.h"

namespace zorvek::cli {
namespace {

constexpr int kInputRefusedExitCode = 2;
constexpr int kWriteFailedExitCode = 1;
constexpr int kPagesFailedExitCode = 3;

// The texts that a region kind puts into the region box.
constexpr const char* kProvincePlaceholder = "\xD4\xDA\xB4\xCB\xCA\xE4\xC8\xEB\xCA\xA1\xB7\xDD\xC3\xFB";  // 在此输入省份名
constexpr const char* kCityPlaceholder = "\xD4\xDA\xB4\xCB\xCA\xE4\xC8\xEB\xB3\xC7\xCA\xD0\xC3\xFB";      // 在此输入城市名

ControlTexts controlTextsOf(const CliOptions& options, const AppSettings& settings) {
  ControlTexts controls;
  controls.keywordMode = options.mode == Mode::Keywords;
  if (!options.keywordsFile.empty()) {
    // An unreadable file is an empty keyword box, which Start refuses.
    if (!readKeywordFile(options.keywordsFile, controls.keywordText)) {
      std::fprintf(stderr, "zorvek-cli: cannot read %s\n", options.keywordsFile.c_str());
    }
  } else {
    controls.keywordText = keywordTextOf(options.keywords);
  }
  controls.pagesText = argumentToAnsi(options.pages);
  controls.engineIndex = options.engine;
  controls.listTemplateText = argumentToAnsi(options.listTemplate);
  controls.startPageText = argumentToAnsi(options.startPage);
  controls.endPageText = argumentToAnsi(options.endPage);
  controls.stepText = argumentToAnsi(options.step);
  controls.listPagesOnly = options.listOnly;
  controls.linkFilterText = argumentToAnsi(options.linkFilter);
  controls.pauseIntervalText = argumentToAnsi(options.pauseEvery);
  controls.pauseSecondsText = argumentToAnsi(options.pauseSeconds);
  controls.followHttps = options.followHttps.value_or(settings.links.followHttps);
  controls.followRelative = options.followRelative.value_or(settings.links.followRelative);
  return controls;
}

ExportControls exportControlsOf(const CliOptions& options) {
  ExportControls controls;
  controls.kind = options.regionKind == "province" ? RegionKind::Province
                  : options.regionKind == "city"   ? RegionKind::City
                                                   : RegionKind::Any;
  // Choosing a kind in the window fills the region box with its placeholder;
  // a kind without --region leaves it there.
  if (options.region) {
    controls.regionText = argumentToAnsi(*options.region);
  } else if (controls.kind == RegionKind::Province) {
    controls.regionText = kProvincePlaceholder;
  } else if (controls.kind == RegionKind::City) {
    controls.regionText = kCityPlaceholder;
  }
  if (controls.kind == RegionKind::Any) controls.regionText.clear();  // the box is disabled then
  controls.lineTemplate = argumentToAnsi(options.lineTemplate);
  controls.path = options.exportFile;
  return controls;
}

void writeStdout(const std::string& bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  std::fflush(stdout);
}

// The URLs of the failed pages, one per line in UTF-8, ready for a rerun. False when the file cannot be written.
bool writeFailedUrls(const std::string& path, const std::vector<std::string>& urls) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  for (const std::string& url : urls) {
    const std::string line = ansiToUtf8(url) + "\n";
    std::fwrite(line.data(), 1, line.size(), file);
  }
  const bool flushed = std::fflush(file) == 0 && !std::ferror(file);
  return std::fclose(file) == 0 && flushed;
}

// 打开失败的网页:N个
std::string failedPagesLine(std::size_t count) { return "打开失败的网页:" + std::to_string(count) + "个"; }

int run(const CliOptions& options) {
  const std::string settingsFile =
      options.settingsFile.empty() ? pathBesideProgram(kSettingsFileName) : options.settingsFile;
  initNetworkOnce();
  const AppSettings settings = loadAppSettings(settingsFile);
  for (const std::string& refusal : settings.refusals) {
    std::fprintf(stderr, "zorvek-cli: %s: %s\n", settingsFile.c_str(), refusal.c_str());
  }
  if (!settings.refusals.empty()) return kInputRefusedExitCode;

  const int engines = engineCount(settings.engines);
  if (options.mode == Mode::Keywords && options.engine >= engines) {
    std::fprintf(stderr, "zorvek-cli: --engine %d: no such engine (0 to %d)\n", options.engine, engines - 1);
    return kInputRefusedExitCode;
  }

  // Each object outlives the ones made after it: the controller goes first
  // and waits for its workers, the session recorder and store after it (so
  // no row of a late worker is lost), the fetcher last, joining the engine's threads.
  PageFetcher fetcher(settings.fetcher);
  ResultList rows;
  std::unique_ptr<SegmentDatabase> database = makeSegmentDatabase(settings.database);
  TerminalUpdates updates(stderrIsTerminal());
  CliFrontEnd frontEnd(controlTextsOf(options, settings), updates);
  std::string storeError;
  std::unique_ptr<SessionStore> store = openSessionStore(settings.session, &storeError);
  std::unique_ptr<SessionRecorder> recorder;
  RunController controller(fetcher, *database, rows, updates, frontEnd);
  controller.setEngineSettings(settings.engines);
  controller.harvestContext().prefixes = options.prefixes.value_or(settings.numberPrefixes);
  frontEnd.attach(controller);

  // What every way out does: cookies saved, the store's last rows committed.
  auto endWith = [&](int code) {
    fetcher.saveCookies();
    if (store) store->flush();
    std::fflush(stdout);
    std::fflush(stderr);
    return code;
  };

  if (!store && !storeError.empty()) {
    std::fprintf(stderr, "zorvek-cli: session store %s: %s\n", settings.session.file.c_str(), storeError.c_str());
  }
  const bool readsSessions = options.mode == Mode::Sessions || options.mode == Mode::Restore;
  if (readsSessions && !store) {
    if (storeError.empty()) std::fprintf(stderr, "zorvek-cli: no session store ([session] file is empty)\n");
    return endWith(kWriteFailedExitCode);
  }

  if (options.mode == Mode::Sessions) {
    writeStdout(sessionsAsUtf8Lines(*store));
    return endWith(0);
  }
  if (options.mode == Mode::Restore) {
    const std::optional<SessionInfo> session = chooseSession(*store, options.session);
    if (!session) {
      std::fprintf(stderr, "zorvek-cli: no session %s\n", options.session.c_str());
      return endWith(kInputRefusedExitCode);
    }
    if (options.exportFile.empty()) {
      printSessionRows(*store, session->id);
      return endWith(0);
    }
    restoreSessionInto(*store, session->id, rows);
  } else {
    if (store) {
      recorder = std::make_unique<SessionRecorder>(*store, argumentToAnsi(options.session));
      recorder->attach(controller, rows);
    }
    installInterruptHandler();
    const RunOutcome outcome = runToIdle(controller, frontEnd, updates);
    if (outcome == RunOutcome::Refused) {
      updates.finish();
      return endWith(kInputRefusedExitCode);
    }
  }

  updates.finish();
  writeStdout(rowsAsUtf8Lines(rows));

  int code = 0;
  const std::vector<std::string> failed = updates.failedUrls();
  if (!failed.empty()) {
    updates.printLine(failedPagesLine(failed.size()));
    code = kPagesFailedExitCode;
  }
  if (!options.failedUrlsFile.empty() && !writeFailedUrls(options.failedUrlsFile, failed)) {
    std::fprintf(stderr, "zorvek-cli: cannot write %s\n", options.failedUrlsFile.c_str());
    code = kWriteFailedExitCode;
  }
  if (!options.exportFile.empty()) {
    CliExportFrontEnd exportFrontEnd(exportControlsOf(options), controller, frontEnd, updates);
    switch (exportRows(rows, exportFrontEnd)) {
      case ExportOutcome::Refused:
        code = kInputRefusedExitCode;
        break;
      case ExportOutcome::WriteFailed:
        std::fprintf(stderr, "zorvek-cli: cannot write %s\n", options.exportFile.c_str());
        code = kWriteFailedExitCode;
        break;
      case ExportOutcome::Cancelled:
      case ExportOutcome::Written:
        break;
    }
    updates.finish();
  }
  // A Ctrl-C at any point, also during the export, acted as Stop.
  if (frontEnd.stopped()) code = kInterruptedExitCode;
  return endWith(code);
}

}  // namespace
}  // namespace zorvek::cli

int main(int argc, char** argv) {
  const zorvek::cli::ParseOutcome parsed = zorvek::cli::parseCommandLine(argc, argv);
  if (!parsed.options) {
    std::fflush(stdout);
    return parsed.exitCode;
  }
  return zorvek::cli::run(*parsed.options);
}
