// One page to rows: fetch, find the numbers, look up the new ones, keep them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>

#include "harvest/known_numbers.h"
#include "harvest/number_claims.h"
#include "harvest/number_prefixes.h"
#include "harvest/number_scan.h"
#include "harvest/result_list.h"
#include "harvest/run_gate.h"
#include "harvest/segment_database.h"
#include "harvest/window_updates.h"
#include "net/page_fetcher.h"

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
  const KnownNumbers* sessionNumbers = nullptr;  // optional: numbers the recorded session already holds
  NumberClaims* claims = nullptr;  // optional: a session shared with other processes
  // With `claims`: pages claim their numbers in turn, each numbering its
  // rows on from those of the pages before it; they keep them in the same
  // turn, so the sequences a claim expects are the ones its appends give.
  // The claims themselves travel together.
  struct ClaimTurns {
    std::mutex mutex;
    std::condition_variable next;
    std::uint64_t issued = 0, served = 0;  // turns given out; turns ended
    int nextSequence = 0;                   // the first sequence after the open turns' rows
    std::unordered_set<std::string> offered;  // numbers the open turns claim
  } claimTurns;

  // In the store, or already held by the recorded session.
  bool alreadyKept(std::string_view number) const {
    return rows.findNumber(number) != -1 || (sessionNumbers && sessionNumbers->contains(number));
  }
  // Prefixes the number scan takes; set before the first run (read by workers without a lock).
  NumberPrefixes prefixes;
  // The forms a number may take and whether it must stand alone. The window
  // sets them at each Start, while the workers of a stopped run may still scan.
  std::atomic<NumberForms> forms{NumberForms()};
  std::atomic<bool> wholeNumbers{false};

  NumberRules numberRules() const { return NumberRules{prefixes, forms.load(), wholeNumbers.load()}; }
};

struct HarvestTask {
  std::string url;  // may be empty
  EntryId entry = 0;
  RunNumber run = 0;
};

// The status text after each row appended; Unchanged leaves it to the caller
// (a shared campaign shows the campaign's totals there).
enum class StatusForm { WithRemaining, RowsOnly, Unchanged };

// How one page ended: the rows it added, and why it failed when it did.
struct PageHarvest {
  int appended = 0;
  bool failed = false;
  std::string reason;  // code page 936, when failed
};

// Fetches the page (blocking; a Stop cancels the fetch) and harvests it as its
// bytes arrive.
// nullopt when the run was found no longer active ("stopped").
std::optional<PageHarvest> harvestPage(HarvestContext& context, const std::string& url, RunNumber run,
                                       StatusForm form);

// Harvests a page already fetched.
std::optional<PageHarvest> harvestFetched(HarvestContext& context, const std::string& url, const FetchResult& page,
                                          RunNumber run, StatusForm form);

// A harvest worker; the entry is registered before it starts. The fetch goes
// to the transfer engine and the rest runs on its worker pool when the page is in.
void startHarvestWorker(HarvestContext& context, HarvestTask task);

// The same steps with a blocking fetch, on the calling thread.
void runHarvestWorker(HarvestContext& context, HarvestTask task);

// The log line of a page: "URL  共搜得手机号码:N个" or "URL  网页打开失败:reason", then CR LF.
std::string pageLogLine(const std::string& url, const PageHarvest& harvest);

// A page's report, made inside a locked step: its log line and, when it failed, the failed page.
void reportPage(WindowUpdates& updates, const std::string& url, const PageHarvest& harvest);

// How a page that was only fetched (a result page, a list page) ended, for its report.
PageHarvest fetchedPage(const FetchResult& page);

}  // namespace zorvek
