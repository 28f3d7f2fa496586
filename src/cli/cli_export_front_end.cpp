/*
 * Lets the export command run without a window: its questions are answered from the stored
 * controls, and its texts are converted to UTF-8 before TerminalUpdates prints them.
 */
#include "cli/cli_export_front_end.h"

#include <utility>

#include "text/conversions.h"

namespace zorvek::cli {

CliExportFrontEnd::CliExportFrontEnd(ExportControls controls, RunController& controller,
                                     CliFrontEnd& frontEnd, TerminalUpdates& updates)
    : controls_(std::move(controls)), controller_(controller), frontEnd_(frontEnd), updates_(updates) {}

bool CliExportFrontEnd::runActive() { return controller_.state() == RunState::Running; }

void CliExportFrontEnd::showMessage(const std::string& text, const std::string&, int) {
  updates_.printLine(ansiToUtf8(text));
}

// Late updates of stopped workers still reach the terminal between rows.
void CliExportFrontEnd::processEvents() { frontEnd_.processEvents(); }

// Status texts are dropped in quiet mode; showMessage makes no such check.
void CliExportFrontEnd::statusText(const std::string& ansi) {
  if (!updates_.quiet()) updates_.printLine(ansiToUtf8(ansi));
}

}  // namespace zorvek::cli
