// A run from the Start command to its completion or to Stop: states, the run
// number, the worker registry and its count, the run lock, and the closing actions.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <set>
#include <condition_variable>
#include <thread>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "crawl/engine_profile.h"
#include "crawl/front_end.h"
#include "crawl/run_observer.h"
#include "harvest/harvest.h"

namespace zorvek {

enum class RunState { Idle, Running };

class RunController : public RunGate {
 public:
  using Clock = std::function<std::uint64_t()>;  // monotonic milliseconds

  RunController(PageFetcher& fetcher, SegmentDatabase& database, ResultList& rows,
                WindowUpdates& updates, FrontEnd& frontEnd, Clock clock = {});
  // Ends a run still going without a word to the window, cancels its
  // transfers and waits for its workers; the fetcher must still stand.
  ~RunController() override;
  RunController(const RunController&) = delete;
  RunController& operator=(const RunController&) = delete;

  // Commands of the user-interface thread.
  void startRun();
  void stopRun();
  // Start for a walk of the caller's (a shared campaign): the database is
  // checked as Start checks it, then `walk(entry, run)` runs on the walker
  // thread. False when Start was refused (the user told).
  bool startWalk(std::function<void(EntryId, RunNumber)> walk);

  // RunGate
  bool isRunActive(RunNumber run) const override;
  std::mutex& runLock() override { return lock_; }
  int activeWorkerCount() const override;
  FinishResult finishWorker(RunNumber run, EntryId entry) override;
  FinishResult finishWorkerWithEffects(RunNumber run, EntryId entry,
                                       const std::function<void()>& closingEffects) override;
  void completeRun(RunNumber run) override;
  TransferGroup transferGroup(RunNumber run) const override { return makeTransferGroup(owner_, run); }

  // Registry. registerWorker gives false (no entry) when the run is no longer active.
  bool registerWorker(RunNumber run, EntryId& entry);
  void endDispatch(RunNumber run);
  void startNavigationRun();
  // The switch to Running of an accepted Start, shared by both modes: buttons,
  // a new run number, the dispatching flag and the start time. Gives the new run.
  RunNumber beginRun(bool dispatching);

  // Registers a worker and runs `body(entry)` on the transfer engine's worker
  // pool. A body must not block for long: it starts its fetch and returns, and
  // its next step runs when the page is in. Returns false when registration
  // was refused (the run has ended).
  bool dispatch(RunNumber run, std::function<void(EntryId)> body);

  // Registers a worker and runs `body(entry)` on the walker thread of its own,
  // for the sequential directory walk. Returns false when registration was refused.
  bool dispatchWalker(RunNumber run, std::function<void(EntryId)> body);

  RunState state() const;
  RunNumber currentRun() const;
  bool dispatching() const;

  // Opens the segment database as a locked step.
  void openDatabase();

  // Optional; set before the first run.
  void setRunObserver(RunObserver* observer) { observer_ = observer; }

  void setEngineSettings(EngineSettings engines) { engines_ = std::move(engines); }
  const EngineSettings& engineSettings() const { return engines_; }

  HarvestContext& harvestContext() { return context_; }
  PageFetcher& fetcher() { return fetcher_; }
  ResultList& rows() { return rows_; }
  WindowUpdates& updates() { return updates_; }
  FrontEnd& frontEnd() { return frontEnd_; }

 private:
  // Start's check of the segment database; false (the user told) when it cannot serve.
  bool databaseUsable();
  void completeLocked();  // caller holds lock_ and the run is active
  FinishResult finishLocked(RunNumber run, EntryId entry);  // caller holds lock_

  void joinWalker();

  const std::uint32_t owner_;  // names this controller's transfers in the engine
  PageFetcher& fetcher_;
  SegmentDatabase& database_;
  ResultList& rows_;
  WindowUpdates& updates_;
  FrontEnd& frontEnd_;
  Clock clock_;
  HarvestContext context_;
  EngineSettings engines_;
  RunObserver* observer_ = nullptr;

  mutable std::mutex lock_;
  // State and run number as one indivisible value: bit 32 = running, low 32 bits = run.
  std::atomic<std::uint64_t> stateAndRun_{0};
  bool dispatching_ = false;
  std::uint64_t startMillis_ = 0;
  EntryId nextEntry_ = 1;
  // Entry ids rise with every registration, so key order is registration order.
  std::set<EntryId> registry_;
  // The directory walk of the latest navigation run runs on a thread of its
  // own, detached; its end is awaited here (a finished walker leaves nothing behind).
  std::mutex walkerMutex_;
  std::condition_variable walkerEnded_;
  bool walking_ = false;
};

// The system's monotonic millisecond clock.
std::uint64_t steadyMillis();

}  // namespace zorvek
