#include "session/pg_session_store.h"

#include <algorithm>

#include "session/stored_text.h"

namespace zorvek {
namespace {

using stored::fromUtf8;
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
COMMIT;
)sql";

// A claim stores the row at once, without its sequence; the append that
// follows fills that in. It gives the row when the number is this run's: new,
// or claimed by this run before (a claim whose answer a dropped connection
// lost is tried again, and two pages of one run may carry the number). An
// append that was never claimed (the server was out of reach) adds the row
// unless another process holds the number.
constexpr const char* kClaim =
    "INSERT INTO zorvek_rows (session_id, run_id, number, type, province, city, source_url) "
    "VALUES ($1, $2, $3, $4, $5, $6, $7) ON CONFLICT (session_id, number) DO UPDATE SET run_id = EXCLUDED.run_id "
    "WHERE zorvek_rows.run_id = EXCLUDED.run_id RETURNING id";
constexpr const char* kClaimName = "zorvek_claim";
constexpr const char* kAppend =
    "INSERT INTO zorvek_rows (session_id, run_id, sequence, number, type, province, city, source_url) "
    "VALUES ($1, $2, $3, $4, $5, $6, $7, $8) ON CONFLICT (session_id, number) DO UPDATE "
    "SET sequence = EXCLUDED.sequence "
    "WHERE zorvek_rows.run_id = EXCLUDED.run_id AND zorvek_rows.sequence IS NULL";
constexpr const char* kRemove = "DELETE FROM zorvek_rows WHERE session_id = $1 AND number = $2";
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
  if (!connectLocked()) return false;
  const bool ran = attempt();
  if (!ran && connection_.lost()) markLostLocked();
  return ran;
}

bool PgSessionStore::connectLocked() {
  const bool wasConnected = connected_;
  connected_ = connection_.connect(url_);
  if (connected_ != wasConnected && reachObserver_) reachObserver_(connected_);
  return connected_;
}

void PgSessionStore::markLostLocked() {
  if (connected_.exchange(false) && reachObserver_) reachObserver_(false);
}

std::unique_ptr<PgSessionStore> PgSessionStore::open(const std::string& url, const std::string& spoolFile,
                                                     std::string* error, std::chrono::milliseconds commitInterval,
                                                     std::chrono::milliseconds reconnectInterval) {
  std::unique_ptr<PendingSpool> spool = PendingSpool::open(spoolFile, serverLabel(url), error);
  if (!spool) return nullptr;
  std::unique_ptr<PgSessionStore> store(
      new PgSessionStore(url, std::move(spool), commitInterval, reconnectInterval));
  store->connection_.setUp(kSchema);
  store->connection_.keepPrepared(kClaimName, kClaim);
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
  if (writer_.joinable()) {
    {
      std::lock_guard lock(queueMutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    writer_.join();
  }
  std::lock_guard db(dbMutex_);
  writeQueuedLocked(true);
}

// --- Recording ---------------------------------------------------------------

void PgSessionStore::enqueue(SharedChange change) {
  bool wasEmpty;
  {
    std::lock_guard lock(queueMutex_);
    auto run = currentRun_.find(change.session);
    if (run == currentRun_.end()) return;  // no run of this process: nothing to record it under
    change.run = run->second;
    // Removals after the run (the window's) stay under the run that kept the row.
    if (change.kind == SharedChange::Kind::End) currentRun_.erase(run);
    wasEmpty = queue_.empty();
    queue_.push_back(std::move(change));
  }
  if (wasEmpty) wake_.notify_one();
}

void PgSessionStore::rowAppended(SessionId session, const ResultRow& row) {
  SharedChange change;
  change.session = session;
  change.row = row;
  enqueue(std::move(change));
}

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

void PgSessionStore::flush() {
  std::lock_guard db(dbMutex_);
  writeQueuedLocked(true);
}

std::unordered_set<std::string> PgSessionStore::claimNumbers(SessionId session, const std::vector<ResultRow>& rows) {
  std::unordered_set<std::string> numbers = numbersOfRows(rows);
  // Out of reach: the numbers are kept here, and handed on with their rows later.
  if (!connected_ || rows.empty()) return numbers;
  std::lock_guard db(dbMutex_);
  std::int64_t run;
  {
    std::lock_guard lock(queueMutex_);
    auto found = currentRun_.find(session);
    if (!connected_ || found == currentRun_.end()) return numbers;
    run = found->second;
  }
  // In the order of the numbers: processes claiming overlapping sets wait on
  // each other's uncommitted rows in one order, and so never in a circle.
  std::vector<const ResultRow*> ordered;
  for (const ResultRow& row : rows) ordered.push_back(&row);
  std::sort(ordered.begin(), ordered.end(),
            [](const ResultRow* a, const ResultRow* b) { return (*a)[Number] < (*b)[Number]; });
  std::vector<PgConnection::Statement> claims;
  claims.reserve(ordered.size());
  for (const ResultRow* row : ordered) {
    claims.push_back({kClaimName,
                      {decimal(session), decimal(run), (*row)[Number], toUtf8((*row)[Type]),
                       toUtf8((*row)[Province]), toUtf8((*row)[City]), toUtf8((*row)[SourceUrl])},
                      true});
  }
  std::vector<bool> claimed;
  // Not answered (a statement refused, the server gone): every number is kept here.
  if (!withReconnectLocked([&] { return connection_.runPipelined(claims, &claimed); })) return numbers;
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    if (!claimed[i]) numbers.erase((*ordered[i])[Number]);
  }
  return numbers;
}

void PgSessionStore::writerLoop() {
  std::unique_lock lock(queueMutex_);
  auto lastWrite = std::chrono::steady_clock::now() - commitInterval_;
  while (true) {
    // Waking now and then lets a store that lost its server look for it again.
    wake_.wait_for(lock, reconnectInterval_, [&] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;  // the destructor writes the rest
    if (queue_.empty() && connected_ && !spoolMayHold_) continue;
    // At most one write per interval: what comes in meanwhile shares it.
    wake_.wait_until(lock, lastWrite + commitInterval_, [&] { return stopping_; });
    if (stopping_) return;
    lock.unlock();
    {
      std::lock_guard db(dbMutex_);
      writeQueuedLocked(false);
    }
    lastWrite = std::chrono::steady_clock::now();
    lock.lock();
  }
}

// What was spooled goes first, then the queue, so the server sees the changes
// in the order they were made. Whatever cannot reach it is spooled.
void PgSessionStore::writeQueuedLocked(bool reconnectNow) {
  std::vector<SharedChange> batch;
  {
    std::lock_guard lock(queueMutex_);
    batch.swap(queue_);
  }
  if (reachServerLocked(reconnectNow) && catchUpLocked() && !batch.empty()) {
    if (writeLocked(batch) || connected_) return;  // a change the server refuses is dropped, as a bad one
  }
  if (batch.empty()) return;
  spool_->add(batch);
  spoolMayHold_ = true;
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
    if (!writeLocked(changes) && !connected_) return false;
    spool_->dropThrough(entries.back().first);
  }
  return true;
}

// One transaction, its statements pipelined: the batch costs about one wait on the server.
bool PgSessionStore::writeLocked(const std::vector<SharedChange>& changes) {
  std::vector<PgConnection::Statement> statements;
  statements.reserve(changes.size() + 2);
  statements.push_back({"BEGIN", {}});
  for (const SharedChange& change : changes) statements.push_back(statementOf(change));
  statements.push_back({"COMMIT", {}});
  return withReconnectLocked([&] {
    if (connection_.runPipelined(statements)) return true;
    connection_.run("ROLLBACK");
    return false;
  });
}

PgConnection::Statement PgSessionStore::statementOf(const SharedChange& change) {
  switch (change.kind) {
    case SharedChange::Kind::Append: {
      const ResultRow& row = change.row;
      return {kAppend,
              {decimal(change.session), decimal(change.run), toUtf8(row[Sequence]), row[Number], toUtf8(row[Type]),
               toUtf8(row[Province]), toUtf8(row[City]), toUtf8(row[SourceUrl])}};
    }
    case SharedChange::Kind::Remove:
      return {kRemove, {decimal(change.session), change.row[Number]}};
    case SharedChange::Kind::End:
      break;
  }
  return {kEndRun, {decimal(change.at), sessionEndName(change.end), decimal(change.run)}};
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
  return withReconnectLocked([&] {
    return connection_.runPipelined({{"BEGIN", {}},
                                     {"DELETE FROM zorvek_rows WHERE session_id = $1::bigint", id},
                                     {"DELETE FROM zorvek_runs WHERE session_id = $1::bigint", id},
                                     {"DELETE FROM zorvek_sessions WHERE id = $1::bigint", id},
                                     {"COMMIT", {}}});
  });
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

void PgSessionStore::forEachRow(SessionId session, const std::function<void(const ResultRow&)>& visit) {
  PgResult result;
  {
    std::lock_guard db(dbMutex_);
    writeQueuedLocked(true);
    withReconnectLocked([&] {
      result = connection_.exec(
          "SELECT coalesce(sequence, ''), number, type, province, city, source_url FROM zorvek_rows "
          "WHERE session_id = $1 ORDER BY id",
          {decimal(session)});
      return result.ok();
    });
  }
  ResultRow row;
  for (int index = 0; index < result.rows(); ++index) {
    for (int column = 0; column < 6; ++column) row[column] = fromUtf8(result.text(index, column));
    visit(row);
  }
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
