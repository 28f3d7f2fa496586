// One page to rows: fetch, find the numbers, look up the new ones, keep them.
#pragma once

#include <optional>
#include <string>

#include "harvest/number_prefixes.h"
#include "harvest/result_list.h"
#include "harvest/run_gate.h"
#include "harvest/segment_database.h"
#include "harvest/window_updates.h"
#include "textweb/page_fetcher.h"

namespace zorvek {

// What a harvest touches; every member outlives every worker (they live until the process ends).
struct HarvestContext {
  HarvestContext(PageFetcher& fetcher, SegmentDatabase& database, ResultList& rows, RunGate& run,
                 WindowUpdates& updates, NumberPrefixes prefixes = {})
      : fetcher(fetcher), database(database), rows(rows), run(run), updates(updates), prefixes(prefixes) {}

  PageFetcher& fetcher;
  SegmentDatabase& database;
  ResultList& rows;
  RunGate& run;
  WindowUpdates& updates;
  // Prefixes the number scan takes; set before the first run (read by workers without a lock).
  NumberPrefixes prefixes;
};

struct HarvestTask {
  std::string url;  // may be empty
  EntryId entry = 0;
  RunNumber run = 0;
};

enum class StatusForm { WithRemaining, RowsOnly };

// Rows appended, or nullopt when the run was found no longer active ("stopped").
std::optional<int> harvestPage(HarvestContext& context, const std::string& url, RunNumber run,
                               StatusForm form);

// Body of a harvest worker thread; the entry is registered before the thread starts.
void runHarvestWorker(HarvestContext& context, HarvestTask task);

}  // namespace zorvek
