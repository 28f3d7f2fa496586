#include "ui/queued_window_updates.h"

#include "text/texts.h"

#include <QMetaObject>
#include <QTimer>
#include <algorithm>
#include <iterator>
#include <utility>

namespace zorvek {

namespace {

using Clock = std::chrono::steady_clock;

// Updates applied between two readings of the clock. Merged, a row or a
// status text costs next to nothing, and each merged run has a cost of its
// own that grows with the list, so the runs are made long; log lines are
// inserted one by one by the text box, so a run of them is capped. A plain
// target may take a long time over every update.
constexpr std::size_t kMergedChunk = 65536;
constexpr std::size_t kMaxLogLinesPerRun = 512;
constexpr std::size_t kSingleChunk = 16;
// Updates' room the lists keep between floods.
constexpr std::size_t kKeptCapacity = 4096;

}  // namespace

QueuedWindowUpdates::QueuedWindowUpdates(QObject& receiver, WindowUpdates& target)
    : receiver_(&receiver), target_(&target), runs_(nullptr) {}

QueuedWindowUpdates::QueuedWindowUpdates(QObject& receiver, WindowUpdateRuns& target)
    : receiver_(&receiver), target_(&target), runs_(&target) {}

void QueuedWindowUpdates::detach() {
  std::lock_guard lock(mutex_);
  receiver_ = nullptr;
  target_ = nullptr;
  runs_ = nullptr;
  pending_.clear();
}

void QueuedWindowUpdates::setSliceLimits(std::chrono::microseconds budget, std::size_t maxUpdates,
                                         std::chrono::microseconds pause) {
  budget_ = budget;
  pause_ = pause;
  maxUpdates_ = std::max<std::size_t>(1, maxUpdates);
}

void QueuedWindowUpdates::post(Update update) {
  std::lock_guard lock(mutex_);
  if (!receiver_) return;
  pending_.push_back(std::move(update));
  if (!flushPosted_) postFlush();
}

void QueuedWindowUpdates::postFlush() {
  flushPosted_ = true;
  QMetaObject::invokeMethod(receiver_, [this] { flush(); }, Qt::QueuedConnection);
}

void QueuedWindowUpdates::flush() {
  WindowUpdates* target = nullptr;
  WindowUpdateRuns* runs = nullptr;
  {
    std::lock_guard lock(mutex_);
    flushPosted_ = false;
    // Posted events run inside an update's own event processing: the outer
    // flush goes on with the list and posts the next one.
    if (flushing_) return;
    target = target_;
    runs = runs_;
    if (!target) {
      applying_.clear();
      next_ = 0;
      return;
    }
    // A short pause after each slice: the window paints once for many
    // updates, and the thread's time goes to input and other events.
    const auto now = Clock::now();
    if (now < lastSliceEnd_ + pause_) {
      flushPosted_ = true;
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(lastSliceEnd_ + pause_ - now);
      QTimer::singleShot(wait, receiver_, [this] { flush(); });
      return;
    }
    // What is left of the last slice comes before everything posted since.
    if (next_ == applying_.size()) {
      applying_.clear();
      next_ = 0;
      applying_.swap(pending_);
    } else {
      applying_.insert(applying_.end(), std::make_move_iterator(pending_.begin()),
                       std::make_move_iterator(pending_.end()));
      pending_.clear();
    }
  }
  flushing_ = true;
  applySlice(*target, runs);
  flushing_ = false;

  lastSliceEnd_ = Clock::now();
  std::lock_guard lock(mutex_);
  if (next_ == applying_.size()) {
    // A flood's backlog does not keep its memory once applied.
    if (applying_.capacity() > kKeptCapacity) {
      std::vector<Update>().swap(applying_);
    } else {
      applying_.clear();
    }
    next_ = 0;
  }
  // The rest waits behind the events posted meanwhile (input, paint, timers).
  if ((next_ < applying_.size() || !pending_.empty()) && receiver_ && !flushPosted_) postFlush();
}

void QueuedWindowUpdates::applySlice(WindowUpdates& target, WindowUpdateRuns* runs) {
  const auto start = Clock::now();
  const std::size_t chunk = runs ? kMergedChunk : kSingleChunk;
  std::size_t applied = 0;
  while (next_ < applying_.size() && applied < maxUpdates_) {
    const std::size_t count = std::min({applying_.size() - next_, maxUpdates_ - applied, chunk});
    const std::size_t begin = next_;
    const std::size_t end = next_ + count;
    if (runs) {
      applyMerged(*runs, end);
    } else {
      for (; next_ < end; ++next_) applyOne(target, applying_[next_]);
    }
    applied += next_ - begin;
    if (Clock::now() - start >= budget_) break;
  }
}

void QueuedWindowUpdates::applyMerged(WindowUpdateRuns& target, std::size_t end) {
  // Nothing runs between the calls below, so only the state at the end of
  // the stretch can be seen: each widget gets its updates merged. Rows and
  // progress go before the status text, which counts them.
  int rows = 0;
  int scrollTo = -1;
  std::vector<std::pair<Kind, int>> progress;  // in order; a step run holds its count
  std::vector<std::string> log;
  const std::string* status = nullptr;
  auto applyStretch = [&] {
    if (rows > 0) target.rowsAppended(rows, scrollTo);
    for (const auto& [kind, number] : progress) {
      if (kind == Kind::ProgressStep) {
        target.progressSteps(number);
      } else {
        applyOne(target, Update{kind, number, false, {}});
      }
    }
    if (!log.empty()) target.logLines(log);
    if (status) target.statusText(*status);
    rows = 0;
    scrollTo = -1;
    progress.clear();
    log.clear();
    status = nullptr;
  };

  for (; next_ < end && log.size() < kMaxLogLinesPerRun; ++next_) {
    Update& update = applying_[next_];
    switch (update.kind) {
      case Kind::RowAppended:
        if (update.flag) scrollTo = rows;
        ++rows;
        break;
      case Kind::StatusText:
        status = &update.text;
        break;
      case Kind::LogLine:
        log.push_back(std::move(update.text));
        break;
      case Kind::ProgressStep:
        if (!progress.empty() && progress.back().first == Kind::ProgressStep) {
          ++progress.back().second;
        } else {
          progress.emplace_back(Kind::ProgressStep, 1);
        }
        break;
      case Kind::ProgressMaximum:
      case Kind::ProgressPosition:
      case Kind::ProgressToMaximum:
        progress.emplace_back(update.kind, update.number);
        break;
      case Kind::RowRemoved:
      case Kind::RunButtons:
      case Kind::StopCaption:
        // Rare state changes: everything made before goes first, each one on its own.
        applyStretch();
        applyOne(target, update);
        break;
    }
  }
  applyStretch();
}

void QueuedWindowUpdates::applyOne(WindowUpdates& target, const Update& update) {
  switch (update.kind) {
    case Kind::StatusText: target.statusText(update.text); break;
    case Kind::ProgressMaximum: target.progressMaximum(update.number); break;
    case Kind::ProgressPosition: target.progressPosition(update.number); break;
    case Kind::ProgressStep: target.progressStep(); break;
    case Kind::ProgressToMaximum: target.progressToMaximum(); break;
    case Kind::LogLine: target.logLine(update.text); break;
    case Kind::RowAppended: target.rowAppended(update.number, update.flag); break;
    case Kind::RowRemoved: target.rowRemoved(update.number); break;
    case Kind::RunButtons: target.runButtons(update.flag); break;
    case Kind::StopCaption: target.stopCaption(update.text); break;
  }
}

void QueuedWindowUpdates::statusText(const std::string& ansi) { post({Kind::StatusText, 0, false, ansi}); }
void QueuedWindowUpdates::progressMaximum(int maximum) { post({Kind::ProgressMaximum, maximum, false, {}}); }
void QueuedWindowUpdates::progressPosition(int position) { post({Kind::ProgressPosition, position, false, {}}); }
void QueuedWindowUpdates::progressStep() { post({Kind::ProgressStep, 0, false, {}}); }
void QueuedWindowUpdates::progressToMaximum() { post({Kind::ProgressToMaximum, 0, false, {}}); }
void QueuedWindowUpdates::logLine(const std::string& ansi) { post({Kind::LogLine, 0, false, ansi}); }
void QueuedWindowUpdates::rowAppended(int position, bool scrollTo) {
  post({Kind::RowAppended, position, scrollTo, {}});
}
void QueuedWindowUpdates::rowRemoved(int position) { post({Kind::RowRemoved, position, false, {}}); }
void QueuedWindowUpdates::runButtons(bool running) {
  // A run's end says in the log how many of its pages could not be opened, as zorvek-cli does.
  const int failed = failedPages_.exchange(0);
  if (!running && failed > 0) post({Kind::LogLine, 0, false, texts::failedPagesCount(failed) + "\r\n"});
  post({Kind::RunButtons, 0, running, {}});
}
void QueuedWindowUpdates::pageFailed(const std::string&, const std::string&) { ++failedPages_; }
void QueuedWindowUpdates::stopCaption(const std::string& ansi) { post({Kind::StopCaption, 0, false, ansi}); }

}  // namespace zorvek
