// zorvek-cli: the engine of the window without a window, for scripts, servers and tests.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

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
#include "textweb/page_fetcher.h"

namespace zorvek::cli {
namespace {

constexpr int kInputRefusedExitCode = 2;
constexpr int kWriteFailedExitCode = 1;

// The texts that a region kind puts into the region box.
constexpr const char* kProvincePlaceholder = "\xD4\xDA\xB4\xCB\xCA\xE4\xC8\xEB\xCA\xA1\xB7\xDD\xC3\xFB";  // 在此输入省份名
constexpr const char* kCityPlaceholder = "\xD4\xDA\xB4\xCB\xCA\xE4\xC8\xEB\xB3\xC7\xCA\xD0\xC3\xFB";      // 在此输入城市名

ControlTexts controlTextsOf(const CliOptions& options) {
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

[[noreturn]] void endProcess(int code, PageFetcher* fetcher, SessionStore* store = nullptr) {
  if (fetcher) fetcher->saveCookies();
  if (store) store->flush();  // what the writer thread has not committed yet
  std::fflush(stdout);
  std::fflush(stderr);
  // Detached workers of a stopped run may still be running: no static
  // destructor may run under them.
  std::_Exit(code);
}

[[noreturn]] void run(const CliOptions& options) {
  initNetworkOnce();
  const AppSettings settings =
      options.settingsFile.empty() ? loadDefaultAppSettings() : loadAppSettings(options.settingsFile);

  // Everything a late worker may touch lives until the process ends.
  auto* fetcher = new PageFetcher(settings.fetcher);
  auto* rows = new ResultList;
  SegmentDatabase* database = makeSegmentDatabase(settings.database).release();
  auto* updates = new TerminalUpdates(stderrIsTerminal());
  auto* frontEnd = new CliFrontEnd(controlTextsOf(options), *updates);
  auto* controller = new RunController(*fetcher, *database, *rows, *updates, *frontEnd);
  controller->setEngineSettings(settings.engines);
  frontEnd->attach(*controller);

  std::string storeError;
  SessionStore* store = openSessionStore(settings.session, &storeError).release();
  if (!store && !storeError.empty()) {
    std::fprintf(stderr, "zorvek-cli: session store %s: %s\n", settings.session.file.c_str(), storeError.c_str());
  }
  const bool readsSessions = options.mode == Mode::Sessions || options.mode == Mode::Restore;
  if (readsSessions && !store) {
    if (storeError.empty()) std::fprintf(stderr, "zorvek-cli: no session store ([session] file is empty)\n");
    endProcess(kWriteFailedExitCode, fetcher);
  }

  if (options.mode == Mode::Sessions) {
    writeStdout(sessionsAsUtf8Lines(*store));
    endProcess(0, fetcher, store);
  } else if (options.mode == Mode::Restore) {
    const std::optional<SessionInfo> session = chooseSession(*store, options.session);
    if (!session) {
      std::fprintf(stderr, "zorvek-cli: no session %s\n", options.session.c_str());
      endProcess(kInputRefusedExitCode, fetcher, store);
    }
    if (options.exportFile.empty()) {
      printSessionRows(*store, session->id);
      endProcess(0, fetcher, store);
    }
    restoreSessionInto(*store, session->id, *rows);
  } else {
    if (store) (new SessionRecorder(*store, argumentToAnsi(options.session)))->attach(*controller, *rows);
    installInterruptHandler();
    const RunOutcome outcome = runToIdle(*controller, *frontEnd, *updates);
    if (outcome == RunOutcome::Refused) {
      updates->finish();
      endProcess(kInputRefusedExitCode, fetcher, store);
    }
  }

  updates->finish();
  writeStdout(rowsAsUtf8Lines(*rows));

  int code = 0;
  if (!options.exportFile.empty()) {
    CliExportFrontEnd exportFrontEnd(exportControlsOf(options), *controller, *frontEnd, *updates);
    switch (exportRows(*rows, exportFrontEnd)) {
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
    updates->finish();
  }
  // A Ctrl-C at any point, also during the export, acted as Stop.
  if (frontEnd->stopped()) code = kInterruptedExitCode;
  endProcess(code, fetcher, store);
}

}  // namespace
}  // namespace zorvek::cli

int main(int argc, char** argv) {
  const zorvek::cli::ParseOutcome parsed = zorvek::cli::parseCommandLine(argc, argv);
  if (!parsed.options) {
    std::fflush(stdout);
    return parsed.exitCode;
  }
  zorvek::cli::run(*parsed.options);
}
