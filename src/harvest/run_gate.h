// What a worker needs of the run it belongs to. The run controller implements it.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

#include "net/transfer_engine.h"

namespace zorvek {

using RunNumber = std::uint32_t;
using EntryId = std::uint64_t;

enum class FinishResult { Stopped, More, Last };

class RunGate {
 public:
  virtual ~RunGate() = default;
  // Running and the current run number equals `run`. Safe without the run lock.
  virtual bool isRunActive(RunNumber run) const = 0;
  // The run lock: held for each locked step (check active, make the effect, release).
  virtual std::mutex& runLock() = 0;
  // Entries in the worker registry. Read only while holding the run lock.
  virtual int activeWorkerCount() const = 0;
  // The end-of-worker step (takes the run lock itself).
  virtual FinishResult finishWorker(RunNumber run, EntryId entry) = 0;
  // The end-of-worker step followed, when the run goes on (More or Last), by the
  // worker's closing effects. Implementations that can make both in one locked
  // step should: otherwise a worker that ends just before the last one may find
  // the run already completed by it and lose its progress step and log line.
  virtual FinishResult finishWorkerWithEffects(RunNumber run, EntryId entry,
                                               const std::function<void()>& closingEffects) {
    FinishResult result = finishWorker(run, entry);
    if (result == FinishResult::Stopped) return result;
    std::lock_guard<std::mutex> guard(runLock());
    if (isRunActive(run)) closingEffects();
    return result;
  }
  // The closing actions of a completed run (takes the run lock itself).
  virtual void completeRun(RunNumber run) = 0;
  // The transfer group of the run's fetches, which its Stop cancels.
  virtual TransferGroup transferGroup(RunNumber run) const { return makeTransferGroup(0, run); }
};

}  // namespace zorvek
