// A window-updates target that also takes a run of like updates in one call.
// Applying a backlog then costs about one update per widget instead of one
// per update made: one row insertion, one scroll, one log insertion.
#pragma once

#include <string>
#include <vector>

#include "harvest/window_updates.h"

namespace zorvek {

class WindowUpdateRuns : public WindowUpdates {
 public:
  // `count` rows joined the store, as `count` calls of rowAppended would show
  // them; `scrollTo` is the index within the run of the last row to scroll
  // to, or -1 when none asked for it.
  virtual void rowsAppended(int count, int scrollTo) = 0;
  // The lines appended in this order, each as logLine would append it.
  virtual void logLines(const std::vector<std::string>& ansiLines) = 0;
  // `count` calls of progressStep.
  virtual void progressSteps(int count) = 0;
};

}  // namespace zorvek
