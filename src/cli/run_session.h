// One run of the command line from Start to Idle, on the main thread.
#pragma once

#include "cli/cli_front_end.h"
#include "cli/terminal_updates.h"
#include "crawl/run_controller.h"

namespace zorvek::cli {

enum class RunOutcome { Completed, Refused, Stopped };

// Start, then the event loop until the run is idle again: queued updates are
// printed as they come and Ctrl-C becomes the Stop command.
RunOutcome runToIdle(RunController& controller, CliFrontEnd& frontEnd, TerminalUpdates& updates);

}  // namespace zorvek::cli
