// The window updates of the command line: any thread posts them, the main
// thread prints them in the order made (status texts and log lines to stderr
// in UTF-8). Posting never waits on the terminal, so a worker holding the run
// lock is never held up by it.
//
// On a terminal the state of a run is one live line at the bottom (rows,
// pages, failures, pages per second, time left, a bar and the status text),
// redrawn in place at most ten times a second and fitted to the terminal's
// width; page lines and other events scroll above it, and the text that ends
// the run takes its place. Elsewhere every status text and log line is a line
// of its own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "cli/live_line.h"
#include "harvest/window_updates.h"

namespace zorvek::cli {

enum class Verbosity {
  Quiet,    // only the text that ends the run and events outside the pages (refusals and failures come from main)
  Normal,   // on a terminal: the live line and the scrolling lines; elsewhere every line
  Verbose,  // every status text and log line, also on a terminal (the live line below them)
};

struct TerminalStyle {
  bool liveLine = false;  // the live progress line (meant for a terminal)
  Verbosity verbosity = Verbosity::Normal;
  bool rowsOnTerminal = false;  // stdout is a terminal too: the rows must go above the live line
};

class TerminalUpdates : public WindowUpdates {
 public:
  using Clock = std::function<std::int64_t()>;  // milliseconds of a steady clock
  using Columns = std::function<int()>;         // the terminal's width; 0 when unknown

  // Writes to `out` (stderr by default); its width is asked of `out` unless `columns` is given.
  explicit TerminalUpdates(TerminalStyle style, std::FILE* out = stderr, Clock clock = {}, Columns columns = {});

  void statusText(const std::string& ansi) override;
  void progressMaximum(int maximum) override;
  void progressPosition(int position) override;
  void progressStep() override;
  void progressToMaximum() override;
  void logLine(const std::string& ansi) override;
  void logLineOf(LogKind kind, const std::string& ansi) override;
  void rowAppended(int position, bool scrollTo) override;
  void rowRemoved(int position) override;
  void runButtons(bool running) override;
  void stopCaption(const std::string& ansi) override;
  void pageFailed(const std::string& url, const std::string& reason) override;

  // The URLs of the pages that could not be fetched, in the order they failed (code page 936).
  std::vector<std::string> failedUrls();
  bool quiet() const { return style_.verbosity == Verbosity::Quiet; }

  // Main thread: prints everything posted so far and redraws the live line when it is due.
  void drain();
  // Main thread: waits until something is posted or the time is up.
  void waitForUpdates(std::chrono::milliseconds timeout);
  // Main thread: prints a line of the front end itself (messages), after what is queued.
  void printLine(const std::string& utf8);
  // Main thread: removes the live line before the program writes its results.
  void finish();
  // Main thread: `writeRows` writes rows to stdout; when they share the terminal
  // with the live line, the line makes way for them and comes back below.
  void aboveLiveLine(const std::function<void()>& writeRows);

 private:
  enum class Kind { Status, Event, Page, FailedPage, Pause, Maximum, Position, Step, ToMaximum, Running, Idle };
  struct Update {
    Kind kind;
    int value = 0;
    std::string text;  // code page 936, as posted
  };

  void post(Update update);
  void apply(const Update& update, std::string& out);
  void printScrolling(const std::string& ansi, std::string& out);
  void clearLive(std::string& out);
  void drawLive(std::string& out);
  void write(const std::string& out);

  const TerminalStyle style_;
  std::FILE* const out_;
  const Clock clock_;
  const Columns columns_;

  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<Update> queue_;
  std::vector<std::string> failedUrls_;  // under mutex_
  bool rowsAppended_ = false;            // under mutex_: a row came since the last wait
  long long rowsFound_ = 0;              // under mutex_

  // Main thread only.
  RunFigures figures_;
  std::int64_t runStart_ = 0;
  bool running_ = false;      // a run is on: the live line is shown
  bool closing_ = false;      // the run just ended: its next status text is the closing one
  bool liveShown_ = false;    // the live line is on the screen, the cursor at its end
  bool liveDirty_ = false;    // the figures changed since it was drawn
  std::string liveText_;      // what was drawn last
  int drawnColumns_ = 0;
  std::int64_t lastDraw_ = 0;
  bool drawnOnce_ = false;
};

// The style of stderr for the options: progress auto (the live line when
// stderr is a terminal), always or never; quiet or verbose. Looks at stdout too.
TerminalStyle stderrStyle(std::string_view progress, bool quiet, bool verbose);

// Control bytes (but tab) as \x1b and the like: text from pages never moves
// the cursor, recolours or retitles the terminal.
// TabToo: a tab as well, for texts inside tab-separated columns.
enum class ControlBytes { ButTab, TabToo };
std::string escapeControlBytes(std::string_view text, ControlBytes which = ControlBytes::ButTab);

}  // namespace zorvek::cli
