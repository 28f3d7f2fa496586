/*
 * Turns each window callback into one Update value appended to a list under a mutex, which other
 * threads can query or wait on. The callbacks all go through record, which wakes the waiters. The
 * filtering queries work on a copy taken by all(), while the waits test the live list with the
 * lock held.
 */
#include "support/recording_updates.h"

#include <algorithm>

#include "text/conversions.h"

namespace zorvek::test {

// For example, a RowAppended with value 3 and flag true gives "rowAppended(3, scroll)", and a
// RunButtons with flag false gives "runButtons(idle)".
std::string describe(const Update& update) {
  // Indexed by the Kind value, so the names must stay in the order of the enum.
  static const char* const names[] = {"statusText",   "progressMaximum", "progressPosition",
                                      "progressStep", "progressToMaximum", "logLine",
                                      "rowAppended",  "rowRemoved",        "runButtons",
                                      "stopCaption"};
  std::string text = names[update.kind];
  switch (update.kind) {
    case Update::StatusText:
    case Update::LogLine:
    case Update::StopCaption:
      // Texts are stored in the bytes they arrived in and converted only for display, so
      // comparisons elsewhere need the unconverted form.
      return text + "(\"" + ansiToUtf8(update.text) + "\")";
    case Update::ProgressMaximum:
    case Update::ProgressPosition:
    case Update::RowRemoved:
      return text + "(" + std::to_string(update.value) + ")";
    case Update::RowAppended:
      return text + "(" + std::to_string(update.value) + (update.flag ? ", scroll)" : ")");
    case Update::RunButtons:
      return text + (update.flag ? "(running)" : "(idle)");
    default:
      return text;
  }
}

std::string describe(const std::vector<Update>& updates) {
  std::string text;
  for (const Update& update : updates) text += "  " + describe(update) + "\n";
  return text;
}

void RecordingUpdates::record(Update update) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    updates_.push_back(std::move(update));
  }
  // Notifying after the lock is released lets a woken waiter take the mutex without blocking on
  // this thread.
  changed_.notify_all();
}

void RecordingUpdates::statusText(const std::string& ansi) { record({Update::StatusText, ansi}); }
// The empty braces fill text so that the number lands in value; the flag keeps its default, which
// matters because waitFor compares whole updates.
void RecordingUpdates::progressMaximum(int maximum) { record({Update::ProgressMaximum, {}, maximum}); }
void RecordingUpdates::progressPosition(int position) { record({Update::ProgressPosition, {}, position}); }
void RecordingUpdates::progressStep() { record({Update::ProgressStep, {}}); }
void RecordingUpdates::progressToMaximum() { record({Update::ProgressToMaximum, {}}); }
void RecordingUpdates::logLine(const std::string& ansi) { record({Update::LogLine, ansi}); }
void RecordingUpdates::rowAppended(int position, bool scrollTo) {
  record({Update::RowAppended, {}, position, scrollTo});
}
void RecordingUpdates::rowRemoved(int position) { record({Update::RowRemoved, {}, position}); }
void RecordingUpdates::runButtons(bool running) { record({Update::RunButtons, {}, 0, running}); }
void RecordingUpdates::stopCaption(const std::string& ansi) { record({Update::StopCaption, ansi}); }

std::vector<Update> RecordingUpdates::all() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return updates_;
}

std::vector<Update> RecordingUpdates::ofKind(Update::Kind kind) const {
  std::vector<Update> result;
  // The loop runs over a snapshot, so the mutex is held only for the copying and updates recorded
  // meanwhile are not seen.
  for (const Update& update : all())
    if (update.kind == kind) result.push_back(update);
  return result;
}

std::vector<std::string> RecordingUpdates::texts(Update::Kind kind) const {
  std::vector<std::string> result;
  for (const Update& update : ofKind(kind)) result.push_back(update.text);
  return result;
}

std::size_t RecordingUpdates::count(Update::Kind kind) const { return ofKind(kind).size(); }

std::size_t RecordingUpdates::countText(Update::Kind kind, const std::string& text) const {
  std::vector<std::string> all = texts(kind);
  return static_cast<std::size_t>(std::count(all.begin(), all.end(), text));
}

void RecordingUpdates::clear() {
  std::lock_guard<std::mutex> guard(mutex_);
  updates_.clear();
}

// The condition is tested before the first sleep, so updates already recorded count, and after
// that on each wake-up and at the time-out. It runs with mutex_ held, so `done` must use the list
// it is given: calling all() or count() on this object would lock the same mutex again.
bool RecordingUpdates::waitUntil(const std::function<bool(const std::vector<Update>&)>& done,
                                 std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> guard(mutex_);
  return changed_.wait_for(guard, timeout, [&] { return done(updates_); });
}

bool RecordingUpdates::waitFor(const Update& update, std::size_t times,
                               std::chrono::milliseconds timeout) const {
  return waitUntil(
      [&](const std::vector<Update>& updates) {
        // Equal updates need not be adjacent: with times 2 and one match already recorded, the
        // next match ends the wait.
        return static_cast<std::size_t>(std::count(updates.begin(), updates.end(), update)) >= times;
      },
      timeout);
}

bool RecordingUpdates::waitForCount(Update::Kind kind, std::size_t times,
                                    std::chrono::milliseconds timeout) const {
  return waitUntil(
      [&](const std::vector<Update>& updates) {
        // Only the kind is compared here; text, value and flag may differ.
        return static_cast<std::size_t>(std::count_if(updates.begin(), updates.end(),
                                                      [&](const Update& u) { return u.kind == kind; })) >=
               times;
      },
      timeout);
}

}  // namespace zorvek::test
