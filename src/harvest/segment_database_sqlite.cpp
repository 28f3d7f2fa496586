// The built-in store: an SQLite file with table `list` (num INTEGER, lx, sf,
// cs TEXT in UTF-8). Opened read-only; the one query is prepared once with a
// bound integer, so no text from outside ever becomes part of the SQL.
#include <sqlite3.h>

#include <array>
#include <mutex>
#include <unordered_map>

#include "harvest/segment_database.h"
#include "text/conversions.h"
#include "text/texts.h"

namespace zorvek {

namespace {

// Seven ASCII digits as an integer, or -1 for anything else.
long long segmentValue(std::string_view segment) {
  if (!isSegment(segment)) return -1;
  long long value = 0;
  for (char c : segment) value = value * 10 + (c - '0');
  return value;
}

// A path as it appears in a message: file names are UTF-8 on this platform.
std::string fileForMessage(const std::string& path) {
  return isValidUtf8(path) ? utf8ToAnsi(path) : path;
}

class SqliteSegmentDatabase final : public SegmentDatabase {
 public:
  // SQLite keeps no password: the setting is ignored by this store.
  explicit SqliteSegmentDatabase(const DatabaseSettings& settings) : file_(settings.file) {}
  ~SqliteSegmentDatabase() override { close(); }

  void open() override {
    std::lock_guard lock(mutex_);
    closeLocked();
    sqlite3* db = nullptr;
    // READONLY never creates a missing file, so a missing store fails here.
    const int flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX;
    if (sqlite3_open_v2(file_.c_str(), &db, flags, nullptr) != SQLITE_OK) {
      sqlite3_close(db);
      return;
    }
    // Keeps the file lock from the first read until close instead of taking it
    // (with a look for a hot journal) around every lookup: five times fewer
    // cycles per lookup. On a read-only connection the lock held is a shared
    // one, so other readers are not kept out.
    sqlite3_exec(db, "PRAGMA locking_mode=EXCLUSIVE", nullptr, nullptr, nullptr);
    sqlite3_stmt* statement = nullptr;
    // Preparing reads the schema: a file that is not a database, or has no
    // table `list`, fails here and leaves the store closed.
    if (sqlite3_prepare_v2(db, "select * from list where num=?", -1, &statement, nullptr) !=
        SQLITE_OK) {
      sqlite3_finalize(statement);
      sqlite3_close(db);
      return;
    }
    columns_ = {-1, -1, -1};
    static constexpr std::array<const char*, 3> kNames = {"lx", "sf", "cs"};
    for (int i = 0; i < sqlite3_column_count(statement); ++i) {
      const std::string_view name = sqlite3_column_name(statement, i);
      for (std::size_t k = 0; k < kNames.size(); ++k) {
        if (columns_[k] < 0 && name == kNames[k]) columns_[k] = i;
      }
    }
    db_ = db;
    statement_ = statement;
  }

  std::optional<std::string> probe() override {
    sqlite3* db = nullptr;
    std::optional<std::string> reason;
    const int opened = sqlite3_open_v2(file_.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    if (opened != SQLITE_OK) {
      reason = reasonFor(opened, false, db ? sqlite3_errmsg(db) : "out of memory");
    } else {
      sqlite3_stmt* statement = nullptr;
      int rc = sqlite3_prepare_v2(db, "select num,lx,sf,cs from list limit 1", -1, &statement, nullptr);
      const bool prepared = rc == SQLITE_OK;
      if (prepared) rc = sqlite3_step(statement);
      if (rc != SQLITE_ROW && rc != SQLITE_DONE) reason = reasonFor(rc, !prepared, sqlite3_errmsg(db));
      sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    if (!reason) return std::nullopt;
    return fileForMessage(file_) + " (" + *reason + ")";
  }

  // A Chinese sentence for the user, then SQLite's own words. `query`: the
  // query on the list table could not be prepared (no such table or column).
  static std::string reasonFor(int code, bool query, const char* words) {
    const std::string* sentence = &texts::databaseError();
    switch (code & 0xff) {
      case SQLITE_CANTOPEN: sentence = &texts::databaseCannotOpen(); break;
      case SQLITE_NOTADB: sentence = &texts::databaseNotADatabase(); break;
      case SQLITE_CORRUPT: sentence = &texts::databaseDamaged(); break;
      case SQLITE_BUSY:
      case SQLITE_LOCKED: sentence = &texts::databaseLocked(); break;
      case SQLITE_PERM:
      case SQLITE_AUTH:
      case SQLITE_READONLY: sentence = &texts::databaseNoAccess(); break;
      case SQLITE_ERROR:
        if (query) sentence = &texts::databaseNoListTable();
        break;
    }
    return *sentence + ": " + words;
  }

  void close() override {
    std::lock_guard lock(mutex_);
    closeLocked();
  }

  bool isOpen() const override {
    std::lock_guard lock(mutex_);
    return db_ != nullptr;
  }

  SegmentInfo lookup(std::string_view segment) override {
    std::lock_guard lock(mutex_);
    SegmentInfo info;
    const long long value = segmentValue(segment);
    if (statement_ == nullptr || value < 0) return info;
    if (auto known = answered_.find(value); known != answered_.end()) return known->second;
    sqlite3_bind_int64(statement_, 1, value);
    const int step = sqlite3_step(statement_);
    if (step == SQLITE_ROW) {
      info.type = field(columns_[0]);
      info.province = field(columns_[1]);
      info.city = field(columns_[2]);
    }
    // Ends the result set at once, so nothing stays open between lookups.
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
    // Only a real answer (a row, or none) is kept; a failed read asks again.
    if (step == SQLITE_ROW || step == SQLITE_DONE) {
      if (answered_.size() >= kAnswersKept) answered_.clear();
      answered_.emplace(value, info);
    }
    return info;
  }

 private:
  // A column's text in code page 936; NULL, a missing column or a failure give "".
  std::string field(int column) const {
    if (column < 0) return {};
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    if (text == nullptr) return {};
    const int size = sqlite3_column_bytes(statement_, column);
    return utf8ToAnsi(std::string_view(text, static_cast<std::size_t>(size)));
  }

  void closeLocked() {
    answered_.clear();
    sqlite3_finalize(statement_);
    statement_ = nullptr;
    sqlite3_close(db_);
    db_ = nullptr;
  }

  const std::string file_;
  mutable std::mutex mutex_;  // callers serialise already; this keeps misuse harmless
  sqlite3* db_ = nullptr;
  sqlite3_stmt* statement_ = nullptr;
  std::array<int, 3> columns_{-1, -1, -1};  // positions of lx, sf, cs in the result
  // Answers given since open, by segment: the numbers of a run share few
  // segments, and a read and its conversion cost far more than a probe. The
  // shared lock held from the first read to close (see open) keeps writers
  // out of a file in rollback-journal mode (the store as made is not in WAL
  // mode), so an answer cannot go stale while the store is open; a store
  // replaced between runs is read afresh after the next open.
  static constexpr std::size_t kAnswersKept = 1 << 16;
  std::unordered_map<long long, SegmentInfo> answered_;
};

}  // namespace

std::unique_ptr<SegmentDatabase> makeSqliteSegmentDatabase(const DatabaseSettings& settings) {
  return std::make_unique<SqliteSegmentDatabase>(settings);
}

}  // namespace zorvek
