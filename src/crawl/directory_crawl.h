#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "crawl/run_controller.h"

namespace zorvek {

// Body of the directory-crawl worker thread of a navigation run.
void runDirectoryCrawl(RunController& controller, EntryId entry, RunNumber run);

// Group 1 of every match of the link pattern in (already lower-cased) page text.
std::vector<std::string> findListPageLinks(std::string_view lowerCasedPage);

}  // namespace zorvek
