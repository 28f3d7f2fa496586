// zorvek-cli: the engine of the window without a window, for scripts, servers and tests.
#include <cerrno>
#include <chrono>
#include <functional>
#include <map>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "cli/campaign_commands.h"
#include "cli/campaign_definition.h"
#include "cli/cli_export_front_end.h"
#include "cli/cli_front_end.h"
#include "cli/cli_options.h"
#include "cli/interrupt.h"
#include "cli/keyword_input.h"
#include "cli/output_channel.h"
#include "cli/row_output.h"
#include "cli/row_stream.h"
#include "cli/run_session.h"
#include "cli/session_commands.h"
#include "cli/terminal_updates.h"
#include "crawl/app_settings.h"
#include "crawl/campaign_walk.h"
#include "crawl/run_controller.h"
#include "export/export_command.h"
#include "harvest/result_list.h"
#include "harvest/segment_database.h"
#include "session/pg_session_store.h"
#include "session/session_recorder.h"
#include "session/session_restore.h"
#include "session/work_queue.h"
#include "text/ansi_text.h"
#include "text/conversions.h"
#include "text/app_paths.h"
#include "net/page_fetcher.h"
#include "text/texts.h"

namespace zorvek::cli {
namespace {

constexpr int kInputRefusedExitCode = 2;
constexpr int kWriteFailedExitCode = 1;
constexpr int kPagesFailedExitCode = 3;
// The run completed, but not every printed row is in the session store.
constexpr int kSessionIncompleteExitCode = 4;
// Stdout's reader went away (as with `| head -1`): 128 + SIGPIPE, what a shell
// reports for a program that the broken pipe ended.
constexpr int kReaderGoneExitCode = 141;

// The controls of the options; nothing (the reason told) when an input cannot be used at all.
std::optional<ControlTexts> controlTextsOf(const CliOptions& options, const AppSettings& settings) {
  ControlTexts controls;
  controls.keywordMode = options.mode == Mode::Keywords;
  if (!options.keywordsFile.empty()) {
    std::string error;
    if (!readKeywordFile(options.keywordsFile, controls.keywordText, error)) {
      std::fprintf(stderr, "zorvek-cli: cannot read keyword file %s: %s\n", options.keywordsFile.c_str(),
                   error.c_str());
      return std::nullopt;
    }
  } else {
    controls.keywordText = keywordTextOf(options.keywords);
  }
  controls.pagesText = argumentToAnsi(options.pages);
  controls.engineIndex = options.engine;
  // The template is fetched as written: a "?" in place of a character would fetch another page.
  const std::optional<std::string> listTemplate = argumentToAnsiExactly(options.listTemplate);
  if (!listTemplate) {
    std::fprintf(stderr, "zorvek-cli: --template %s: holds characters that code page 936 (GBK) cannot hold\n",
                 options.listTemplate.c_str());
    return std::nullopt;
  }
  controls.listTemplateText = *listTemplate;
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
    controls.regionText = texts::provincePlaceholder();
  } else if (controls.kind == RegionKind::City) {
    controls.regionText = texts::cityPlaceholder();
  }
  if (controls.kind == RegionKind::Any) controls.regionText.clear();  // the box is disabled then
  controls.lineTemplate = argumentToAnsi(options.lineTemplate);
  controls.path = options.exportFile;
  return controls;
}

// An explicitly named settings file must be readable; the default one may be missing.
std::optional<std::string> settingsFileProblem(const std::string& path) {
  std::error_code status;
  if (std::filesystem::is_directory(path, status)) return "is a directory";
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) return errno != 0 ? std::strerror(errno) : "cannot be opened";
  char byte;
  in.read(&byte, 1);
  if (in.bad()) return "read error";
  return std::nullopt;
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

std::string failedPagesLine(std::size_t count) { return ansiToUtf8(texts::failedPagesCount(count)); }

// A shared campaign's queue, with the definition of a joined one read into
// `options`; nothing (the reason said) when the campaign cannot be worked on.
std::unique_ptr<WorkQueue> openCampaign(CliOptions& options, const AppSettings& settings) {
  std::string error;
  std::unique_ptr<WorkQueue> queue =
      WorkQueue::open(settings.session.url, options.session, workerName(),
                      std::chrono::seconds(settings.session.leaseSeconds), &error);
  if (!queue) {
    std::fprintf(stderr, "zorvek-cli: session store %s: %s\n", serverLabel(settings.session.url).c_str(),
                 error.c_str());
    return nullptr;
  }
  if (options.mode != Mode::Join) return queue;
  std::string definition;
  switch (queue->definition(&definition)) {
    case CampaignJoin::NotFound:
      std::fprintf(stderr, "zorvek-cli: session %s has no shared campaign to join\n", options.session.c_str());
      return nullptr;
    case CampaignJoin::Joined:
      break;
    default:
      std::fprintf(stderr, "zorvek-cli: session store %s: out of reach\n", serverLabel(settings.session.url).c_str());
      return nullptr;
  }
  if (!applyCampaignDefinition(definition, options, error)) {
    std::fprintf(stderr, "zorvek-cli: session %s: %s\n", options.session.c_str(), error.c_str());
    return nullptr;
  }
  return queue;
}

// Publishes the campaign (or joins it) and starts this process's walk on its tasks; false when refused.
bool startCampaign(const CliOptions& options, const AppSettings& settings, WorkQueue& queue,
                   RunController& controller, CliFrontEnd& frontEnd) {
  std::vector<std::string> pages;
  TaskKind kind = TaskKind::ResultPage;
  if (options.mode == Mode::Keywords) {
    if (frontEnd.keywordText().empty()) {
      frontEnd.showMessage(texts::fillInKeywords(), texts::errorTitle(), kStyleErrorOkCancel);
      return false;
    }
    if (const std::optional<EngineSettingProblem> problem = engineProfileProblem(options.engine, settings.engines)) {
      frontEnd.showMessage(engineProblemText(*problem), texts::errorTitle(), kStyleError);
      return false;
    }
    pages = campaignResultPages(frontEnd, settings.engines);
  } else {
    if (!text::contains(frontEnd.listTemplateText(), "{page}")) {
      frontEnd.showMessage(texts::noPageVariable(), texts::errorTitle(), kStyleErrorOkCancel);
      return false;
    }
    pages = campaignListPages(frontEnd);
    if (pages.empty()) {
      frontEnd.showMessage(texts::zeroStep(), texts::errorTitle(), kStyleErrorOkCancel);
      return false;
    }
    kind = options.listOnly ? TaskKind::Page : TaskKind::ListPage;
  }
  if (options.shareWork) {
    std::string existing;
    const std::string definition = campaignDefinition(options, settings, ansiToUtf8(frontEnd.keywordText()));
    switch (queue.start(definition, pages, kind, &existing)) {
      case CampaignJoin::Started:
      case CampaignJoin::Joined:
        break;
      case CampaignJoin::Refused:
        std::fprintf(stderr,
                     "zorvek-cli: session %s already shares a campaign with another definition; join it with "
                     "`zorvek-cli join --session %s`, or name another session. Its definition:\n%s",
                     options.session.c_str(), options.session.c_str(), existing.c_str());
        return false;
      default:
        std::fprintf(stderr, "zorvek-cli: session store %s: out of reach\n", serverLabel(settings.session.url).c_str());
        return false;
    }
  }
  queue.startRenewing();
  return controller.startWalk(
      [&controller, &queue](EntryId entry, RunNumber run) { runCampaignWalk(controller, entry, run, queue); });
}

int run(CliOptions options) {
  const std::string settingsFile =
      options.settingsFile.empty() ? pathBesideProgram(kSettingsFileName) : options.settingsFile;
  if (!options.settingsFile.empty()) {
    if (const std::optional<std::string> problem = settingsFileProblem(options.settingsFile)) {
      std::fprintf(stderr, "zorvek-cli: cannot read settings file %s: %s\n", options.settingsFile.c_str(),
                   problem->c_str());
      return kInputRefusedExitCode;
    }
  }
  initNetworkOnce();
  const AppSettings settings = loadAppSettings(settingsFile);
  for (const std::string& refusal : settings.refusals) {
    std::fprintf(stderr, "zorvek-cli: %s: %s\n", settingsFile.c_str(), refusal.c_str());
  }
  if (!settings.refusals.empty()) return kInputRefusedExitCode;

  const bool campaign = options.shareWork || options.mode == Mode::Join;
  if (campaign || options.mode == Mode::Stop || options.mode == Mode::Failed) {
    if (settings.session.url.empty() || options.session.empty()) {
      std::fprintf(stderr, "zorvek-cli: a shared campaign needs [session] url in the settings and --session NAME\n");
      return kInputRefusedExitCode;
    }
  }
  if (options.mode == Mode::Stop) return stopCampaign(settings.session.url, options.session);
  if (options.mode == Mode::Failed) return printFailedPages(settings.session.url, options.session);
  // Made before the controller, which its walk outlives.
  std::unique_ptr<WorkQueue> queue;
  if (campaign) {
    queue = openCampaign(options, settings);
    if (!queue) return kInputRefusedExitCode;
  }

  const int engines = engineCount(settings.engines);
  if (options.mode == Mode::Keywords && options.engine >= engines) {
    std::fprintf(stderr, "zorvek-cli: --engine %d: no such engine (0 to %d)\n", options.engine, engines - 1);
    return kInputRefusedExitCode;
  }
  std::optional<ControlTexts> controls;
  if (options.mode == Mode::Keywords || options.mode == Mode::Navigate) {
    controls = controlTextsOf(options, settings);
    if (!controls) return kInputRefusedExitCode;
  }

  // Each object outlives the ones made after it: the controller goes first
  // and waits for its workers, the session recorder and store after it (so
  // no row of a late worker is lost), the fetcher last, joining the engine's threads.
  PageFetcher fetcher(settings.fetcher);
  ResultList rows;
  std::unique_ptr<SegmentDatabase> database = makeSegmentDatabase(settings.database);
  TerminalUpdates updates(stderrStyle(options.progress, options.quiet, options.verbose));
  CliFrontEnd frontEnd(controls.value_or(ControlTexts{}), updates);
  RowStream rowStream(rows, rowFormatNamed(options.format));
  std::string storeError;
  std::unique_ptr<SessionStore> store = openSessionStore(settings.session, &storeError);
  std::unique_ptr<SessionRecorder> recorder;
  RunController controller(fetcher, *database, rows, updates, frontEnd);
  controller.setEngineSettings(settings.engines);
  controller.harvestContext().prefixes = options.prefixes.value_or(settings.numberPrefixes);
  controller.harvestContext().forms = options.forms.value_or(settings.numberForms);
  controller.harvestContext().wholeNumbers = options.wholeNumbers || settings.wholeNumbers;
  frontEnd.attach(controller);

  bool unrecorded = false;  // a run that the store could not record at all
  // What every way out does: cookies saved, the store's last rows committed
  // (or given up on, which is said), and a run whose rows are not all in the
  // store never ends with a status that says all is well.
  auto endWith = [&](int code) {
    fetcher.saveCookies();
    if (store) store->flush();
    updates.drain();
    const bool incomplete = unrecorded || (store && store->troubled());
    if (incomplete && (code == 0 || code == kPagesFailedExitCode)) code = kSessionIncompleteExitCode;
    std::fflush(stdout);
    std::fflush(stderr);
    return code;
  };

  const bool readsSessions =
      options.mode == Mode::Sessions || options.mode == Mode::Restore || options.mode == Mode::Forget;
  // Without the store a named session cannot skip the numbers it holds, and
  // without the shared server this process would keep numbers that others keep too.
  const bool needsStore = !readsSessions && (!settings.session.url.empty() || !options.session.empty());
  auto storeFailed = [&](const std::string& why) {
    std::fprintf(stderr, "zorvek-cli: session store %s: %s%s\n", sessionStoreLabel(settings.session).c_str(),
                 why.c_str(), needsStore || readsSessions ? "" : "; the run goes on unrecorded");
    unrecorded = !needsStore && !readsSessions;
  };
  if (!store && !storeError.empty()) {
    storeFailed(storeError);
    if (needsStore) return endWith(kInputRefusedExitCode);
  }
  if (readsSessions && !store) {
    if (storeError.empty()) std::fprintf(stderr, "zorvek-cli: no session store ([session] file is empty)\n");
    return endWith(kWriteFailedExitCode);
  }

  // What became of the output of `sessions` and `restore`: as a run's.
  auto outputEnd = [&](const OutputChannel& out) {
    if (out.state() == OutputChannel::State::ReaderGone) return endWith(kReaderGoneExitCode);
    if (out.state() == OutputChannel::State::Failed) {
      std::fprintf(stderr, "zorvek-cli: cannot write to stdout: %s\n", out.error().c_str());
      return endWith(kWriteFailedExitCode);
    }
    return endWith(0);
  };
  if (options.mode == Mode::Sessions) {
    std::optional<std::map<std::string, CampaignProgress>> campaigns;
    if (!settings.session.url.empty()) {
      campaigns = campaignProgress(settings.session.url);
      if (!campaigns) return endWith(kWriteFailedExitCode);
    }
    OutputChannel out;
    out.write(sessionsAsUtf8Lines(*store, campaigns ? &*campaigns : nullptr));
    return outputEnd(out);
  }
  if (options.mode == Mode::Restore || options.mode == Mode::Forget) {
    const std::optional<SessionInfo> session = chooseSession(*store, options.session, options.sessionId);
    if (!session) {
      const std::string wanted = options.sessionId > 0 ? "with id " + std::to_string(options.sessionId)
                                                       : escapeControlBytes(options.session);
      std::fprintf(stderr, "zorvek-cli: no session %s\n", wanted.c_str());
      return endWith(kInputRefusedExitCode);
    }
    if (options.mode == Mode::Forget) {
      if (store->forgetSession(session->id)) return endWith(0);
      std::fprintf(stderr, "zorvek-cli: session store %s: cannot delete the session\n",
                   sessionStoreLabel(settings.session).c_str());
      return endWith(kWriteFailedExitCode);
    }
    OutputChannel out;
    if (options.exportFile.empty()) {
      printSessionRows(*store, session->id, rowFormatNamed(options.format), out);
      return outputEnd(out);
    }
    // Printed and exported in one read, so that memory stays flat; the rows
    // are printed also when the export is refused or fails.
    CliExportFrontEnd exportFrontEnd(exportControlsOf(options), controller, frontEnd, updates);
    RowPrinter print(out, rowFormatNamed(options.format));
    const StreamedExport exported =
        exportRowSource(numberedRowsOf(*store, session->id), exportFrontEnd, std::ref(print));
    if (!exported.rowsVisited) {
      printSessionRows(*store, session->id, rowFormatNamed(options.format), out);
    } else if (out.state() == OutputChannel::State::Writing) {
      print.finish();
    }
    updates.finish();
    if (out.state() != OutputChannel::State::Writing) return outputEnd(out);
    switch (exported.outcome) {
      case ExportOutcome::Refused: return endWith(kInputRefusedExitCode);
      case ExportOutcome::WriteFailed:
        std::fprintf(stderr, "zorvek-cli: cannot write %s\n", options.exportFile.c_str());
        return endWith(kWriteFailedExitCode);
      case ExportOutcome::Cancelled:
      case ExportOutcome::Written: break;
    }
    return endWith(0);
  } else {
    if (store) {
      // A shared server that goes away is said, not hidden: the run goes on and its rows wait on this machine.
      const std::string label = "zorvek-cli: session store " + sessionStoreLabel(settings.session);
      const std::string spool = settings.session.file.empty() ? std::string("memory") : settings.session.file;
      logServerReach(*store, updates, utf8ToAnsi(label + ": out of reach; the run goes on and its rows wait in " + spool),
                     utf8ToAnsi(label + ": reached again; the rows that waited go to it now"));
      logSessionTrouble(*store, updates, false);
      forgetOldSessions(*store, settings.session);
      recorder = std::make_unique<SessionRecorder>(*store, options.session);
      recorder->attach(controller, rows);
      if (!recorder->beginNextRun(frontEnd)) {
        storeFailed("cannot begin the session");
        if (needsStore) return endWith(kInputRefusedExitCode);
      }
    }
    installInterruptHandler();
    frontEnd.streamRows(rowStream);
    std::function<bool()> start;
    if (queue) {
      queue->commitDoneWith(dynamic_cast<PgSessionStore*>(store.get()));
      const std::string server = utf8ToAnsi(serverLabel(settings.session.url));
      queue->setReachObserver([&updates, lost = texts::campaignServerWaiting(server),
                               back = texts::campaignServerBack(server)](bool reachable) {
        updates.logLine(reachable ? back : lost);
      });
      frontEnd.stopWhen([&queue] { return queue->stopped(); }, [&queue] { return queue->walkEnded(); });
      start = [&] { return startCampaign(options, settings, *queue, controller, frontEnd); };
    }
    const RunOutcome outcome = runToIdle(controller, frontEnd, updates, start);
    if (outcome == RunOutcome::Refused) {
      updates.finish();
      return endWith(kInputRefusedExitCode);
    }
    // The run's last rows reach the store (or its spool) while what it says still reaches the terminal.
    if (store) store->flush();
    updates.drain();
    if (options.verbose && !settings.session.url.empty()) {
      std::fprintf(stderr, "zorvek-cli: session store %s: %lld exchanges with the server\n",
                   serverLabel(settings.session.url).c_str(),
                   static_cast<long long>(PgConnection::exchangesSoFar()));
    }
  }

  updates.finish();
  rowStream.writeNew();  // the restored rows; a run has written its own already
  if (rowStream.state() == RowStream::State::ReaderGone) return endWith(kReaderGoneExitCode);
  if (rowStream.state() == RowStream::State::Failed) {
    std::fprintf(stderr, "zorvek-cli: cannot write to stdout: %s\n", rowStream.error().c_str());
    return endWith(kWriteFailedExitCode);
  }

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
  // A stopping signal at any point, also during the export, acted as Stop.
  if (frontEnd.stopped()) code = interruptedExitCode();
  return endWith(code);
}

}  // namespace
}  // namespace zorvek::cli

int main(int argc, char** argv) {
  zorvek::cli::ignoreBrokenPipeSignal();
  // Without a stdout the rows would go nowhere, and a file opened later could take its place.
  if (!zorvek::cli::descriptorOpen(1)) {
    std::fprintf(stderr, "zorvek-cli: stdout is closed; the rows have nowhere to go\n");
    return 1;
  }
  const zorvek::cli::ParseOutcome parsed = zorvek::cli::parseCommandLine(argc, argv);
  if (!parsed.options) {
    std::fflush(stdout);
    return parsed.exitCode;
  }
  return zorvek::cli::run(*parsed.options);
}
