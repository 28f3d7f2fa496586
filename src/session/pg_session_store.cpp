#include "session/pg_session_store.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <tuple>

#include "session/stored_text.h"
#include "session/work_queue.h"

namespace zorvek {
namespace {

using stored::fromUtf8;
using stored::fromUtf8OrHex;
using stored::inexactHex;
using stored::nowMillis;
using stored::toUtf8;

// Several processes may set up the tables at once: an advisory lock lets one at a time in.
constexpr const char* kSchema = R"sql(
BEGIN;
SELECT pg_advisory_xact_lock(2026121601);
CREATE TABLE IF NOT EXISTS zorvek_sessions (
  id BIGSERIAL PRIMARY KEY,
  name TEXT NOT NULL UNIQUE,
  created_at BIGINT NOT NULL
);
CREATE TABLE IF NOT EXISTS zorvek_runs (
  id BIGSERIAL PRIMARY KEY,
  session_id BIGINT NOT NULL REFERENCES zorvek_sessions(id),
  mode TEXT NOT NULL,
  inputs TEXT NOT NULL,
  page_range TEXT NOT NULL,
  started_at BIGINT NOT NULL,
  ended_at BIGINT,
  ending TEXT
);
CREATE INDEX IF NOT EXISTS zorvek_runs_by_session ON zorvek_runs(session_id);
CREATE TABLE IF NOT EXISTS zorvek_rows (
  id BIGSERIAL PRIMARY KEY,
  session_id BIGINT NOT NULL REFERENCES zorvek_sessions(id),
  run_id BIGINT NOT NULL,
  sequence TEXT,
  number TEXT NOT NULL,
  type TEXT NOT NULL,
  province TEXT NOT NULL,
  city TEXT NOT NULL,
  source_url TEXT NOT NULL,
  UNIQUE (session_id, number)
);
ALTER TABLE zorvek_rows ADD COLUMN IF NOT EXISTS found BIGINT;
-- The bytes of a text that UTF-8 cannot carry as they are (a URL may hold
-- any); NULL when the text column gives them back.
ALTER TABLE zorvek_rows ADD COLUMN IF NOT EXISTS type_bytes BYTEA, ADD COLUMN IF NOT EXISTS province_bytes BYTEA,
  ADD COLUMN IF NOT EXISTS city_bytes BYTEA, ADD COLUMN IF NOT EXISTS source_url_bytes BYTEA;
-- A session's rows in the order they were found, read without sorting them.
CREATE INDEX IF NOT EXISTS zorvek_rows_in_order ON zorvek_rows(session_id, run_id, found, id);
COMMIT;
)sql";

// True once kSchema has run (it runs whole or not at all): its last index is there.
constexpr const char* kSchemaDone = "SELECT to_regclass('zorvek_rows_in_order') IS NOT NULL";

// Rows are written once, whole: by the claim of the page that found them, or
// (found while the server was out of reach) by their hand-on, which adds each
// unless another process holds the number. Gives the numbers of the rows that
// are these. However they come, they are written in session and number order
// (bytewise, as inLockOrder puts them), and nothing updates a row another
// transaction wrote, so writers that wait on each other's rows do so in that
// order, never in a circle. Each column comes as an array, one element a row
// (see RowArrays); a byte column's hex is empty when the text column gives
// the bytes back, and NULL is stored then.
constexpr const char* kKeepRows = R"sql(
INSERT INTO zorvek_rows (session_id, run_id, sequence, found, number, type, province, city, source_url,
                         type_bytes, province_bytes, city_bytes, source_url_bytes)
SELECT session_id, run_id, sequence, found, number, type, province, city, source_url,
       decode(nullif(type_hex, ''), 'hex'), decode(nullif(province_hex, ''), 'hex'),
       decode(nullif(city_hex, ''), 'hex'), decode(nullif(source_url_hex, ''), 'hex')
  FROM unnest($1::bigint[], $2::bigint[], $3::text[], $4::bigint[], $5::text[], $6::text[], $7::text[], $8::text[],
              $9::text[], $10::text[], $11::text[], $12::text[], $13::text[])
       WITH ORDINALITY AS given(session_id, run_id, sequence, found, number, type, province, city, source_url,
                                type_hex, province_hex, city_hex, source_url_hex, place)
 ORDER BY session_id, number COLLATE "C", place
ON CONFLICT (session_id, number) DO NOTHING RETURNING number)sql";
constexpr const char* kKeepRowsName = "zorvek_keep_rows";
// Inside the claim's own transaction, on rows it wrote itself.
constexpr const char* kResequence = "UPDATE zorvek_rows SET sequence = $3, found = $4 WHERE session_id = $1 AND number = $2";
constexpr const char* kRelease = "DELETE FROM zorvek_rows WHERE session_id = $1 AND number = $2";
// A claim the server keeps refusing (deadlock, serialization, lock or statement time-out) is tried this often.
constexpr int kClaimTries = 4;
constexpr const char* kRemove = kRelease;
constexpr const char* kEndRun = "UPDATE zorvek_runs SET ended_at = $1, ending = $2 WHERE id = $3";

// The latest run of each session decides its mode, inputs and ending.
constexpr const char* kSessionColumns = R"sql(
SELECT s.id, s.name, s.created_at, r.mode, r.inputs, r.page_range, r.ended_at, r.ending,
       (SELECT count(*) FROM zorvek_rows w WHERE w.session_id = s.id)
  FROM zorvek_sessions s
  JOIN zorvek_runs r ON r.id = (SELECT max(id) FROM zorvek_runs WHERE zorvek_runs.session_id = s.id)
)sql";

constexpr int kCatchUpBatch = 500;

std::string decimal(std::int64_t value) { return std::to_string(value); }

// Rows in number order, as a claim writes them, then new tasks in URL order,
// then the rest as they came. Two processes handing on batches that share
// numbers (each kept them while the server was away) then wait on each other
// in turn, never in a circle. Changes of one number keep their order, and
// the order rows are read back in does not depend on this one.
std::vector<const SharedChange*> inLockOrder(const std::vector<SharedChange>& changes) {
  static const std::string none;
  using LockKey = std::tuple<int, SessionId, const std::string&, const std::string&>;
  // A row's lock is its session and number; a new task's, its campaign and
  // URL (columns 0 and 5, see taskStatementOf).
  auto key = [](const SharedChange& change) -> LockKey {
    switch (change.kind) {
      case SharedChange::Kind::Append:
      case SharedChange::Kind::Remove:
        return {0, change.session, change.row[Number], none};
      case SharedChange::Kind::TaskAdded:
        return {1, 0, change.row[0], change.row[5]};
      default:
        return {2, 0, none, none};
    }
  };
  std::vector<const SharedChange*> ordered;
  ordered.reserve(changes.size());
  for (const SharedChange& change : changes) ordered.push_back(&change);
  std::stable_sort(ordered.begin(), ordered.end(),
                   [&key](const SharedChange* a, const SharedChange* b) { return key(*a) < key(*b); });
  return ordered;
}

// Whether `next`, just after `first` in lock order, goes in the same
// statement: rows to keep do (kKeepRows puts them in lock order again), as do
// task changes of one statement; removals and run ends go one by one.
bool writtenTogether(const SharedChange& first, const SharedChange& next) {
  switch (first.kind) {
    case SharedChange::Kind::Append:
      return next.kind == SharedChange::Kind::Append;
    case SharedChange::Kind::Remove:
    case SharedChange::Kind::End:
      return false;
    default:
      return taskChangesGoTogether(first, next);
  }
}

// The order a row was found in, from its sequence text (0 when it is not a number).
std::string foundOrder(const std::string& sequence) {
  std::int64_t order = 0;
  std::from_chars(sequence.data(), sequence.data() + sequence.size(), order);
  return decimal(order);
}

// The columns of rows for kKeepRows, one array a column.
class RowArrays {
 public:
  void add(SessionId session, std::int64_t run, const ResultRow& row) {
    columns_[0].add(decimal(session));
    columns_[1].add(decimal(run));
    columns_[2].add(toUtf8(row[Sequence]));
    columns_[3].add(foundOrder(row[Sequence]));
    columns_[4].add(row[Number]);
    for (int column = Type; column <= SourceUrl; ++column) {
      columns_[column + 3].add(toUtf8(row[column]));
      columns_[column + 7].add(inexactHex(row[column]));
    }
  }
  // The parameters, in the order kKeepRows numbers them.
  std::vector<std::string> params() && {
    std::vector<std::string> params;
    params.reserve(columns_.size());
    for (TextArray& column : columns_) params.push_back(std::move(column).literal());
    return params;
  }

 private:
  std::array<TextArray, 13> columns_;
};

}  // namespace

// A statement that failed because the server dropped the connection (it
// restarted, or went away) gets one new connection at once and one more try.
// A server still away leaves the store unconnected; the writer looks for it
// again every reconnect interval.
template <typename Attempt>
bool PgSessionStore::withReconnectLocked(Attempt attempt) {
  if (attempt()) return true;
  if (!connection_.lost()) return false;  // the statement itself was refused
  lastAttempt_ = std::chrono::steady_clock::now();
  // A server that stopped answering is left to the writer's next look.
  if (connection_.timedOut()) {
    markLostLocked();
    return false;
  }
  if (!connectLocked()) return false;
  const bool ran = attempt();
  if (!ran && connection_.lost()) markLostLocked();
  return ran;
}

bool PgSessionStore::connectLocked() {
  const bool wasConnected = connected_;
  connected_ = connection_.connect(url_);
  if (connection_.timedOut()) frozenAt_ = std::chrono::steady_clock::now();
  if (connected_ != wasConnected && reachObserver_) reachObserver_(connected_);
  return connected_;
}

void PgSessionStore::markLostLocked() {
  if (connection_.timedOut()) frozenAt_ = std::chrono::steady_clock::now();
  if (connected_.exchange(false) && reachObserver_) reachObserver_(false);
}

std::unique_ptr<PgSessionStore> PgSessionStore::open(const std::string& url, const std::string& spoolFile,
                                                     std::string* error, std::chrono::milliseconds commitInterval,
                                                     std::chrono::milliseconds reconnectInterval) {
  std::unique_ptr<PendingSpool> spool = PendingSpool::open(spoolFile, serverLabel(url), error);
  if (!spool) return nullptr;
  std::unique_ptr<PgSessionStore> store(
      new PgSessionStore(url, std::move(spool), commitInterval, reconnectInterval));
  store->connection_.setTimeouts(kExchangeTimeout, &store->cutoff_);
  store->connection_.setUp(kSchema, kSchemaDone);
  store->connection_.keepPrepared(kKeepRowsName, kKeepRows);
  if (!store->connection_.connect(url, error)) return nullptr;
  store->connected_ = true;
  store->writer_ = std::thread([raw = store.get()] { raw->writerLoop(); });
  return store;
}

PgSessionStore::PgSessionStore(std::string url, std::unique_ptr<PendingSpool> spool,
                               std::chrono::milliseconds commitInterval, std::chrono::milliseconds reconnectInterval)
    : url_(std::move(url)),
      commitInterval_(commitInterval),
      reconnectInterval_(reconnectInterval),
      spool_(std::move(spool)),
      spoolMayHold_(true) {}

PgSessionStore::~PgSessionStore() {
  cutOffAfter(kFlushBound);
  if (writer_.joinable()) {
    {
      std::lock_guard lock(queueMutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    room_.notify_all();
    writer_.join();
  }
  std::lock_guard db(dbMutex_);
  writeQueuedLocked(!frozenLately());
}

void PgSessionStore::cutOffAfter(std::chrono::milliseconds bound) {
  cutoff_ = (std::chrono::steady_clock::now() + bound).time_since_epoch().count();
}

bool PgSessionStore::frozenLately() const {
  return frozenAt_ && std::chrono::steady_clock::now() - *frozenAt_ < kFrozenMemory;
}

// --- Recording ---------------------------------------------------------------

// A full queue makes the caller (the harvest) wait a little for the writer;
// a change is never dropped, so one that waited that long is queued anyway.
void PgSessionStore::enqueue(SharedChange change) {
  bool wasEmpty;
  {
    std::unique_lock lock(queueMutex_);
    if (queue_.size() >= kQueueLimit) {
      noteFullQueueWait();
      wake_.notify_one();
      room_.wait_for(lock, kFullWait, [&] { return queue_.size() < kQueueLimit || stopping_; });
    }
    auto run = currentRun_.find(change.session);
    if (run != currentRun_.end()) {
      change.run = run->second;
      if (change.kind == SharedChange::Kind::End) currentRun_.erase(run);
    } else if (change.kind != SharedChange::Kind::Remove && !change.ofTask()) {
      return;  // no run of this process: nothing to record it under
    }
    // A removal needs no run: the window's, after its run ended or in a
    // session it restored, reaches the session as well. Nor does a task's mark.
    wasEmpty = queue_.empty();
    if (wasEmpty) oldestQueued_ = std::chrono::steady_clock::now();
    queue_.push_back(std::move(change));
  }
  if (wasEmpty) wake_.notify_one();
}

void PgSessionStore::rowAppended(SessionId session, const ResultRow& row) {
  {
    // A number of an open claim: its row is written when the claim is settled.
    std::lock_guard lock(queueMutex_);
    auto mapped = claimOfNumber_.find(row[Number]);
    if (mapped != claimOfNumber_.end()) {
      OpenClaim& open = openClaims_.at(mapped->second);
      if (open.session == session) {
        open.appended[row[Number]] = row;
        return;
      }
    }
  }
  SharedChange change;
  change.session = session;
  change.row = row;
  enqueue(std::move(change));
}

void PgSessionStore::handOn(SharedChange taskChange) { enqueue(std::move(taskChange)); }

void PgSessionStore::rowRemoved(SessionId session, const std::string& number) {
  SharedChange change;
  change.kind = SharedChange::Kind::Remove;
  change.session = session;
  change.row[Number] = number;
  enqueue(std::move(change));
}

void PgSessionStore::endSession(SessionId session, SessionEnd end) {
  SharedChange change;
  change.kind = SharedChange::Kind::End;
  change.session = session;
  change.end = end;
  change.at = nowMillis();
  enqueue(std::move(change));
}

// Bounded, so that a process that ends (on a signal, say) never waits long
// on a server that stopped answering: every exchange under way, also the
// writer's or a claim's, gives up by the bound, and what did not reach the
// server goes to the spool.
void PgSessionStore::flush() {
  cutOffAfter(kFlushBound);
  {
    std::lock_guard db(dbMutex_);
    writeQueuedLocked(!frozenLately());
    // What neither the server nor the spool took by now is lost when the process ends.
    if (!held_.empty()) reportTrouble(spool_->error());
  }
  cutoff_ = 0;
}

// One statement for the page, in one exchange: its rows are written whole, in
// number order, and committed at once, so that the page costs one wait on
// the server and little of its work. The numbers the page then does not keep (its run
// stopped first) are released when it is settled. Only a lost server keeps
// the numbers here; a server that keeps refusing the claim leaves them to
// other processes.
PageClaim PgSessionStore::claimNumbers(SessionId session, const std::vector<ResultRow>& rows) {
  // Out of reach: the numbers are kept here, and handed on with their rows later.
  const auto keptHere = [&rows] { return PageClaim{numbersOfRows(rows), 0}; };
  if (!connected_ || rows.empty()) return keptHere();
  ClaimRequest request;
  request.session = session;
  request.rows = &rows;
  {
    std::lock_guard lock(queueMutex_);
    auto found = currentRun_.find(session);
    if (!connected_ || found == currentRun_.end()) return keptHere();
    request.run = found->second;
  }
  claimTogether(request);
  if (!request.claimed) {
    // The server is gone (the commit may have reached it or not): every number is kept here, its row handed on later.
    if (!connected_) return keptHere();
    return PageClaim{{}, static_cast<int>(rows.size())};
  }
  OpenClaim open;
  open.session = session;
  open.run = request.run;
  PageClaim answer;
  // A number the page gives twice was offered with its first row.
  for (const ResultRow& row : rows) {
    if (request.mine.count(row[Number]) == 0) continue;  // held by another process
    answer.mine.insert(row[Number]);
    open.offered.emplace(row[Number], row[Sequence]);
  }
  if (open.offered.empty()) return answer;
  std::lock_guard lock(queueMutex_);
  answer.id = ++lastClaim_;
  for (const auto& [number, sequence] : open.offered) claimOfNumber_[number] = answer.id;
  openClaims_.emplace(answer.id, std::move(open));
  return answer;
}

// Claims made while another is on its way wait, and go together in the next
// exchange: one page's thread takes every waiting claim of its session to
// the server, the others wait for the answer.
void PgSessionStore::claimTogether(ClaimRequest& request) {
  std::unique_lock lock(claimMutex_);
  claimsWaiting_.push_back(&request);
  for (;;) {
    claimDone_.wait(lock, [&] { return request.done || !claimLeader_; });
    if (request.done) return;
    std::vector<ClaimRequest*> batch;
    for (auto it = claimsWaiting_.begin(); it != claimsWaiting_.end();) {
      if ((*it)->session == request.session) {
        batch.push_back(*it);
        it = claimsWaiting_.erase(it);
      } else {
        ++it;
      }
    }
    claimLeader_ = true;
    lock.unlock();
    {
      std::lock_guard db(dbMutex_);
      claimBatchLocked(batch);
    }
    lock.lock();
    for (ClaimRequest* claimed : batch) claimed->done = true;
    claimLeader_ = false;
    claimDone_.notify_all();
  }
}

// One statement for the claims of several pages: their rows in number order
// (so claims that wait on each other's rows do so in turn, never in a
// circle), a number offered twice (by two pages, or twice by one) offered
// once, with the first row that gives it.
void PgSessionStore::claimBatchLocked(const std::vector<ClaimRequest*>& batch) {
  std::vector<std::pair<const ResultRow*, ClaimRequest*>> all;
  for (ClaimRequest* request : batch) {
    for (const ResultRow& row : *request->rows) all.emplace_back(&row, request);
  }
  auto byNumber = [](const auto& a, const auto& b) { return (*a.first)[Number] < (*b.first)[Number]; };
  std::stable_sort(all.begin(), all.end(), byNumber);
  all.erase(std::unique(all.begin(), all.end(),
                        [](const auto& a, const auto& b) { return (*a.first)[Number] == (*b.first)[Number]; }),
            all.end());
  RowArrays arrays;
  for (const auto& [row, request] : all) arrays.add(request->session, request->run, *row);
  // One statement, committed by itself.
  const std::vector<PgConnection::Statement> statements{{kKeepRowsName, std::move(arrays).params(), true}};

  std::vector<PgResult> results;
  bool claimed = false;
  for (int attempt = 1; attempt <= kClaimTries && !claimed; ++attempt) {
    claimed = withReconnectLocked([&] {
      if (connection_.runPipelined(statements, &results)) return true;
      connection_.rollBack();
      return false;
    });
    if (claimed || !connected_) break;
    if (!connection_.refusedForNow()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5 * attempt));  // lets the other side finish
  }
  if (!claimed) return;
  // The numbers the statement gives back are this process's; the others are held by another process.
  const PgResult& kept = results[0];
  ResultRow probe;
  const std::pair<const ResultRow*, ClaimRequest*> key{&probe, nullptr};
  for (int i = 0; i < kept.rows(); ++i) {
    probe[Number] = kept.text(i, 0);
    const auto found = std::lower_bound(all.begin(), all.end(), key, byNumber);
    if (found == all.end() || (*found->first)[Number] != probe[Number]) continue;  // not expected
    found->second->mine.insert(probe[Number]);
  }
  for (ClaimRequest* request : batch) request->claimed = true;
}

// The claimed rows the page appended under another sequence than the one
// they were claimed with get theirs; the ones it never appended (its run
// stopped first) are released. Mostly there is nothing to do. Releases that
// cannot reach the server go on as removals of their own, through the spool.
void PgSessionStore::settleClaim(std::uint64_t claim) {
  OpenClaim open;
  {
    std::lock_guard lock(queueMutex_);
    auto found = openClaims_.find(claim);
    if (found == openClaims_.end()) return;
    open = std::move(found->second);
    openClaims_.erase(found);
    for (const auto& [number, sequence] : open.offered) {
      auto mapped = claimOfNumber_.find(number);
      if (mapped != claimOfNumber_.end() && mapped->second == claim) claimOfNumber_.erase(mapped);
    }
  }
  std::vector<std::string> numbers;
  numbers.reserve(open.offered.size());
  for (const auto& [number, sequence] : open.offered) numbers.push_back(number);
  std::sort(numbers.begin(), numbers.end());
  std::vector<PgConnection::Statement> statements{{"BEGIN", {}}};
  std::vector<std::string> released;
  for (const std::string& number : numbers) {
    auto appended = open.appended.find(number);
    if (appended == open.appended.end()) {
      released.push_back(number);
      statements.push_back({kRelease, {decimal(open.session), number}});
    } else if (appended->second[Sequence] != open.offered[number]) {
      const std::string& sequence = appended->second[Sequence];
      statements.push_back({kResequence, {decimal(open.session), number, toUtf8(sequence), foundOrder(sequence)}});
    }
  }
  if (statements.size() == 1) return;
  statements.push_back({"COMMIT", {}});
  {
    std::lock_guard db(dbMutex_);
    const bool settled = withReconnectLocked([&] {
      if (connection_.runPipelined(statements)) return true;
      connection_.rollBack();
      return false;
    });
    if (settled) return;
  }
  for (const std::string& number : released) {
    SharedChange change;
    change.kind = SharedChange::Kind::Remove;
    change.session = open.session;
    change.row[Number] = number;
    enqueue(std::move(change));
  }
}

// A change is written by the time it is one commit interval old (or at once
// when the queue is full): what comes in meanwhile shares its write.
void PgSessionStore::writerLoop() {
  std::unique_lock lock(queueMutex_);
  while (true) {
    // Waking now and then lets a store that lost its server look for it again.
    wake_.wait_for(lock, reconnectInterval_, [&] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;  // the destructor writes the rest
    if (queue_.empty() && connected_ && !spoolMayHold_ && !holding_) continue;
    if (!queue_.empty()) {
      wake_.wait_until(lock, oldestQueued_ + commitInterval_,
                       [&] { return stopping_ || queue_.size() >= kQueueLimit; });
    }
    if (stopping_) return;
    lock.unlock();
    {
      std::lock_guard db(dbMutex_);
      writeQueuedLocked(false);
    }
    lock.lock();
  }
}

// What was spooled goes first, then what is held here, then the queue, so
// the server sees the changes in the order they were made. Whatever cannot
// reach it is spooled; whatever the spool cannot take stays held here and is
// tried again, and said once when that lasts.
void PgSessionStore::writeQueuedLocked(bool reconnectNow) {
  {
    std::lock_guard lock(queueMutex_);
    if (held_.empty()) {
      held_.swap(queue_);
    } else {
      held_.insert(held_.end(), std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
      queue_.clear();
    }
  }
  room_.notify_all();
  const bool reached = reachServerLocked(reconnectNow) && catchUpLocked();
  if (held_.empty()) return;
  if (reached) {
    const std::size_t done = writeOrSiftLocked(held_);
    if (done == held_.size()) return keptAllLocked();
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(done));
  }
  if (spool_->add(held_)) {
    spoolMayHold_ = true;
    return keptAllLocked();
  }
  const auto now = std::chrono::steady_clock::now();
  if (!holdingSince_) holdingSince_ = now;
  holding_ = true;
  if (now - *holdingSince_ >= kTroubleAfter) reportTrouble(spool_->error());
}

void PgSessionStore::keptAllLocked() {
  held_.clear();
  holdingSince_.reset();
  holding_ = false;
}

bool PgSessionStore::reachServerLocked(bool now) {
  if (connected_) return true;
  const auto time = std::chrono::steady_clock::now();
  if (!now && time - lastAttempt_ < reconnectInterval_) return false;
  lastAttempt_ = time;
  return connectLocked();
}

bool PgSessionStore::catchUpLocked() {
  while (spoolMayHold_) {
    const std::vector<PendingSpool::Entry> entries = spool_->oldest(kCatchUpBatch);
    if (entries.empty()) {
      spoolMayHold_ = false;
      break;
    }
    std::vector<SharedChange> changes;
    changes.reserve(entries.size());
    for (const PendingSpool::Entry& entry : entries) changes.push_back(entry.second);
    const std::size_t done = writeOrSiftLocked(changes);
    if (done == 0) return false;  // they wait for the next try
    // A spool another process holds keeps them for now: handed on again later, which the server takes as a replay.
    if (!spool_->dropThrough(entries[done - 1].first)) break;
    if (done < changes.size()) return false;
  }
  return true;
}

// A batch the server refuses for good is written change by change, so that
// only the changes it refuses are lost; they are said, not kept for ever.
// Gives how many of `changes`, from the first, are done with: fewer than all
// when the server went away or refuses for now, and the rest waits.
std::size_t PgSessionStore::writeOrSiftLocked(const std::vector<SharedChange>& changes) {
  if (writeLocked(changes)) return changes.size();
  if (!connected_ || connection_.refusedForNow()) return 0;
  std::string reason;
  std::size_t done = 0;
  for (; done < changes.size(); ++done) {
    if (writeLocked({changes[done]})) continue;
    if (!connected_ || connection_.refusedForNow()) break;
    if (reason.empty()) reason = connection_.failedState() + " " + connection_.lastError();
  }
  if (!reason.empty()) reportTrouble(reason);
  return done;
}

// One transaction, its statements pipelined: the batch costs about one wait
// on the server. Changes that follow each other in lock order and go
// together (rows to keep; a worker's marks) share one statement, so that the
// server's work grows with the statements and little with the changes.
bool PgSessionStore::writeLocked(const std::vector<SharedChange>& changes) {
  const std::vector<const SharedChange*> ordered = inLockOrder(changes);
  std::vector<PgConnection::Statement> statements{{"BEGIN", {}}};
  for (std::size_t first = 0; first < ordered.size();) {
    std::size_t end = first + 1;
    while (end < ordered.size() && writtenTogether(*ordered[first], *ordered[end])) ++end;
    statements.push_back(statementOf({ordered.data() + first, end - first}));
    first = end;
  }
  statements.push_back({"COMMIT", {}});
  for (int attempt = 1;; ++attempt) {
    const bool written = withReconnectLocked([&] {
      if (connection_.runPipelined(statements)) return true;
      connection_.rollBack();
      return false;
    });
    if (written || !connected_ || !connection_.refusedForNow() || attempt == kClaimTries) return written;
    std::this_thread::sleep_for(std::chrono::milliseconds(5 * attempt));
  }
}

PgConnection::Statement PgSessionStore::statementOf(std::span<const SharedChange* const> changes) {
  const SharedChange& change = *changes.front();
  switch (change.kind) {
    case SharedChange::Kind::Append: {
      RowArrays rows;
      for (const SharedChange* append : changes) rows.add(append->session, append->run, append->row);
      return {kKeepRowsName, std::move(rows).params(), true};
    }
    case SharedChange::Kind::Remove:
      return {kRemove, {decimal(change.session), change.row[Number]}};
    case SharedChange::Kind::End:
      break;
    case SharedChange::Kind::TaskAdded:
    case SharedChange::Kind::TaskDone:
    case SharedChange::Kind::TaskFailed:
      return taskStatementOf(changes);
  }
  return {kEndRun, {decimal(change.at), sessionEndName(change.end), decimal(change.run)}};
}

bool PgSessionStore::reachable() {
  std::lock_guard db(dbMutex_);
  if (!reachServerLocked(true)) return false;
  return withReconnectLocked([&] { return connection_.run("SELECT 1"); });
}

// --- Sessions ----------------------------------------------------------------

SessionId PgSessionStore::beginSession(const SessionStart& start) {
  std::lock_guard db(dbMutex_);
  writeQueuedLocked(true);  // an end of an earlier run of this session goes first
  if (!connected_) return 0;
  const std::int64_t now = nowMillis();
  SessionId session = 0;
  std::int64_t run = 0;
  withReconnectLocked([&] {
    session = start.name.empty() ? addAutoNamedSessionLocked(now) : addNamedSessionLocked(start.name, now);
    if (session == 0) return false;
    PgResult added = connection_.exec(
        "INSERT INTO zorvek_runs (session_id, mode, inputs, page_range, started_at) VALUES ($1, $2, $3, $4, $5) "
        "RETURNING id",
        {decimal(session), sessionModeName(start.mode), toUtf8(start.inputs), toUtf8(start.pageRange),
         decimal(now)});
    run = added.ok() && added.rows() > 0 ? added.int64(0, 0) : 0;
    return run > 0;
  });
  if (run == 0) return 0;
  std::lock_guard lock(queueMutex_);
  currentRun_[session] = run;
  return session;
}

// A session named by its start time; another process may have taken that name this second.
SessionId PgSessionStore::addAutoNamedSessionLocked(std::int64_t now) {
  const std::string base = sessionTimeText(now);
  std::string name = base;
  for (int suffix = 2;; ++suffix) {
    PgResult added = connection_.exec(
        "INSERT INTO zorvek_sessions (name, created_at) VALUES ($1, $2) ON CONFLICT (name) DO NOTHING RETURNING id",
        {name, decimal(now)});
    if (!added.ok()) return 0;
    if (added.rows() > 0) return added.int64(0, 0);
    name = base + " #" + std::to_string(suffix);
  }
}

// The session of that name, made when new (by this process or another at the same moment).
SessionId PgSessionStore::addNamedSessionLocked(const std::string& utf8Name, std::int64_t now) {
  PgResult added = connection_.exec(
      "INSERT INTO zorvek_sessions (name, created_at) VALUES ($1, $2) ON CONFLICT (name) DO NOTHING",
      {utf8Name, decimal(now)});
  if (!added.ok()) return 0;
  PgResult found = connection_.exec("SELECT id FROM zorvek_sessions WHERE name = $1", {utf8Name});
  return found.ok() && found.rows() > 0 ? found.int64(0, 0) : 0;
}

bool PgSessionStore::forgetSession(SessionId session) {
  std::lock_guard db(dbMutex_);
  writeQueuedLocked(true);
  const std::vector<std::string> id = {std::to_string(session)};
  const bool done = withReconnectLocked([&] {
    return connection_.runPipelined({{"BEGIN", {}},
                                     {"DELETE FROM zorvek_rows WHERE session_id = $1::bigint", id},
                                     {"DELETE FROM zorvek_runs WHERE session_id = $1::bigint", id},
                                     {"DELETE FROM zorvek_sessions WHERE id = $1::bigint", id},
                                     {"COMMIT", {}}});
  });
  if (done) {
    std::lock_guard lock(queueMutex_);
    currentRun_.erase(session);
  }
  return done;
}

std::vector<SessionInfo> PgSessionStore::querySessions(SessionFilter filter, const std::string& key, int limit) {
  std::lock_guard db(dbMutex_);
  writeQueuedLocked(true);
  std::string sql = kSessionColumns;
  if (filter == SessionFilter::ByName) sql += " WHERE s.name = $1";
  if (filter == SessionFilter::ById) sql += " WHERE s.id = $1::bigint";
  sql += " ORDER BY r.id DESC";
  if (limit > 0) sql += " LIMIT " + std::to_string(limit);
  std::vector<std::string> params;
  if (filter != SessionFilter::All) params.push_back(key);
  PgResult result;
  withReconnectLocked([&] {
    result = connection_.exec(sql.c_str(), params);
    return result.ok();
  });
  struct Columns {
    const PgResult& result;
    int row;
    std::string_view text(int column) const { return result.text(row, column); }
    std::int64_t int64(int column) const { return result.int64(row, column); }
  };
  std::vector<SessionInfo> sessions;
  for (int row = 0; row < result.rows(); ++row) sessions.push_back(stored::sessionInfoOf(Columns{result, row}));
  return sessions;
}

// --- Rows ----------------------------------------------------------------------

// Streamed: a session of any size is read with the memory of a few rows.
void PgSessionStore::forEachRow(SessionId session, const std::function<void(const ResultRow&)>& visit) {
  std::lock_guard db(dbMutex_);
  writeQueuedLocked(true);
  ResultRow row;
  bool visited = false;
  // COPY streams the rows with the least work on both sides; the session's
  // id is a number this program wrote, so it stands in the statement itself.
  const std::string copy =
      "COPY (SELECT coalesce(sequence, ''), number, type, province, city, source_url, encode(type_bytes, 'hex'), "
      "encode(province_bytes, 'hex'), encode(city_bytes, 'hex'), encode(source_url_bytes, 'hex') "
      "FROM zorvek_rows WHERE session_id = " +
      decimal(session) + " ORDER BY run_id, found, id) TO STDOUT";
  withReconnectLocked([&] {
    // A stream cut short is not read again: its rows were given already.
    return connection_.forEachCopiedRow(copy,
                                        [&](const std::vector<std::string>& fields) {
                                          if (fields.size() != 10) return;
                                          visited = true;
                                          row[Sequence] = fromUtf8(fields[Sequence]);
                                          row[Number] = fields[Number];
                                          for (int column = Type; column <= SourceUrl; ++column) {
                                            row[column] = fromUtf8OrHex(fields[column], fields[column + 4]);
                                          }
                                          visit(row);
                                        }) ||
           visited;
  });
}

std::unordered_set<std::string> PgSessionStore::numbersOf(SessionId session) {
  std::lock_guard db(dbMutex_);
  writeQueuedLocked(true);
  PgResult result;
  withReconnectLocked([&] {
    result = connection_.exec("SELECT number FROM zorvek_rows WHERE session_id = $1", {decimal(session)});
    return result.ok();
  });
  std::unordered_set<std::string> numbers;
  numbers.reserve(static_cast<std::size_t>(result.rows()));
  for (int row = 0; row < result.rows(); ++row) numbers.emplace(result.text(row, 0));
  return numbers;
}

}  // namespace zorvek
