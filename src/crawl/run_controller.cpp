// The run controller: Start and Stop, the worker registry and the one rule of
// completion. Every change of run state, registry, database and every worker
// effect happens under lock_; isRunActive reads state and run number as one
// atomic value so that workers can check it cheaply before a long step.
#include "crawl/run_controller.h"

#include <chrono>
#include <iterator>

#include "crawl/directory_crawl.h"
#include "crawl/keyword_search.h"
#include "text/ansi_text.h"
#include "net/request_url.h"
#include "text/texts.h"

namespace zorvek {
namespace {

constexpr std::uint64_t kRunningBit = std::uint64_t{1} << 32;

}  // namespace

std::uint64_t steadyMillis() {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

namespace {
std::uint32_t nextOwner() {
  static std::atomic<std::uint32_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}
}  // namespace

RunController::RunController(PageFetcher& fetcher, SegmentDatabase& database, ResultList& rows,
                             WindowUpdates& updates, FrontEnd& frontEnd, Clock clock)
    : owner_(nextOwner()),
      fetcher_(fetcher),
      database_(database),
      rows_(rows),
      updates_(updates),
      frontEnd_(frontEnd),
      clock_(clock ? std::move(clock) : Clock(&steadyMillis)),
      context_{fetcher, database, rows, *this, updates} {}

RunController::~RunController() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stateAndRun_.store(stateAndRun_.load(std::memory_order_relaxed) & ~kRunningBit, std::memory_order_release);
    dispatching_ = false;
    registry_.clear();
  }
  fetcher_.engine().cancelOwnerAndWait(owner_);
  joinWalker();
  // A walker's last fetch may have queued more work before it saw the end.
  fetcher_.engine().cancelOwnerAndWait(owner_);
}

void RunController::joinWalker() {
  std::unique_lock lock(walkerMutex_);
  walkerEnded_.wait(lock, [&] { return !walking_; });
}

bool RunController::isRunActive(RunNumber run) const {
  std::uint64_t value = stateAndRun_.load(std::memory_order_acquire);
  return (value & kRunningBit) != 0 && static_cast<RunNumber>(value) == run;
}

RunState RunController::state() const {
  return (stateAndRun_.load(std::memory_order_acquire) & kRunningBit) ? RunState::Running : RunState::Idle;
}

RunNumber RunController::currentRun() const {
  return static_cast<RunNumber>(stateAndRun_.load(std::memory_order_acquire));
}

bool RunController::dispatching() const {
  std::lock_guard<std::mutex> guard(lock_);
  return dispatching_;
}

int RunController::activeWorkerCount() const { return static_cast<int>(registry_.size()); }

// --- Start -------------------------------------------------------------------

void RunController::startRun() {
  if (state() == RunState::Running) return;  // the menu item stays available while running

  if (frontEnd_.keywordMode()) {
    if (frontEnd_.keywordText().empty()) {
      // Only the empty text is refused; blank lines pass and dispatch nothing.
      frontEnd_.showMessage(texts::fillInKeywords(), texts::errorTitle(), kStyleErrorOkCancel);
      frontEnd_.focus(FocusTarget::KeywordBox);
      return;
    }
    if (const std::optional<EngineSettingProblem> problem = engineProfileProblem(frontEnd_.engineIndex(), engines_)) {
      frontEnd_.showMessage(engineProblemText(*problem), texts::errorTitle(), kStyleError);
      frontEnd_.focus(FocusTarget::EngineSelector);
      return;
    }
    if (!databaseUsable()) return;
    runKeywordSearch(*this, beginRun(true));
  } else {
    std::string pattern = frontEnd_.listTemplateText();
    if (pattern.empty()) {
      frontEnd_.showMessage(texts::fillInKeywords(), texts::errorTitle(), kStyleErrorOkCancel);
      frontEnd_.focus(FocusTarget::TemplateBox);
      return;
    }
    if (!text::contains(pattern, "{page}")) {
      frontEnd_.showMessage(texts::noPageVariable(), texts::errorTitle(), kStyleErrorOkCancel);
      frontEnd_.focus(FocusTarget::TemplateBox);
      return;
    }
    // A step of 0 would walk the same list page for ever.
    if (text::truncateToInt(text::readNumber(frontEnd_.stepText())) == 0) {
      frontEnd_.showMessage(texts::zeroStep(), texts::errorTitle(), kStyleErrorOkCancel);
      frontEnd_.focus(FocusTarget::StepBox);
      return;
    }
    // The first and the last list page: the longest URL is one of them.
    for (const std::string& page : {frontEnd_.startPageText(), frontEnd_.endPageText()}) {
      const std::string url = text::replaceAll(
          pattern, "{page}", text::decimal(text::truncateToInt(text::readNumber(page))));
      if (net::exceedsUrlLimits(url)) {
        frontEnd_.showMessage(texts::templateTooLong(), texts::errorTitle(), kStyleError);
        frontEnd_.focus(FocusTarget::TemplateBox);
        return;
      }
    }
    if (!databaseUsable()) return;
    beginRun(false);
    startNavigationRun();
  }
  updates_.stopCaption(texts::stopCaption());
}

bool RunController::startWalk(std::function<void(EntryId, RunNumber)> walk) {
  if (state() == RunState::Running || !databaseUsable()) return false;
  const RunNumber run = beginRun(false);
  updates_.statusText(texts::searching());
  openDatabase();
  dispatchWalker(run, [walk = std::move(walk), run](EntryId entry) { walk(entry, run); });
  updates_.stopCaption(texts::stopCaption());
  return true;
}

bool RunController::databaseUsable() {
  std::optional<std::string> problem;
  {
    std::lock_guard<std::mutex> guard(lock_);
    problem = database_.probe();
  }
  if (!problem) return true;
  // A run without its database would find numbers and keep none of them.
  frontEnd_.showMessage(texts::databaseUnusable(*problem), texts::errorTitle(), kStyleError);
  return false;
}

RunNumber RunController::beginRun(bool dispatching) {
  if (observer_) observer_->runStarting(currentRun() + 1, frontEnd_);
  std::lock_guard<std::mutex> guard(lock_);
  RunNumber run = static_cast<RunNumber>(stateAndRun_.load(std::memory_order_relaxed)) + 1;
  stateAndRun_.store(kRunningBit | run, std::memory_order_release);
  updates_.runButtons(true);
  dispatching_ = dispatching;
  startMillis_ = clock_();
  return run;
}

void RunController::startNavigationRun() {
  // Every run ends with an empty registry, so nothing is left to clear here.
  RunNumber run = currentRun();
  updates_.statusText(texts::searching());
  openDatabase();
  updates_.progressMaximum(text::truncateToInt(text::readNumber(frontEnd_.endPageText())));
  dispatchWalker(run, [this, run](EntryId entry) { runDirectoryCrawl(*this, entry, run); });
}

void RunController::openDatabase() {
  std::lock_guard<std::mutex> guard(lock_);
  database_.open();
}

// --- Registry ----------------------------------------------------------------

bool RunController::registerWorker(RunNumber run, EntryId& entry) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!isRunActive(run)) return false;
  entry = nextEntry_++;
  registry_.insert(entry);
  return true;
}

bool RunController::dispatch(RunNumber run, std::function<void(EntryId)> body) {
  EntryId entry = 0;
  if (!registerWorker(run, entry)) return false;
  fetcher_.engine().post(owner_, [body = std::move(body), entry] { body(entry); });
  return true;
}

bool RunController::dispatchWalker(RunNumber run, std::function<void(EntryId)> body) {
  // The walker of an earlier run has seen its run end (Stop cancels its fetch
  // and its pause looks at the run every 20 ms), so this wait is short.
  joinWalker();
  EntryId entry = 0;
  if (!registerWorker(run, entry)) return false;
  {
    std::lock_guard lock(walkerMutex_);
    walking_ = true;
  }
  std::thread([this, body = std::move(body), entry] {
    body(entry);
    std::lock_guard lock(walkerMutex_);
    walking_ = false;
    walkerEnded_.notify_all();  // under the lock: the controller may go as soon as it is released
  }).detach();
  return true;
}

FinishResult RunController::finishWorker(RunNumber run, EntryId entry) {
  std::lock_guard<std::mutex> guard(lock_);
  return finishLocked(run, entry);
}

FinishResult RunController::finishWorkerWithEffects(RunNumber run, EntryId entry,
                                                    const std::function<void()>& closingEffects) {
  std::lock_guard<std::mutex> guard(lock_);
  FinishResult result = finishLocked(run, entry);
  if (result != FinishResult::Stopped) closingEffects();
  return result;
}

FinishResult RunController::finishLocked(RunNumber run, EntryId entry) {
  if (!isRunActive(run)) return FinishResult::Stopped;
  if (registry_.erase(entry) == 0) return FinishResult::Stopped;
  return registry_.empty() && !dispatching_ ? FinishResult::Last : FinishResult::More;
}

void RunController::endDispatch(RunNumber run) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!isRunActive(run)) return;
  dispatching_ = false;
  if (registry_.empty()) completeLocked();
}

// --- Completion and Stop -----------------------------------------------------

void RunController::completeRun(RunNumber run) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!isRunActive(run)) return;
  completeLocked();
}

void RunController::completeLocked() {
  stateAndRun_.store(stateAndRun_.load(std::memory_order_relaxed) & ~kRunningBit,
                     std::memory_order_release);
  if (observer_) observer_->runEnded(currentRun(), RunEnd::Completed);
  updates_.progressToMaximum();
  updates_.runButtons(false);  // Stop disabled, Start enabled
  database_.close();
  std::uint64_t elapsed = clock_() - startMillis_;
  updates_.statusText(texts::completion(rows_.count(), static_cast<long long>(elapsed / 1000)));
}

void RunController::stopRun() {
  {
    std::lock_guard<std::mutex> guard(lock_);  // waits while a worker ends its locked step
    if (state() == RunState::Running) {
      // Its transfers are aborted and its queued pages dropped.
      fetcher_.engine().cancelGroup(transferGroup(currentRun()));
      stateAndRun_.store(stateAndRun_.load(std::memory_order_relaxed) & ~kRunningBit,
                         std::memory_order_release);
      dispatching_ = false;
      // Newest first; each worker finds its run inactive at its next check.
      while (!registry_.empty()) registry_.erase(std::prev(registry_.end()));
      database_.close();
      if (observer_) observer_->runEnded(currentRun(), RunEnd::Stopped);
    }
  }
  updates_.progressPosition(0);
  updates_.runButtons(false);  // Start enabled, Stop disabled
  updates_.statusText(texts::stopped(rows_.count()));
}

}  // namespace zorvek
