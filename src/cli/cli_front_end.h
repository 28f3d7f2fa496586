// The controls of the command line: fixed texts from the options, in code
// page 936, readable from any thread. Its event loop step (processEvents)
// prints the queued updates and the new rows, and turns a stopping signal or
// a failed row output into the Stop command.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "cli/row_stream.h"
#include "cli/terminal_updates.h"
#include "crawl/front_end.h"
#include "crawl/run_controller.h"

namespace zorvek::cli {

struct ControlTexts {
  bool keywordMode = true;
  std::string keywordText, pagesText;
  int engineIndex = 0;
  std::string listTemplateText, startPageText, endPageText, stepText;
  bool listPagesOnly = false;
  std::string linkFilterText, pauseIntervalText, pauseSecondsText;
  bool followHttps = false, followRelative = false;
};

class CliFrontEnd : public FrontEnd {
 public:
  CliFrontEnd(ControlTexts controls, TerminalUpdates& updates);
  // The controller is made after its front end; Ctrl-C needs it.
  void attach(RunController& controller) { controller_ = &controller; }
  // Rows are written at every event loop step from then on.
  void streamRows(RowStream& rows) { rows_ = &rows; }

  bool keywordMode() override { return controls_.keywordMode; }
  std::string keywordText() override { return controls_.keywordText; }
  std::string pagesText() override { return controls_.pagesText; }
  int engineIndex() override { return controls_.engineIndex; }
  std::string listTemplateText() override { return controls_.listTemplateText; }
  std::string startPageText() override { return controls_.startPageText; }
  std::string endPageText() override { return controls_.endPageText; }
  std::string stepText() override { return controls_.stepText; }
  bool listPagesOnly() override { return controls_.listPagesOnly; }
  std::string linkFilterText() override { return controls_.linkFilterText; }
  std::string pauseIntervalText() override { return controls_.pauseIntervalText; }
  std::string pauseSecondsText() override { return controls_.pauseSecondsText; }
  bool followHttps() override { return controls_.followHttps; }
  bool followRelative() override { return controls_.followRelative; }

  void processEvents() override;
  // Refusals of input: the text on stderr in UTF-8.
  void showMessage(const std::string& text, const std::string& title, int style) override;
  void focus(FocusTarget) override {}

  // A stop that comes from elsewhere (a shared campaign stopped on this
  // machine or another), read at every event loop step: it is said at once,
  // and acts as Stop once the pages under way are done with (`settled`).
  void stopWhen(std::function<bool()> asked, std::function<bool()> settled) {
    stopWhen_ = std::move(asked);
    stopSettled_ = std::move(settled);
  }

  bool inputRefused() const { return refused_; }
  bool stopped() const { return stopped_; }
  // The row output failed (its reader gone or a write error) and the run was stopped for it.
  bool outputClosed() const { return outputClosed_; }

 private:
  const ControlTexts controls_;
  TerminalUpdates& updates_;
  RunController* controller_ = nullptr;
  bool refused_ = false;   // main thread only
  bool stopped_ = false;   // main thread only
  RowStream* rows_ = nullptr;
  std::function<bool()> stopWhen_;
  std::function<bool()> stopSettled_;
  bool stopHeard_ = false;  // main thread only
  bool outputClosed_ = false;  // main thread only
};

}  // namespace zorvek::cli
