#pragma once

#include "crawl/run_controller.h"

namespace zorvek {

// The keyword driver, on the thread that runs the front end's event loop.
void runKeywordSearch(RunController& controller, RunNumber run);

}  // namespace zorvek
