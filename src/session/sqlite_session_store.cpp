#include "session/sqlite_session_store.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <ctime>
#include <iterator>
#include <thread>

#include "session/sqlite_statement.h"
#include "session/stored_text.h"
#include "text/conversions.h"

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
constexpr std::int64_t kSchemaVersion = 1;

// A failed commit is tried again this long after; once the patience is spent,
// an attempt only looks this long whether the lock is free.
constexpr auto kRetryDelay = std::chrono::milliseconds(200);
constexpr auto kShortTry = std::chrono::milliseconds(50);

// The queue's bound: what the writer commits in half a commit interval, as
// its last commit went (within these limits), so a harvest faster than the
// disk is held to the writer's pace and the oldest row still reaches the file
// within the interval, while a fast disk gets large batches. A caller waits
// for room at most kFullWait: a writer that takes longer waits for a lock,
// and then the queue grows instead (nothing is dropped).
constexpr std::size_t kMinQueuedChanges = 4 * 1024;
constexpr std::size_t kMaxQueuedChanges = 64 * 1024;
constexpr std::size_t kMaxQueuedBytes = 8 * 1024 * 1024;
constexpr auto kFullWait = std::chrono::milliseconds(500);

// The latest run of each session decides its mode, inputs and ending.
constexpr const char* kSessionColumns = R"sql(
SELECT s.id, s.name, s.created_at, r.mode, r.inputs, r.page_range, r.ended_at, r.ending,
       (SELECT count(*) FROM rows WHERE rows.session_id = s.id)
  FROM sessions s JOIN runs r ON r.id = (SELECT max(id) FROM runs WHERE runs.session_id = s.id)
)sql";

// The value of a pragma that reads a setting; nothing when it cannot be read.
std::optional<std::string> pragmaValue(sqlite3* db, const std::string& name) {
  Statement read(db, "PRAGMA " + name);
  if (!read.step()) return std::nullopt;
  return read.text(0);
}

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
                                                             std::chrono::milliseconds commitInterval,
                                                             std::chrono::milliseconds patience) {
  sqlite3* db = nullptr;
  // Every use of the connection is under dbMutex_ (or before the writer
  // starts and after it ends): SQLite's own lock per call would be a second one.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    if (error) *error = std::string("cannot open: ") + (db ? sqlite3_errmsg(db) : "out of memory");
    sqlite3_close(db);
    return nullptr;
  }
  std::unique_ptr<SqliteSessionStore> store(new SqliteSessionStore(db, commitInterval, patience));
  auto fail = [&](const char* what) -> std::unique_ptr<SqliteSessionStore> {
    if (error) *error = std::string(what) + ": " + sqlite3_errmsg(db);
    return nullptr;
  };
  // Another process may hold the write lock for a moment.
  sqlite3_busy_handler(db, onBusy, store.get());
  const Clock::time_point deadline = Clock::now() + patience;
  store->waitForLocksUntil(deadline);
  // WAL with synchronous NORMAL: a commit is safe from a crash or a kill of the
  // process as soon as it returns; only a power cut can take the last ones.
  // A file that is set up already is only read here.
  auto setUp = [&]() -> const char* {
    const std::optional<std::string> mode = pragmaValue(db, "journal_mode");
    if (!mode) return "cannot read";
    if (*mode != "wal" && sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr) != SQLITE_OK) {
      return "cannot set up";
    }
    if (sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr) != SQLITE_OK) return "cannot set up";
    // The log is copied into the file by the writer thread once it holds
    // half a megabyte, not only when it holds four: what is left at close,
    // when the last connection copies it with two syncs, is then small, and
    // the program ends without waiting on a large copy.
    if (sqlite3_exec(db, "PRAGMA wal_autocheckpoint=128", nullptr, nullptr, nullptr) != SQLITE_OK) {
      return "cannot set up";
    }
    const std::optional<std::string> version = pragmaValue(db, "user_version");
    if (!version) return "cannot read";
    if (std::atoll(version->c_str()) < kSchemaVersion) {
      const std::string schema = std::string("BEGIN IMMEDIATE;") + kSchema + "COMMIT;";
      if (sqlite3_exec(db, schema.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        return "cannot set up";
      }
    }
    return nullptr;
  };
  // Two processes setting up a new file at once: the change to WAL and the
  // first reads of a new log can be refused as busy without the busy handler
  // being asked, so the whole set-up is tried again until the patience is spent.
  const char* failure = setUp();
  while (failure && ((sqlite3_errcode(db) & 0xFF) == SQLITE_BUSY || (sqlite3_errcode(db) & 0xFF) == SQLITE_LOCKED) &&
         Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    failure = setUp();
  }
  if (failure) return fail(failure);
  if (!store->prepare()) return fail("cannot prepare");
  store->writer_ = std::thread([raw = store.get()] { raw->writerLoop(); });
  return store;
}

SqliteSessionStore::SqliteSessionStore(sqlite3* db, std::chrono::milliseconds commitInterval,
                                       std::chrono::milliseconds patience)
    : db_(db), commitInterval_(commitInterval), patience_(patience) {}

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
    flush();
  }
  sqlite3_finalize(insertRow_);
  sqlite3_finalize(deleteRow_);
  sqlite3_finalize(endRun_);
  sqlite3_close(db_);
}

// Waits in small steps until the deadline of the current statement.
int SqliteSessionStore::onBusy(void* self, int attempts) {
  const auto* store = static_cast<const SqliteSessionStore*>(self);
  const Clock::time_point deadline{Clock::duration(store->lockDeadline_.load())};
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) return 0;
  sqlite3_sleep(static_cast<int>(std::min<std::int64_t>({left.count() + 1, attempts + 1, 20})));
  return 1;
}

// --- Recording ---------------------------------------------------------------

template <typename Add>
void SqliteSessionStore::record(Add&& add) {
  std::unique_lock lock(queueMutex_);
  if (queueFullLocked() && !overflowing_) {
    noteFullQueueWait();
    wake_.notify_one();
    // A writer that keeps up takes the queue within a commit; one that waits
    // for a lock does not, and then the queue grows past its bound instead
    // until the writer takes it again.
    if (!room_.wait_for(lock, kFullWait, [&] { return !queueFullLocked(); })) overflowing_ = true;
  }
  if (queue_.empty()) {
    oldestQueued_ = Clock::now();
    wake_.notify_one();
  }
  add(queue_);
}

bool SqliteSessionStore::queueFullLocked() const {
  return queue_.size() >= queueBound_ || queue_.textBytes() >= kMaxQueuedBytes;
}

void SqliteSessionStore::rowAppended(SessionId session, const ResultRow& row) {
  if (session > 0) record([&](RecordedChanges& queue) { queue.addRow(session, row); });
}

void SqliteSessionStore::rowRemoved(SessionId session, const std::string& number) {
  if (session > 0) record([&](RecordedChanges& queue) { queue.addRemoval(session, number); });
}

void SqliteSessionStore::endSession(SessionId session, SessionEnd end) {
  if (session <= 0) return;
  const std::int64_t at = nowMillis();
  record([&](RecordedChanges& queue) {
    auto run = currentRun_.find(session);
    if (run == currentRun_.end()) return;
    queue.addEnd(session, run->second, end, at);
    currentRun_.erase(run);
  });
}

void SqliteSessionStore::flush() {
  while (true) {
    {
      std::lock_guard db(dbMutex_);
      if (writeQueuedLocked() || gaveUpLocked()) return;
    }
    std::this_thread::sleep_for(kRetryDelay);
  }
}

void SqliteSessionStore::writerLoop() {
  std::unique_lock lock(queueMutex_);
  bool behind = false;  // a batch waits to be tried again
  Clock::time_point lastAttempt{};
  Clock::duration commitTakes{};  // how long the last commit took
  while (true) {
    wake_.wait(lock, [&] { return stopping_ || !queue_.empty() || behind; });
    if (stopping_) return;  // the destructor writes the rest
    // The commit starts early enough to end when the oldest change is one
    // interval old; what comes in meanwhile shares it. A failed batch is
    // tried again after a pause.
    const Clock::time_point due =
        behind ? lastAttempt + kRetryDelay
               : oldestQueued_ + commitInterval_ - std::min<Clock::duration>(commitTakes, commitInterval_);
    wake_.wait_until(lock, due, [&] { return stopping_ || queueFullLocked(); });
    if (stopping_) return;
    lock.unlock();
    lastAttempt = Clock::now();
    std::size_t committed = 0;
    {
      std::lock_guard db(dbMutex_);
      behind = !writeQueuedLocked();
      committed = lastCommitted_;
    }
    lock.lock();
    if (!behind) {
      commitTakes = Clock::now() - lastAttempt;
      const double perHalfInterval =
          static_cast<double>(committed) * (commitInterval_ / 2) / std::max(commitTakes, Clock::duration(1));
      queueBound_ = std::clamp(static_cast<std::size_t>(perHalfInterval), kMinQueuedChanges, kMaxQueuedChanges);
    }
  }
}

// Taking the queue and writing it are one step under dbMutex_, so batches
// reach the file in the order they were recorded, whoever writes them.
bool SqliteSessionStore::writeQueuedLocked() {
  {
    std::lock_guard lock(queueMutex_);
    if (unwritten_.empty()) {
      // The queue and the batch trade buffers, so that in a steady flow of
      // rows neither grows by reallocating under the recording callers.
      unwritten_.swap(queue_);
    } else {
      unwritten_.takeFrom(queue_);
    }
    overflowing_ = false;
  }
  room_.notify_all();
  if (unwritten_.empty()) return true;
  const Clock::time_point attempt = Clock::now();
  // The first attempt waits up to the patience for another process's lock;
  // once that is spent, each attempt only looks whether the lock is free.
  waitForLocksUntil(std::max(attempt + kShortTry, failingSince_.value_or(attempt) + patience_));
  const int code = commitBatch();
  if (code == SQLITE_OK) {
    lastCommitted_ = unwritten_.size();
    unwritten_.clear();
    failingSince_.reset();
    lastFailure_ = SQLITE_OK;
    return true;
  }
  if (!failingSince_) failingSince_ = attempt;
  lastFailure_ = code;
  if (gaveUpLocked()) reportTrouble(sqlite3_errstr(code));
  return false;
}

int SqliteSessionStore::commitBatch() {
  int code = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  if (code != SQLITE_OK) return code;
  for (const RecordedChanges::Change& change : unwritten_.changes()) {
    code = writeOne(change);
    if (code != SQLITE_DONE) break;
  }
  code = code == SQLITE_DONE ? sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) : code;
  if (code != SQLITE_OK) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  return code;
}

void SqliteSessionStore::catchUpLocked() {
  writeQueuedLocked();
  waitForLocksUntil(Clock::now() + patience_);
}

bool SqliteSessionStore::gaveUpLocked() const {
  return failingSince_ && ((lastFailure_ & 0xFF) == SQLITE_FULL || Clock::now() - *failingSince_ >= patience_);
}

int SqliteSessionStore::writeOne(const RecordedChanges::Change& change) {
  using Kind = RecordedChanges::Kind;
  switch (change.kind) {
    case Kind::Append: {
      Statement insert(insertRow_);
      insert.bind(1, change.session);
      std::string converted[6];  // the columns that are not ASCII, as UTF-8
      for (int column = 0; column < 6; ++column) {
        const std::string_view text = unwritten_.column(change, column);
        if (stored::isAscii(text)) {
          insert.bindView(column + 2, text);
        } else if (std::optional<std::string> utf8 = stored::toUtf8Exactly(text)) {
          converted[column] = std::move(*utf8);
          insert.bindView(column + 2, converted[column]);
        } else {
          // Bytes a page held that are not code page 936 (in a URL, say) are
          // kept as they came, so a restore prints what the run printed.
          insert.bindBlob(column + 2, text);
        }
      }
      return insert.execute();
    }
    case Kind::Remove: {
      Statement remove(deleteRow_);
      remove.bind(1, change.session);
      remove.bindView(2, unwritten_.column(change, Number));
      return remove.execute();
    }
    case Kind::End: {
      Statement end(endRun_);
      end.bind(1, change.at);
      end.bind(2, std::string(sessionEndName(change.end)));
      end.bind(3, change.run);
      return end.execute();
    }
  }
  return SQLITE_DONE;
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
  catchUpLocked();
  const std::int64_t now = nowMillis();
  if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return 0;
  auto rollback = [&] {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return SessionId{0};
  };
  const std::string name = start.name.empty() ? uniqueAutoName(now) : start.name;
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
  const std::int64_t runId = sqlite3_last_insert_rowid(db_);
  std::lock_guard queue(queueMutex_);
  currentRun_[session] = runId;
  return session;
}

std::vector<SessionInfo> SqliteSessionStore::querySessions(SessionFilter filter, const std::string& key,
                                                           int limit) {
  std::lock_guard db(dbMutex_);
  catchUpLocked();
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
  forEachRowWhile(session, [&](const ResultRow& row) {
    visit(row);
    return true;
  });
}

bool SqliteSessionStore::forEachRowWhile(SessionId session, const std::function<bool(const ResultRow&)>& visit) {
  std::lock_guard db(dbMutex_);
  catchUpLocked();
  Statement query(db_,
                  "SELECT sequence, number, type, province, city, source_url FROM rows "
                  "WHERE session_id = ? ORDER BY id");
  query.bind(1, session);
  ResultRow row;
  while (query.step()) {
    for (int column = 0; column < 6; ++column) {
      row[column] = query.isBlob(column) ? query.text(column) : fromUtf8(query.textView(column));
    }
    if (!visit(row)) return false;
  }
  return true;
}

bool SqliteSessionStore::forgetSession(SessionId session) {
  std::lock_guard db(dbMutex_);
  catchUpLocked();
  if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return false;
  bool done = true;
  for (const char* sql : {"DELETE FROM rows WHERE session_id = ?", "DELETE FROM runs WHERE session_id = ?",
                          "DELETE FROM sessions WHERE id = ?"}) {
    Statement remove(db_, sql);
    remove.bind(1, session);
    done = done && remove.run();
  }
  if (done && sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) {
    currentRun_.erase(session);
    return true;
  }
  sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  return false;
}

std::unordered_set<std::string> SqliteSessionStore::numbersOf(SessionId session) {
  std::lock_guard db(dbMutex_);
  catchUpLocked();
  Statement query(db_, "SELECT number FROM rows WHERE session_id = ?");
  query.bind(1, session);
  std::unordered_set<std::string> numbers;
  while (query.step()) numbers.insert(std::string(query.textView(0)));
  return numbers;
}

}  // namespace zorvek
