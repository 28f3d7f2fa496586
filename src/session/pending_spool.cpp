/*
 * Keeps changes in the order they were added until they are dropped, in SQLite rows or, when db_
 * is null, in a deque. Each entry from oldest carries its place, and dropThrough takes such a
 * place to forget everything up to it. Places grow in both forms, so a change added between the
 * two calls lies beyond the place read and stays. Servers may share one table; reading and
 * dropping touch only the rows of server_.
 */
#include "session/pending_spool.h"

#include "session/sqlite_statement.h"

namespace zorvek {
namespace {

// Texts stay code page 936 here: the spool is read back only by this program.
// An id is never given twice (AUTOINCREMENT), so a hand-on that forgets the
// changes it read never forgets one another process added meanwhile.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS shared_changes (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  server TEXT NOT NULL,
  kind INTEGER NOT NULL,
  session_id INTEGER NOT NULL,
  run_id INTEGER NOT NULL,
  sequence BLOB, number BLOB, type BLOB, province BLOB, city BLOB, source_url BLOB,
  ending INTEGER NOT NULL,
  at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS shared_changes_by_server ON shared_changes(server, id);
)sql";

// The table of earlier versions, whose ids could be given again: its changes move over, in their order.
constexpr const char* kMoveEarlier = R"sql(
BEGIN IMMEDIATE;
INSERT INTO shared_changes (server, kind, session_id, run_id, sequence, number, type, province, city, source_url,
                            ending, at)
  SELECT server, kind, session_id, run_id, sequence, number, type, province, city, source_url, ending, at
    FROM shared_pending ORDER BY id;
DROP TABLE shared_pending;
COMMIT;
)sql";

// A spool held by another process is waited for this long; the store tries again later.
constexpr int kBusyMillis = 1000;

bool hasTable(sqlite3* db, const char* name) {
  Statement query(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
  query.bind(1, std::string(name));
  return query.step();
}

}  // namespace

std::unique_ptr<PendingSpool> PendingSpool::open(const std::string& file, const std::string& server,
                                                 std::string* error) {
  if (file.empty()) return std::unique_ptr<PendingSpool>(new PendingSpool(nullptr, server));
  sqlite3* db = nullptr;
  // The steps run in this order and stop at the first failure. The busy time-out comes before the
  // statements that may meet another process's lock, and the schema before the move, which inserts
  // into the new table.
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK ||
      sqlite3_busy_timeout(db, kBusyMillis) != SQLITE_OK ||
      sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr) !=
          SQLITE_OK ||
      sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK ||
      (hasTable(db, "shared_pending") && sqlite3_exec(db, kMoveEarlier, nullptr, nullptr, nullptr) != SQLITE_OK)) {
    // The message belongs to the handle, so it is copied before the close. Closing also rolls back
    // a move that failed halfway, which leaves the earlier table with its changes.
    if (error) *error = file + ": " + (db ? sqlite3_errmsg(db) : "out of memory");
    sqlite3_close(db);
    return nullptr;
  }
  return std::unique_ptr<PendingSpool>(new PendingSpool(db, server));
}

PendingSpool::~PendingSpool() { sqlite3_close(db_); }

bool PendingSpool::add(const std::vector<SharedChange>& changes) {
  if (changes.empty()) return true;
  if (db_ == nullptr) {
    for (const SharedChange& change : changes) memory_.emplace_back(nextPlace_++, change);
    return true;
  }
  // Takes the write lock at once, so a spool held by another process is met here, before any row
  // is inserted.
  if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
    error_ = sqlite3_errmsg(db_);
    return false;
  }
  bool written = true;
  for (const SharedChange& change : changes) {
    Statement insert(db_,
                     "INSERT INTO shared_changes (server, kind, session_id, run_id, sequence, number, type, "
                     "province, city, source_url, ending, at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    insert.bind(1, server_);
    // Kind and ending are stored as numbers and cast back in oldest, so the enumerators' values
    // must not change while a file may hold them.
    insert.bind(2, static_cast<std::int64_t>(change.kind));
    insert.bind(3, change.session);
    insert.bind(4, change.run);
    // The six texts fill parameters 5 to 10, which puts the ending at 11 and the time at 12.
    for (int column = 0; column < 6; ++column) insert.bind(5 + column, change.row[column]);
    insert.bind(11, static_cast<std::int64_t>(change.end));
    insert.bind(12, change.at);
    // One failed insert keeps this false whatever the later ones give, and the whole batch is then
    // rolled back.
    written = insert.run() && written;
  }
  if (!written || sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    // Read before the ROLLBACK, whose own outcome would replace the message.
    error_ = sqlite3_errmsg(db_);
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
  }
  return true;
}

std::vector<PendingSpool::Entry> PendingSpool::oldest(int limit) {
  std::vector<Entry> entries;
  if (db_ == nullptr) {
    for (auto it = memory_.begin(); it != memory_.end() && static_cast<int>(entries.size()) < limit; ++it) {
      entries.push_back(*it);
    }
    return entries;
  }
  Statement query(db_,
                  "SELECT id, kind, session_id, run_id, sequence, number, type, province, city, source_url, "
                  "ending, at FROM shared_changes WHERE server = ? ORDER BY id LIMIT ?");
  query.bind(1, server_);
  query.bind(2, static_cast<std::int64_t>(limit));
  while (query.step()) {
    SharedChange change;
    change.kind = static_cast<SharedChange::Kind>(query.int64(1));
    change.session = query.int64(2);
    change.run = query.int64(3);
    // Result columns count from 0, unlike parameters: the texts are 4 to 9, the ending 10.
    for (int column = 0; column < 6; ++column) change.row[column] = std::string(query.textView(4 + column));
    change.end = static_cast<SessionEnd>(query.int64(10));
    change.at = query.int64(11);
    entries.emplace_back(query.int64(0), std::move(change));
  }
  return entries;
}

// The place itself need not exist: with entries at 3, 4 and 7, a place of 5 drops 3 and 4 and
// leaves 7. Gaps are normal in the file, since all servers draw their ids from one sequence.
bool PendingSpool::dropThrough(std::int64_t place) {
  if (db_ == nullptr) {
    while (!memory_.empty() && memory_.front().first <= place) memory_.pop_front();
    return true;
  }
  Statement remove(db_, "DELETE FROM shared_changes WHERE server = ? AND id <= ?");
  remove.bind(1, server_);
  remove.bind(2, place);
  return remove.run();
}

}  // namespace zorvek
