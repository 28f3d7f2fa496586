// Told when a run starts and how it ends; the session recorder is one.
#pragma once

#include "crawl/front_end.h"
#include "harvest/run_gate.h"

namespace zorvek {

enum class RunEnd { Completed, Stopped };

class RunObserver {
 public:
  virtual ~RunObserver() = default;
  // On the user-interface thread, once the inputs are accepted and before the
  // run is active, so no worker can harvest yet. May take its time.
  virtual void runStarting(RunNumber run, FrontEnd& controls) = 0;
  // Under the run lock: an observer only takes note and returns.
  virtual void runEnded(RunNumber run, RunEnd end) = 0;
};

}  // namespace zorvek
