#include "cli/run_session.h"

#include <chrono>
#include <mutex>

namespace zorvek::cli {

namespace {
// How often the loop looks at the signal flag when nothing is posted; also
// the longest a row waits before it is written.
constexpr auto kPollInterval = std::chrono::milliseconds(50);
}  // namespace

RunOutcome runToIdle(RunController& controller, CliFrontEnd& frontEnd, TerminalUpdates& updates,
                     const std::function<bool()>& start) {
  if (start) {
    if (!start()) return RunOutcome::Refused;
  } else {
    // In keyword mode the driver runs inside startRun and calls processEvents once per keyword.
    controller.startRun();
  }
  if (frontEnd.inputRefused() && !frontEnd.stopped()) return RunOutcome::Refused;

  while (controller.state() == RunState::Running) {
    updates.waitForUpdates(kPollInterval);
    frontEnd.processEvents();
  }
  // The completion is one locked step that leaves Idle first and writes its
  // texts after; once the lock is free again they are all queued.
  { std::lock_guard<std::mutex> settled(controller.runLock()); }
  frontEnd.processEvents();
  updates.drain();
  if (frontEnd.outputClosed()) return RunOutcome::OutputClosed;
  return frontEnd.stopped() ? RunOutcome::Stopped : RunOutcome::Completed;
}

}  // namespace zorvek::cli
