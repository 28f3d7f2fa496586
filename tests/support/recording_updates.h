// A WindowUpdates that records every update in the order made, from any
// thread, and lets a test wait for an update to arrive.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "harvest/window_updates.h"

namespace zorvek::test {

struct Update {
  enum Kind {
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
  Kind kind;
  std::string text;  // StatusText, LogLine, StopCaption
  int value = 0;     // ProgressMaximum, ProgressPosition, RowAppended, RowRemoved
  bool flag = false; // RowAppended: scrollTo; RunButtons: running

  bool operator==(const Update&) const = default;
};

// Readable form for failure messages (texts shown as UTF-8).
std::string describe(const Update& update);
std::string describe(const std::vector<Update>& updates);

class RecordingUpdates : public WindowUpdates {
 public:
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

  std::vector<Update> all() const;
  std::vector<Update> ofKind(Update::Kind kind) const;
  std::vector<std::string> texts(Update::Kind kind) const;  // StatusText, LogLine or StopCaption
  std::size_t count(Update::Kind kind) const;
  std::size_t countText(Update::Kind kind, const std::string& text) const;
  void clear();

  // Waits until `done(all updates)` holds; false on time-out.
  bool waitUntil(const std::function<bool(const std::vector<Update>&)>& done,
                 std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;
  // Waits for an update equal to `update` (at least `times` of them).
  bool waitFor(const Update& update, std::size_t times = 1,
               std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;
  bool waitForCount(Update::Kind kind, std::size_t times,
                    std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;

 private:
  void record(Update update);

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Update> updates_;
};

}  // namespace zorvek::test
