// The embedded session store: one SQLite file in WAL mode, written by a
// writer thread of its own that commits what was recorded at most one commit
// interval apart. Several processes may share the file: a number is stored
// once per session whoever finds it (a unique key on session and number).
//
// Texts are stored as UTF-8 (converted from code page 936 on the writer
// thread), so the file reads well with any SQLite tool.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "session/session_store.h"

namespace zorvek {

class SqliteSessionStore : public SessionStore {
 public:
  static constexpr std::chrono::milliseconds kDefaultCommitInterval{200};

  // Opens or creates the file; nullptr (with `error` set) when it cannot.
  static std::unique_ptr<SqliteSessionStore> open(const std::string& path, std::string* error = nullptr,
                                                  std::chrono::milliseconds commitInterval = kDefaultCommitInterval);
  ~SqliteSessionStore() override;  // writes what is queued, then closes

  SessionId beginSession(const SessionStart& start) override;
  void rowAppended(SessionId session, const ResultRow& row) override;
  void rowRemoved(SessionId session, const std::string& number) override;
  void endSession(SessionId session, SessionEnd end) override;
  void flush() override;

  void forEachRow(SessionId session, const std::function<void(const ResultRow&)>& visit) override;
  std::unordered_set<std::string> numbersOf(SessionId session) override;
  bool deleteSession(SessionId session) override;

 private:
  struct Pending {
    enum class Kind { Append, Remove, End } kind;
    SessionId session;
    ResultRow row;  // Append: the row; Remove: column 1 holds the number
    SessionEnd end;
    std::int64_t at;  // End: milliseconds since the epoch
  };

  SqliteSessionStore(sqlite3* db, std::chrono::milliseconds commitInterval);
  bool prepare();
  void enqueue(Pending pending);
  void writerLoop();
  void writeQueuedLocked();  // caller holds dbMutex_
  bool writeOne(const Pending& pending);
  std::vector<SessionInfo> querySessions(SessionFilter filter, const std::string& key, int limit) override;
  std::string uniqueAutoName(std::int64_t startedAt);

  sqlite3* db_;
  const std::chrono::milliseconds commitInterval_;

  std::mutex dbMutex_;  // the connection and everything below up to queueMutex_
  sqlite3_stmt* insertRow_ = nullptr;
  sqlite3_stmt* deleteRow_ = nullptr;
  sqlite3_stmt* endRun_ = nullptr;
  std::unordered_map<SessionId, std::int64_t> currentRun_;  // session -> its run in this process
  std::vector<Pending> spareBatch_;  // the buffer the queue gets back after a write

  std::mutex queueMutex_;  // taken after dbMutex_, never before it
  std::condition_variable wake_;
  std::vector<Pending> queue_;
  bool stopping_ = false;
  std::thread writer_;
};

}  // namespace zorvek
