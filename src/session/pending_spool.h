// What a shared session store could not hand its server yet: its changes in
// the order they were recorded, kept in a local SQLite file (a table beside
// the local sessions), so that neither a server that went away nor the exit
// of the process loses a row. The next store that reaches the same server
// hands them on.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "session/session_store.h"

namespace zorvek {

// One change to a shared session, or to the tasks of its campaign.
struct SharedChange {
  // TaskAdded, TaskDone, TaskFailed: a campaign's task (see work_queue.h), its texts in UTF-8.
  enum class Kind { Append = 0, Remove = 1, End = 2, TaskAdded = 3, TaskDone = 4, TaskFailed = 5 };
  Kind kind = Kind::Append;
  SessionId session = 0;
  std::int64_t run = 0;  // the run that made the change
  ResultRow row;         // Append: the row; Remove: column 1 holds the number
  SessionEnd end = SessionEnd::Interrupted;
  std::int64_t at = 0;  // End: milliseconds since the epoch

  bool ofTask() const { return kind >= Kind::TaskAdded; }
};

class PendingSpool {
 public:
  using Entry = std::pair<std::int64_t, SharedChange>;  // its place in the spool, the change

  // Changes for `server` in `file`; an empty file keeps them in memory only.
  // nullptr (with `error` set) when the file cannot be opened.
  static std::unique_ptr<PendingSpool> open(const std::string& file, const std::string& server,
                                            std::string* error = nullptr);
  ~PendingSpool();

  // On disk (when there is a file) when it returns; false when it could not
  // be written (`error` then says why), and nothing of `changes` was added.
  bool add(const std::vector<SharedChange>& changes);
  const std::string& error() const { return error_; }
  // The oldest changes, at most `limit`.
  std::vector<Entry> oldest(int limit);
  // Forgets every change up to and including the entry at `place`; false when the file could not be written.
  bool dropThrough(std::int64_t place);

 private:
  PendingSpool(sqlite3* db, std::string server) : db_(db), server_(std::move(server)) {}

  sqlite3* db_;  // nullptr: in memory
  const std::string server_;
  std::deque<Entry> memory_;
  std::int64_t nextPlace_ = 1;
  std::string error_;
};

}  // namespace zorvek
