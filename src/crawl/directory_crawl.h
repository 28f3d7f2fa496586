#pragma once

#include "crawl/list_page_links.h"
#include "crawl/run_controller.h"

namespace zorvek {

// Body of the directory-crawl worker thread of a navigation run. In full mode
// it pauses before every followed link whose count is a multiple of the pause
// interval; an interval of 0, or a box without a number, never pauses, and a
// negative interval counts as its absolute value. A pause watches its run and
// ends within a few tens of milliseconds of Stop.
void runDirectoryCrawl(RunController& controller, EntryId entry, RunNumber run);

}  // namespace zorvek
