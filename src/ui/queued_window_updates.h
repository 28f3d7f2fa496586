// Window updates from any thread, carried out on the receiver's thread in the
// order they were made. Posting never waits for that thread: it appends to a
// pending list under a short lock and posts one flush event when the list
// goes from empty to non-empty. Updates made on several threads keep the
// order in which they were posted; the core posts its workers' updates under
// the run lock, so that is the order they were made in.
//
// A flush applies the backlog in slices of a few milliseconds, re-posting
// itself for the rest, so input and paint events run between slices; after a
// slice the next one waits a short pause, so under a flood the window paints
// a few dozen times a second rather than after every slice. When the
// target takes runs (WindowUpdateRuns), the updates of a slice are merged per
// widget: all rows in one insertion with one scroll, only the last status
// text, the log lines in one insertion, the progress steps as one. A slice
// always applies a prefix of the updates made, so whenever the window can be
// seen or used it shows the state after some update and everything before it.
#pragma once

#include <QObject>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "harvest/window_updates.h"
#include "ui/window_update_runs.h"

namespace zorvek {

class QueuedWindowUpdates : public WindowUpdates {
 public:
  // `target` applies each update on `receiver`'s thread; both must outlive the
  // posted updates or be cut off with detach() first. A plain target gets
  // every update, one call each; a WindowUpdateRuns target gets merged runs.
  QueuedWindowUpdates(QObject& receiver, WindowUpdates& target);
  QueuedWindowUpdates(QObject& receiver, WindowUpdateRuns& target);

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
  // Counted, from any thread; the count goes to the log when the run's buttons go back to idle.
  void pageFailed(const std::string& url, const std::string& reason) override;

  // After this, updates are dropped and those already queued do nothing.
  // Call it on the receiver's thread.
  void detach();

  // A slice ends after `budget` or `maxUpdates` updates, whichever comes
  // first; the next one starts at least `pause` after it.
  void setSliceLimits(std::chrono::microseconds budget, std::size_t maxUpdates, std::chrono::microseconds pause);

 private:
  enum class Kind {
    StatusText,
    ProgressMaximum,
    ProgressPosition,
    ProgressStep,
    ProgressToMaximum,
    LogLine,
    RowAppended,
    RowRemoved,
    RunButtons,
    StopCaption
  };
  struct Update {
    Kind kind;
    int number = 0;     // maximum, position
    bool flag = false;  // scrollTo, running
    std::string text;
  };

  void post(Update update);
  void postFlush();  // caller holds mutex_
  void flush();
  // Applies updates from applying_ until the slice's limits.
  void applySlice(WindowUpdates& target, WindowUpdateRuns* runs);
  // Applies applying_ up to `end` (or a capped run of log lines), merged per widget.
  void applyMerged(WindowUpdateRuns& target, std::size_t end);
  static void applyOne(WindowUpdates& target, const Update& update);

  std::atomic<int> failedPages_{0};
  std::mutex mutex_;
  QObject* receiver_;
  WindowUpdates* target_;
  WindowUpdateRuns* runs_;
  std::vector<Update> pending_;  // guarded by mutex_
  bool flushPosted_ = false;     // guarded by mutex_

  // On the receiver's thread only: the updates taken from pending_ and not yet applied.
  std::vector<Update> applying_;
  std::size_t next_ = 0;
  bool flushing_ = false;
  std::chrono::microseconds budget_{6000};
  std::chrono::microseconds pause_{20000};
  std::chrono::steady_clock::time_point lastSliceEnd_{};
  std::size_t maxUpdates_ = static_cast<std::size_t>(-1);
};

}  // namespace zorvek
