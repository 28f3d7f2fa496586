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

// A page's turn among the pages that claim numbers: taken before its claim,
// ended once the page has kept what it may and settled its claim. The page
// keeps its numbers only when the pages before it have ended their turns.
class ClaimTurn {
 public:
  explicit ClaimTurn(HarvestContext& context) : context_(context) {}
  ClaimTurn(const ClaimTurn&) = delete;
  ClaimTurn& operator=(const ClaimTurn&) = delete;
  ~ClaimTurn() {
    if (!taken_) return;
    waitForIt();
    if (claim_ != 0) context_.claims->settle(claim_);
    HarvestContext::ClaimTurns& turns = context_.claimTurns;
    {
      std::lock_guard lock(turns.mutex);
      for (const std::string& number : offered_) turns.offered.erase(number);
      ++turns.served;
    }
    turns.next.notify_all();
  }

  // Takes the turn: the page's new numbers, looked up in one locked step,
  // each numbered as it will be when this page and the open turns before it
  // keep all theirs. A number an open turn claims already is left to it.
  std::optional<std::vector<ResultRow>> take(const std::vector<FoundNumber>& matches, const std::string& url,
                                             RunNumber run, ClaimedNumbers& found) {
    HarvestContext::ClaimTurns& turns = context_.claimTurns;
    std::lock_guard order(turns.mutex);
    ticket_ = turns.issued++;
    taken_ = true;
    std::lock_guard<std::mutex> guard(context_.run.runLock());
    if (!context_.run.isRunActive(run)) return std::nullopt;
    const int first = ticket_ == turns.served ? context_.rows.count() : turns.nextSequence;
    std::vector<ResultRow> wanted;
    for (const FoundNumber& match : matches) {
      std::string number(match.number());
      if (found.count(number) != 0 || turns.offered.count(number) != 0 || context_.alreadyKept(number)) continue;
      SegmentInfo info = context_.database.lookup(std::string_view(number).substr(0, 7));
      if (info.type.empty() || info.type == texts::unknownType()) continue;
      const std::string sequence = std::to_string(first + static_cast<int>(wanted.size()) + 1);
      wanted.push_back(ResultRow{{sequence, number, info.type, info.province, info.city, url}});
      offered_.push_back(number);
      turns.offered.insert(number);
      found.emplace(std::move(number), std::move(info));
    }
    turns.nextSequence = first + static_cast<int>(wanted.size());
    return wanted;
  }

  void claimed(std::uint64_t claim) { claim_ = claim; }

  void waitForIt() {
    if (waited_) return;
    HarvestContext::ClaimTurns& turns = context_.claimTurns;
    std::unique_lock lock(turns.mutex);
    turns.next.wait(lock, [&] { return turns.served == ticket_; });
    waited_ = true;
  }

 private:
  HarvestContext& context_;
  bool taken_ = false;
  bool waited_ = false;
  std::uint64_t ticket_ = 0;
  std::uint64_t claim_ = 0;
  std::vector<std::string> offered_;
};

// A session shared with other processes: the page's new numbers are claimed
// together in one exchange, outside the run lock and alongside the claims of
// other pages, then kept in the page's turn.
std::optional<ClaimedNumbers> claimPageNumbers(HarvestContext& context, ClaimTurn& turn,
                                               const std::vector<FoundNumber>& matches,
                                               const std::string& url, RunNumber run) {
  ClaimedNumbers found;
  const std::optional<std::vector<ResultRow>> wanted = turn.take(matches, url, run, found);
  if (!wanted) return std::nullopt;
  if (wanted->empty()) return found;
  const PageClaim answer = context.claims->claim(*wanted);
  turn.claimed(answer.id);
  if (answer.unsettled > 0) context.updates.logLine(texts::claimsUnsettled(url, answer.unsettled));
  for (auto it = found.begin(); it != found.end();) {
    it = answer.mine.count(it->first) ? std::next(it) : found.erase(it);
  }
  return found;
}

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
  ClaimTurn turn(context);
  if (context.claims && !matches.empty()) {
    claimed = claimPageNumbers(context, turn, matches, url, run);
    if (!claimed) return std::nullopt;
    turn.waitForIt();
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
