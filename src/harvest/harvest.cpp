// One page to rows. The fetch and the scan run outside every lock; each number
// is checked, looked up and appended inside one locked step, which keeps the
// number column free of duplicates and lets all workers share one database
// connection. A session shared with other processes adds one step before: the
// page's new numbers are claimed together, outside the run lock, and the claim
// is settled once the page has kept what it may.
#include "harvest/harvest.h"

#include <iterator>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "harvest/page_numbers.h"
#include "text/texts.h"

namespace zorvek {
namespace {

std::string statusAfterAppend(StatusForm form, int rows, int active) {
  if (form == StatusForm::RowsOnly) return texts::rowsFound(rows);
  return texts::rowsFoundStillSearching(rows, active);
}

enum class NumberOutcome { Stopped, Skipped, Appended };

// The numbers of a page that this process may keep, with what the lookup gave for each.
using ClaimedNumbers = std::unordered_map<std::string, SegmentInfo>;

// A session shared with other processes: the page's new numbers are looked up
// in one locked step and claimed together in one exchange, outside the run
// lock. Each is offered with the sequence it gets when the page keeps all of
// them. The caller holds the claim lock and settles the claim.
std::optional<ClaimedNumbers> claimPageNumbers(HarvestContext& context,
                                               const std::vector<FoundNumber>& matches,
                                               const std::string& url, RunNumber run) {
  ClaimedNumbers found;
  std::vector<ResultRow> wanted;
  {
    std::lock_guard<std::mutex> guard(context.run.runLock());
    if (!context.run.isRunActive(run)) return std::nullopt;
    const int kept = context.rows.count();
    for (const FoundNumber& match : matches) {
      std::string number(match.number());
      if (found.count(number) != 0 || context.alreadyKept(number)) continue;
      SegmentInfo info = context.database.lookup(std::string_view(number).substr(0, 7));
      if (info.type.empty() || info.type == texts::unknownType()) continue;
      const std::string sequence = std::to_string(kept + static_cast<int>(wanted.size()) + 1);
      wanted.push_back(ResultRow{{sequence, number, info.type, info.province, info.city, url}});
      found.emplace(std::move(number), std::move(info));
    }
  }
  if (wanted.empty()) return found;
  const PageClaim answer = context.claims->claim(wanted);
  if (answer.unsettled > 0) context.updates.logLine(texts::claimsUnsettled(url, answer.unsettled));
  for (auto it = found.begin(); it != found.end();) {
    it = answer.mine.count(it->first) ? std::next(it) : found.erase(it);
  }
  return found;
}

// Settles the page's claim however the page ends.
struct ClaimSettler {
  NumberClaims* claims;
  ~ClaimSettler() {
    if (claims) claims->settle();
  }
};

// The locked step for one number found on the page. `claimed`: the page's
// numbers this process may keep, when the session is shared.
NumberOutcome keepNumber(HarvestContext& context, const std::string& number, const std::string& url,
                         RunNumber run, StatusForm form, const ClaimedNumbers* claimed) {
  std::lock_guard<std::mutex> guard(context.run.runLock());
  if (!context.run.isRunActive(run)) return NumberOutcome::Stopped;
  // A number already kept is never looked up again.
  if (context.alreadyKept(number)) return NumberOutcome::Skipped;
  SegmentInfo info;
  if (claimed) {
    auto mine = claimed->find(number);
    if (mine == claimed->end()) return NumberOutcome::Skipped;
    info = mine->second;
  } else {
    info = context.database.lookup(std::string_view(number).substr(0, 7));
    // Dropped numbers are not remembered: the next page that carries one asks again.
    if (info.type.empty() || info.type == texts::unknownType()) return NumberOutcome::Skipped;
  }
  int position = context.rows.append(number, std::move(info.type), std::move(info.province),
                                     std::move(info.city), url);
  context.updates.rowAppended(position, true);
  // The append returns the new count minus one; reading count() again could see a later removal.
  if (form != StatusForm::Unchanged) {
    context.updates.statusText(statusAfterAppend(form, position + 1, context.run.activeWorkerCount()));
  }
  return NumberOutcome::Appended;
}

}  // namespace

std::string pageLogLine(const std::string& url, const PageHarvest& harvest) {
  if (harvest.failed) return texts::failedPageLogLine(url, harvest.reason);
  return texts::pageLogLine(url, harvest.appended);
}

void reportPage(WindowUpdates& updates, const std::string& url, const PageHarvest& harvest) {
  updates.logLineOf(harvest.failed ? LogKind::FailedPage : LogKind::Page, pageLogLine(url, harvest));
  if (harvest.failed) updates.pageFailed(url, harvest.reason);
}

PageHarvest fetchedPage(const FetchResult& page) {
  PageHarvest harvest;
  harvest.failed = page.outcome == FetchOutcome::Failed;
  if (harvest.failed) harvest.reason = failureReasonText(page);
  return harvest;
}

namespace {

// The page's numbers, found already, become rows.
std::optional<PageHarvest> keepPageNumbers(HarvestContext& context, const std::string& url, const FetchResult& page,
                                           const std::vector<FoundNumber>& matches, RunNumber run, StatusForm form) {
  std::optional<ClaimedNumbers> claimed;
  std::unique_lock<std::mutex> claiming(context.claimLock, std::defer_lock);
  ClaimSettler settler{nullptr};
  if (context.claims && !matches.empty()) {
    claiming.lock();
    claimed = claimPageNumbers(context, matches, url, run);
    if (!claimed) return std::nullopt;
    settler.claims = context.claims;
  }
  PageHarvest harvest = fetchedPage(page);
  for (const FoundNumber& match : matches) {
    if (!context.run.isRunActive(run)) return std::nullopt;
    NumberOutcome outcome = keepNumber(context, std::string(match.number()), url, run, form, claimed ? &*claimed : nullptr);
    if (outcome == NumberOutcome::Stopped) return std::nullopt;
    if (outcome == NumberOutcome::Appended) ++harvest.appended;
  }
  if (!context.run.isRunActive(run)) return std::nullopt;
  return harvest;
}

}  // namespace

std::optional<PageHarvest> harvestFetched(HarvestContext& context, const std::string& url, const FetchResult& page,
                                          RunNumber run, StatusForm form) {
  if (page.outcome == FetchOutcome::Cancelled || !context.run.isRunActive(run)) return std::nullopt;
  // The page text ends at its first zero byte and is taken as it is; only
  // full-width digits are read in the page's encoding. A failed page's bytes
  // are harvested too.
  const std::vector<FoundNumber> matches = findPageNumbers(page.contentType, page.body, context.numberRules());
  return keepPageNumbers(context, url, page, matches, run, form);
}

namespace {

// A harvest page is scanned as it arrives: only its numbers are kept, never
// its bytes, and each number once (a number found again on the page adds nothing).
std::shared_ptr<StreamedPageScan> harvestScan(const HarvestContext& context) {
  return std::make_shared<StreamedPageScan>(context.numberRules(), /*firstOfEachNumber=*/true);
}

std::optional<PageHarvest> harvestScanned(HarvestContext& context, const std::string& url, const FetchResult& page,
                                          StreamedPageScan& scan, RunNumber run, StatusForm form) {
  if (page.outcome == FetchOutcome::Cancelled || !context.run.isRunActive(run)) return std::nullopt;
  return keepPageNumbers(context, url, page, scan.finish(), run, form);
}

}  // namespace

std::optional<PageHarvest> harvestPage(HarvestContext& context, const std::string& url, RunNumber run,
                                       StatusForm form) {
  auto scan = harvestScan(context);
  const FetchResult page = context.fetcher.fetchPage(url, context.run.transferGroup(run), scan);
  return harvestScanned(context, url, page, *scan, run, form);
}

namespace {

// The worker's end: leaving the registry and the closing effects form one
// locked step, so the completion made by the last worker always comes after
// this page's line.
void finishHarvestWorker(HarvestContext& context, const std::string& url, EntryId entry, RunNumber run,
                         std::optional<PageHarvest> harvest) {
  if (!harvest) return;
  FinishResult finish = context.run.finishWorkerWithEffects(run, entry, [&] {
    context.updates.progressStep();
    reportPage(context.updates, url, *harvest);
  });
  if (finish == FinishResult::Last) context.run.completeRun(run);
}

// True when the worker is done already: its run has ended, or it has no page.
bool endsWithoutFetch(HarvestContext& context, const HarvestTask& task) {
  // A Stop before the worker ran has already emptied the registry and reset the window.
  if (!context.run.isRunActive(task.run)) return true;
  if (!task.url.empty()) return false;
  if (context.run.finishWorker(task.run, task.entry) == FinishResult::Last) context.run.completeRun(task.run);
  return true;
}

}  // namespace

void startHarvestWorker(HarvestContext& context, HarvestTask task) {
  if (endsWithoutFetch(context, task)) return;
  const TransferGroup group = context.run.transferGroup(task.run);
  std::string url = task.url;
  auto scan = harvestScan(context);
  context.fetcher.fetchAsync(
      std::move(url), group,
      [&context, scan, task = std::move(task)](FetchResult&& page) {
        finishHarvestWorker(context, task.url, task.entry, task.run,
                            harvestScanned(context, task.url, page, *scan, task.run, StatusForm::WithRemaining));
      },
      scan);
}

void runHarvestWorker(HarvestContext& context, HarvestTask task) {
  if (endsWithoutFetch(context, task)) return;
  auto scan = harvestScan(context);
  const FetchResult page = context.fetcher.fetchPage(task.url, context.run.transferGroup(task.run), scan);
  finishHarvestWorker(context, task.url, task.entry, task.run,
                      harvestScanned(context, task.url, page, *scan, task.run, StatusForm::WithRemaining));
}

}  // namespace zorvek
