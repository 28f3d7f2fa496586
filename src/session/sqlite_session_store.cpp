#include "session/sqlite_session_store.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "session/sqlite_statement.h"
#include "session/stored_text.h"
#include "textweb/conversions.h"

namespace zorvek {

namespace {

using stored::fromUtf8;
using stored::nowMillis;
using stored::toUtf8;

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS sessions (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL UNIQUE,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS runs (
  id INTEGER PRIMARY KEY,
  session_id INTEGER NOT NULL REFERENCES sessions(id),
  mode TEXT NOT NULL,
  inputs TEXT NOT NULL,
  page_range TEXT NOT NULL,
  started_at INTEGER NOT NULL,
  ended_at INTEGER,
  ending TEXT
);
CREATE INDEX IF NOT EXISTS runs_by_session ON runs(session_id);
CREATE TABLE IF NOT EXISTS rows (
  id INTEGER PRIMARY KEY,
  session_id INTEGER NOT NULL REFERENCES sessions(id),
  sequence TEXT NOT NULL,
  number TEXT NOT NULL,
  type TEXT NOT NULL,
  province TEXT NOT NULL,
  city TEXT NOT NULL,
  source_url TEXT NOT NULL,
  UNIQUE (session_id, number)
);
CREATE INDEX IF NOT EXISTS rows_by_session ON rows(session_id);
PRAGMA user_version = 1;
)sql";

// The latest run of each session decides its mode, inputs and ending.
constexpr const char* kSessionColumns = R"sql(
SELECT s.id, s.name, s.created_at, r.mode, r.inputs, r.page_range, r.ended_at, r.ending,
       (SELECT count(*) FROM rows WHERE rows.session_id = s.id)
  FROM sessions s JOIN runs r ON r.id = (SELECT max(id) FROM runs WHERE runs.session_id = s.id)
)sql";

}  // namespace

std::string sessionTimeText(std::int64_t millis) {
  const std::time_t seconds = static_cast<std::time_t>(millis / 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

const char* sessionModeName(SessionMode mode) { return mode == SessionMode::Keywords ? "keywords" : "navigation"; }

const char* sessionEndName(SessionEnd end) {
  switch (end) {
    case SessionEnd::Completed: return "completed";
    case SessionEnd::Stopped: return "stopped";
    case SessionEnd::Interrupted: break;
  }
  return "interrupted";
}

std::unique_ptr<SqliteSessionStore> SqliteSessionStore::open(const std::string& path, std::string* error,
                                                             std::chrono::milliseconds commitInterval) {
  sqlite3* db = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
  auto fail = [&](const char* what) -> std::unique_ptr<SqliteSessionStore> {
    if (error) *error = std::string(what) + ": " + (db ? sqlite3_errmsg(db) : "out of memory");
    sqlite3_close(db);
    return nullptr;
  };
  if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) return fail("cannot open");
  // Another process may hold the write lock for a moment.
  sqlite3_busy_timeout(db, 10000);
  // WAL with synchronous NORMAL: a commit is safe from a crash or a kill of the
  // process as soon as it returns; only a power cut can take the last ones.
  if (sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr) !=
          SQLITE_OK ||
      sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) {
    return fail("cannot set up");
  }
  std::unique_ptr<SqliteSessionStore> store(new SqliteSessionStore(db, commitInterval));
  if (!store->prepare()) {
    if (error) *error = std::string("cannot prepare: ") + sqlite3_errmsg(db);
    return nullptr;
  }
  store->writer_ = std::thread([raw = store.get()] { raw->writerLoop(); });
  return store;
}

SqliteSessionStore::SqliteSessionStore(sqlite3* db, std::chrono::milliseconds commitInterval)
    : db_(db), commitInterval_(commitInterval) {}

bool SqliteSessionStore::prepare() {
  return sqlite3_prepare_v3(db_,
                            "INSERT OR IGNORE INTO rows (session_id, sequence, number, type, province, city, "
                            "source_url) VALUES (?, ?, ?, ?, ?, ?, ?)",
                            -1, SQLITE_PREPARE_PERSISTENT, &insertRow_, nullptr) == SQLITE_OK &&
         sqlite3_prepare_v3(db_, "DELETE FROM rows WHERE session_id = ? AND number = ?", -1,
                            SQLITE_PREPARE_PERSISTENT, &deleteRow_, nullptr) == SQLITE_OK &&
         sqlite3_prepare_v3(db_, "UPDATE runs SET ended_at = ?, ending = ? WHERE id = ?", -1,
                            SQLITE_PREPARE_PERSISTENT, &endRun_, nullptr) == SQLITE_OK;
}

SqliteSessionStore::~SqliteSessionStore() {
  if (writer_.joinable()) {
    {
      std::lock_guard lock(queueMutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    writer_.join();
  }
  flush();
  sqlite3_finalize(insertRow_);
  sqlite3_finalize(deleteRow_);
  sqlite3_finalize(endRun_);
  sqlite3_close(db_);
}

// --- Recording ---------------------------------------------------------------

void SqliteSessionStore::enqueue(Pending pending) {
  bool wasEmpty;
  {
    std::lock_guard lock(queueMutex_);
    wasEmpty = queue_.empty();
    queue_.push_back(std::move(pending));
  }
  if (wasEmpty) wake_.notify_one();
}

void SqliteSessionStore::rowAppended(SessionId session, const ResultRow& row) {
  if (session > 0) enqueue({Pending::Kind::Append, session, row, SessionEnd::Interrupted, 0});
}

void SqliteSessionStore::rowRemoved(SessionId session, const std::string& number) {
  if (session <= 0) return;
  Pending pending{Pending::Kind::Remove, session, {}, SessionEnd::Interrupted, 0};
  pending.row[Number] = number;
  enqueue(std::move(pending));
}

void SqliteSessionStore::endSession(SessionId session, SessionEnd end) {
  if (session > 0) enqueue({Pending::Kind::End, session, {}, end, nowMillis()});
}

void SqliteSessionStore::flush() {
  std::lock_guard db(dbMutex_);
  writeQueuedLocked();
}

void SqliteSessionStore::writerLoop() {
  std::unique_lock lock(queueMutex_);
  auto lastCommit = std::chrono::steady_clock::now() - commitInterval_;
  while (true) {
    wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;  // the destructor writes the rest
    // At most one commit per interval: what comes in meanwhile shares it.
    wake_.wait_until(lock, lastCommit + commitInterval_, [&] { return stopping_; });
    lock.unlock();
    flush();
    lastCommit = std::chrono::steady_clock::now();
    lock.lock();
  }
}

// Taking the queue and writing it are one step under dbMutex_, so batches
// reach the file in the order they were recorded, whoever writes them.
void SqliteSessionStore::writeQueuedLocked() {
  // The queue and the batch trade buffers, so that in a steady flow of rows
  // neither grows by reallocating under the recording callers.
  std::vector<Pending> batch = std::move(spareBatch_);
  batch.clear();
  {
    std::lock_guard lock(queueMutex_);
    batch.swap(queue_);
  }
  struct KeepBuffer {
    std::vector<Pending>& batch;
    std::vector<Pending>& spare;
    ~KeepBuffer() {
      batch.clear();
      spare = std::move(batch);
    }
  } keep{batch, spareBatch_};
  if (batch.empty()) return;
  // Nothing raises: a batch that cannot be written (disk full, a lock held too
  // long by another process) is dropped and the run goes on.
  if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return;
  for (const Pending& pending : batch) writeOne(pending);
  if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

bool SqliteSessionStore::writeOne(const Pending& pending) {
  switch (pending.kind) {
    case Pending::Kind::Append: {
      Statement insert(insertRow_);
      insert.bind(1, pending.session);
      for (int column = 0; column < 6; ++column) insert.bind(column + 2, toUtf8(pending.row[column]));
      return insert.run();
    }
    case Pending::Kind::Remove: {
      Statement remove(deleteRow_);
      remove.bind(1, pending.session);
      remove.bind(2, pending.row[Number]);
      return remove.run();
    }
    case Pending::Kind::End: {
      auto run = currentRun_.find(pending.session);
      if (run == currentRun_.end()) return false;
      Statement end(endRun_);
      end.bind(1, pending.at);
      end.bind(2, std::string(sessionEndName(pending.end)));
      end.bind(3, run->second);
      currentRun_.erase(run);
      return end.run();
    }
  }
  return false;
}

// --- Sessions ----------------------------------------------------------------

std::string SqliteSessionStore::uniqueAutoName(std::int64_t startedAt) {
  const std::string base = sessionTimeText(startedAt);
  std::string name = base;
  for (int suffix = 2;; ++suffix) {
    Statement taken(db_, "SELECT 1 FROM sessions WHERE name = ?");
    taken.bind(1, name);
    if (!taken.step()) return name;
    name = base + " #" + std::to_string(suffix);
  }
}

SessionId SqliteSessionStore::beginSession(const SessionStart& start) {
  std::lock_guard db(dbMutex_);
  writeQueuedLocked();  // an end of an earlier run of this session goes first
  const std::int64_t now = nowMillis();
  if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return 0;
  auto rollback = [&] {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return SessionId{0};
  };
  const std::string name = start.name.empty() ? uniqueAutoName(now) : toUtf8(start.name);
  Statement add(db_, "INSERT OR IGNORE INTO sessions (name, created_at) VALUES (?, ?)");
  add.bind(1, name);
  add.bind(2, now);
  if (!add.run()) return rollback();
  Statement find(db_, "SELECT id FROM sessions WHERE name = ?");
  find.bind(1, name);
  if (!find.step()) return rollback();
  const SessionId session = find.int64(0);

  Statement run(db_, "INSERT INTO runs (session_id, mode, inputs, page_range, started_at) VALUES (?, ?, ?, ?, ?)");
  run.bind(1, session);
  run.bind(2, std::string(sessionModeName(start.mode)));
  run.bind(3, toUtf8(start.inputs));
  run.bind(4, toUtf8(start.pageRange));
  run.bind(5, now);
  if (!run.run()) return rollback();
  if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return rollback();
  currentRun_[session] = sqlite3_last_insert_rowid(db_);
  return session;
}

std::vector<SessionInfo> SqliteSessionStore::querySessions(SessionFilter filter, const std::string& key,
                                                           int limit) {
  std::lock_guard db(dbMutex_);
  writeQueuedLocked();
  std::string sql = kSessionColumns;
  if (filter == SessionFilter::ByName) sql += " WHERE s.name = ?1";
  if (filter == SessionFilter::ById) sql += " WHERE s.id = CAST(?1 AS INTEGER)";
  sql += " ORDER BY r.id DESC";
  if (limit > 0) sql += " LIMIT " + std::to_string(limit);
  Statement query(db_, sql);
  if (filter != SessionFilter::All) query.bind(1, key);
  std::vector<SessionInfo> sessions;
  while (query.step()) sessions.push_back(stored::sessionInfoOf(query));
  return sessions;
}

// --- Rows ----------------------------------------------------------------------

void SqliteSessionStore::forEachRow(SessionId session, const std::function<void(const ResultRow&)>& visit) {
  std::lock_guard db(dbMutex_);
  writeQueuedLocked();
  Statement query(db_,
                  "SELECT sequence, number, type, province, city, source_url FROM rows "
                  "WHERE session_id = ? ORDER BY id");
  query.bind(1, session);
  ResultRow row;
  while (query.step()) {
    for (int column = 0; column < 6; ++column) row[column] = fromUtf8(query.textView(column));
    visit(row);
  }
}

std::unordered_set<std::string> SqliteSessionStore::numbersOf(SessionId session) {
  std::lock_guard db(dbMutex_);
  writeQueuedLocked();
  Statement query(db_, "SELECT number FROM rows WHERE session_id = ?");
  query.bind(1, session);
  std::unordered_set<std::string> numbers;
  while (query.step()) numbers.insert(std::string(query.textView(0)));
  return numbers;
}

bool SqliteSessionStore::deleteSession(SessionId session) {
  std::lock_guard db(dbMutex_);
  writeQueuedLocked();  // what was recorded for it goes first, and goes with it
  if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return false;
  for (const char* sql : {"DELETE FROM rows WHERE session_id = ?", "DELETE FROM runs WHERE session_id = ?",
                          "DELETE FROM sessions WHERE id = ?"}) {
    Statement remove(db_, sql);
    remove.bind(1, session);
    if (!remove.run()) {
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      return false;
    }
  }
  if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
  }
  currentRun_.erase(session);
  return true;
}

}  // namespace zorvek
