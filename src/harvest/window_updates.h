// The window updates that leave the core. The window carries them out on its
// user-interface thread in the order made; the command line prints them; tests
// record them. Implementations never block the caller on the front end.
#pragma once

#include <string>

namespace zorvek {

// Log lines that a front end may sort: a page's own line (harvested or failed)
// and the line of a pause between pages.
enum class LogKind { Page, FailedPage, Pause };

class WindowUpdates {
 public:
  virtual ~WindowUpdates() = default;
  virtual void statusText(const std::string& ansi) = 0;  // first part of the status bar
  virtual void progressMaximum(int maximum) = 0;
  virtual void progressPosition(int position) = 0;
  virtual void progressStep() = 0;       // one step from the current position
  virtual void progressToMaximum() = 0;  // position set to the maximum
  virtual void logLine(const std::string& ansi) = 0;  // appended to the log box as is (ends in CR LF)
  // A log line whose kind is known. Front ends that show every line alike leave
  // this as it is; the terminal's live progress line counts pages here.
  virtual void logLineOf(LogKind, const std::string& ansi) { logLine(ansi); }
  virtual void rowAppended(int position, bool scrollTo) = 0;
  virtual void rowRemoved(int position) = 0;
  // Running: Start disabled, Stop enabled; idle: the reverse.
  virtual void runButtons(bool running) = 0;
  virtual void stopCaption(const std::string& ansi) = 0;
  // A page that could not be fetched, with its reason (code page 936); made in
  // the same locked step as the page's log line. The log line already tells
  // the user; front ends that count failed pages listen here.
  virtual void pageFailed(const std::string& url, const std::string& reason) {}
};

// Does nothing; a base for partial implementations.
class NullWindowUpdates : public WindowUpdates {
 public:
  void statusText(const std::string&) override {}
  void progressMaximum(int) override {}
  void progressPosition(int) override {}
  void progressStep() override {}
  void progressToMaximum() override {}
  void logLine(const std::string&) override {}
  void rowAppended(int, bool) override {}
  void rowRemoved(int) override {}
  void runButtons(bool) override {}
  void stopCaption(const std::string&) override {}
};

}  // namespace zorvek
