// What a worker needs of the run it belongs to. The run controller implements it.
#pragma once

#include <cstdint>
#include <mutex>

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
  // The closing actions of a completed run (takes the run lock itself).
  virtual void completeRun(RunNumber run) = 0;
};

}  // namespace zorvek
