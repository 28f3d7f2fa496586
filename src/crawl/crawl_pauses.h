// The steps a walk shares: locked steps, and the pauses between followed links.
#pragma once

#include <mutex>
#include <string>

#include "crawl/run_controller.h"

namespace zorvek {

// One locked step: the effect is made only while the run is active.
template <typename Effect>
bool lockedStep(RunController& controller, RunNumber run, Effect effect) {
  std::lock_guard lock(controller.runLock());
  if (!controller.isRunActive(run)) return false;
  effect();
  return true;
}

// Waits until more than `millis` have passed on the monotonic clock (at least
// until the clock has moved on), watching the run. False when the run ended.
bool pauseWatchingRun(RunController& controller, RunNumber run, long long millis);

// Whether the count of followed links calls for a pause: an interval of 0 (or
// a box without a number) never does, a negative one acts as its absolute value.
bool isMultipleOf(long long count, double interval);

// The pause box's whole seconds in milliseconds, clamped to stay in range.
long long pauseMillis(const std::string& secondsText);

}  // namespace zorvek
