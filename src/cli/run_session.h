// One run of the command line from Start to Idle, on the main thread.
#pragma once

#include <functional>

#include "cli/cli_front_end.h"
#include "cli/terminal_updates.h"
#include "crawl/run_controller.h"

namespace zorvek::cli {

// Stopped: by a signal. OutputClosed: stdout's reader went away or stdout
// could not be written; the run was stopped at once.
enum class RunOutcome { Completed, Refused, Stopped, OutputClosed };

// Start, then the event loop until the run is idle again: queued updates are
// printed as they come, rows go to the stream as they are appended, and a
// stopping signal becomes the Stop command.
// `start` replaces Start (a shared campaign's walk); it gives false when it refused.
RunOutcome runToIdle(RunController& controller, CliFrontEnd& frontEnd, TerminalUpdates& updates,
                     const std::function<bool()>& start = {});

}  // namespace zorvek::cli
