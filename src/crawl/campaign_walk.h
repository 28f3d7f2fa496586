#pragma once

#include <string>
#include <vector>

#include "crawl/engine_profile.h"
#include "crawl/run_controller.h"
#include "crawl/task_queue.h"

namespace zorvek {

// Body of the walker of a shared campaign: takes tasks from `queue` until no
// task of the campaign is left (or the run ends), harvests their pages, and
// publishes the links of list pages (filtered as the directory walk filters
// them) and of result pages' entries as tasks of their own. A few pages at once, each on a thread of its
// own; pauses count the pages this process follows.
// The list pages of the navigation boxes, in the order the directory walk visits them.
std::vector<std::string> campaignListPages(FrontEnd& frontEnd);

// The result pages of every keyword line (blank lines give none), as the keyword search requests them.
std::vector<std::string> campaignResultPages(FrontEnd& frontEnd, const EngineSettings& engines);

void runCampaignWalk(RunController& controller, EntryId entry, RunNumber run, TaskQueue& queue);

}  // namespace zorvek
