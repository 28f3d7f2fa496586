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
#include "cli/terminal_updates.h"
#include "crawl/app_settings.h"
#include "crawl/run_controller.h"
#include "export/export_command.h"
#include "harvest/result_list.h"
#include "harvest/segment_database.h"
#include "textweb/app_paths.h"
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

[[noreturn]] void endProcess(int code, PageFetcher* fetcher) {
  if (fetcher) fetcher->saveCookies();
  std::fflush(stdout);
  std::fflush(stderr);
  // Detached workers of a stopped run may still be running: no static
  // destructor may run under them.
  std::_Exit(code);
}

[[noreturn]] void run(const CliOptions& options) {
  const std::string settingsFile =
      options.settingsFile.empty() ? pathBesideProgram(kSettingsFileName) : options.settingsFile;
  const AppSettings settings = loadAppSettings(settingsFile);
  for (const std::string& refusal : settings.refusals) {
    std::fprintf(stderr, "zorvek-cli: %s: %s\n", settingsFile.c_str(), refusal.c_str());
  }
  if (!settings.refusals.empty()) endProcess(kInputRefusedExitCode, nullptr);
  initNetworkOnce();

  // Everything a late worker may touch lives until the process ends.
  auto* fetcher = new PageFetcher(settings.fetcher);
  auto* rows = new ResultList;
  SegmentDatabase* database = makeSegmentDatabase(settings.database).release();
  auto* updates = new TerminalUpdates(stderrIsTerminal());
  auto* frontEnd = new CliFrontEnd(controlTextsOf(options), *updates);
  auto* controller = new RunController(*fetcher, *database, *rows, *updates, *frontEnd);
  controller->setEngineSettings(settings.engines);
  controller->harvestContext().prefixes = options.prefixes.value_or(settings.numberPrefixes);
  frontEnd->attach(*controller);

  installInterruptHandler();
  const RunOutcome outcome = runToIdle(*controller, *frontEnd, *updates);
  if (outcome == RunOutcome::Refused) {
    updates->finish();
    endProcess(kInputRefusedExitCode, fetcher);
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
  endProcess(code, fetcher);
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
