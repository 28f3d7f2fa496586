// The window updates of the command line: any thread posts them, the main
// thread prints them in the order made (status texts and log lines to stderr
// in UTF-8, a progress bar when stderr is a terminal). Posting never waits on
// the terminal, so a worker holding the run lock is never held up by it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "harvest/window_updates.h"

namespace zorvek::cli {

class TerminalUpdates : public WindowUpdates {
 public:
  explicit TerminalUpdates(bool progressBar);

  void statusText(const std::string& ansi) override;
  void progressMaximum(int maximum) override;
  void progressPosition(int position) override;
  void progressStep() override;
  void progressToMaximum() override;
  void logLine(const std::string& ansi) override;
  void rowAppended(int position, bool scrollTo) override;
  void rowRemoved(int position) override;
  void runButtons(bool running) override;
  void stopCaption(const std::string& ansi) override;
  void pageFailed(const std::string& url, const std::string& reason) override;

  // The URLs of the pages that could not be fetched, in the order they failed (code page 936).
  std::vector<std::string> failedUrls();

  // Main thread: prints everything posted so far.
  void drain();
  // Main thread: waits until something is posted or the time is up.
  void waitForUpdates(std::chrono::milliseconds timeout);
  // Main thread: prints a line of the front end itself (messages), after what is queued.
  void printLine(const std::string& utf8);
  // Main thread: removes the progress bar before the program writes its results.
  void finish();

 private:
  enum class Kind { Text, Maximum, Position, Step, ToMaximum };
  struct Update {
    Kind kind;
    int value = 0;
    std::string text;  // code page 936, as posted
  };

  void post(Update update);
  void apply(const Update& update, std::string& out);
  void clearBar(std::string& out);
  void drawBar(std::string& out);

  const bool progressBar_;
  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<Update> queue_;
  std::vector<std::string> failedUrls_;  // under mutex_
  bool rowsAppended_ = false;            // under mutex_: a row came since the last wait

  // Main thread only.
  long long maximum_ = 100, position_ = 0;
  bool barShown_ = false;
  std::chrono::steady_clock::time_point lastDraw_{};
};

// Control bytes (but tab) as \x1b and the like: text from pages never moves
// the cursor, recolours or retitles the terminal.
// TabToo: a tab as well, for texts inside tab-separated columns.
enum class ControlBytes { ButTab, TabToo };
std::string escapeControlBytes(std::string_view text, ControlBytes which = ControlBytes::ButTab);

// True when stderr is a terminal (the progress bar is drawn only then).
bool stderrIsTerminal();

}  // namespace zorvek::cli
