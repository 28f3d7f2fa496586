/*
 * Each processEvents call drains the queued updates, writes new rows and then looks for a reason
 * to stop the run. Flags that are never reset here make each reason act once, however often it is
 * called.
 */
#include "cli/cli_front_end.h"

#include <utility>

#include "cli/interrupt.h"
#include "text/conversions.h"
#include "text/texts.h"

namespace zorvek::cli {

CliFrontEnd::CliFrontEnd(ControlTexts controls, TerminalUpdates& updates)
    : controls_(std::move(controls)), updates_(updates) {}

void CliFrontEnd::processEvents() {
  updates_.drain();
  if (rows_ && !outputClosed_) {
    if (rows_->pending()) {
      updates_.aboveLiveLine([this] { rows_->writeNew(); });
    } else {
      rows_->writeNew();  // also notices a reader that went away between rows
    }
    // Once the row stream leaves Writing, no more rows are written and a running run is stopped.
    if (rows_->state() != RowStream::State::Writing) {
      outputClosed_ = true;
      if (controller_ && controller_->state() == RunState::Running) controller_->stopRun();
      updates_.drain();
    }
  }
  if (stopWhen_ && !stopHeard_ && !stopped_ && stopWhen_()) {
    stopHeard_ = true;
    updates_.logLine(texts::campaignStopping());
  }
  // An interrupt stops the run at once; a stop heard through stopWhen_ waits until stopSettled_
  // agrees, so the two must be set together.
  const bool stopAsked = interruptRequested() || (stopHeard_ && stopSettled_());
  if (stopAsked && !stopped_ && controller_) {
    stopped_ = true;
    controller_->stopRun();
    updates_.drain();
  }
}

void CliFrontEnd::showMessage(const std::string& text, const std::string&, int) {
  refused_ = true;
  updates_.printLine(ansiToUtf8(text));
}

}  // namespace zorvek::cli
