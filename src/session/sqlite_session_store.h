// The embedded session store: one SQLite file in WAL mode, written by a
// writer thread of its own that commits what was recorded at most one commit
// interval apart. Several processes may share the file: a number is stored
// once per session whoever finds it (a unique key on session and number).
//
// Texts are stored as UTF-8 (converted from code page 936 on the writer
// thread), so the file reads well with any SQLite tool.
//
// A commit that fails (the file locked by another process past the busy
// time-out, a full disk, an I/O error) keeps its batch, which the writer tries
// again; rows that still cannot be stored after `patience`, or a full disk,
// are told to the trouble observer.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "session/recorded_changes.h"
#include "session/session_store.h"

namespace zorvek {

class SqliteSessionStore : public SessionStore {
 public:
  // The oldest recorded change is on disk this long after it was recorded
  // (unless the disk or another process holds it up).
  static constexpr std::chrono::milliseconds kDefaultCommitInterval{200};
  // How long a write waits for another process's lock, and how long rows may
  // stay unstored before the trouble is told.
  static constexpr std::chrono::milliseconds kDefaultPatience{10000};

  // Opens or creates the file; nullptr (with `error` set) when it cannot. An
  // existing file is only read, so another process's lock does not stop it.
  static std::unique_ptr<SqliteSessionStore> open(const std::string& path, std::string* error = nullptr,
                                                  std::chrono::milliseconds commitInterval = kDefaultCommitInterval,
                                                  std::chrono::milliseconds patience = kDefaultPatience);
  ~SqliteSessionStore() override;  // writes what is queued (within the patience), then closes

  SessionId beginSession(const SessionStart& start) override;
  void rowAppended(SessionId session, const ResultRow& row) override;
  void rowRemoved(SessionId session, const std::string& number) override;
  void endSession(SessionId session, SessionEnd end) override;
  // Returns once what is queued is on disk, or once the store has given up
  // waiting for it (the trouble told); what is not written stays queued.
  void flush() override;

  void forEachRow(SessionId session, const std::function<void(const ResultRow&)>& visit) override;
  bool forEachRowWhile(SessionId session, const std::function<bool(const ResultRow&)>& visit) override;
  std::unordered_set<std::string> numbersOf(SessionId session) override;
  bool forgetSession(SessionId session) override;

 private:
  using Clock = std::chrono::steady_clock;

  SqliteSessionStore(sqlite3* db, std::chrono::milliseconds commitInterval, std::chrono::milliseconds patience);
  bool prepare();
  // Adds a change with `add` under the queue's lock. A full queue makes the
  // caller wait briefly for the writer to take it; nothing is ever dropped.
  template <typename Add>
  void record(Add&& add);
  bool queueFullLocked() const;
  void writerLoop();
  // Commits the batch kept from a failed attempt and what is queued now;
  // false when they stay unwritten. Caller holds dbMutex_.
  bool writeQueuedLocked();
  int commitBatch();  // an SQLite result code
  // Before a read or a new run: what is queued goes first (as far as it can),
  // then statements wait the whole patience for locks again.
  void catchUpLocked();
  bool gaveUpLocked() const;  // the unwritten rows have had their patience
  int writeOne(const RecordedChanges::Change& change);
  // The connection waits for other processes' locks until this point.
  void waitForLocksUntil(Clock::time_point deadline) { lockDeadline_.store(deadline.time_since_epoch().count()); }
  static int onBusy(void* self, int attempts);
  std::vector<SessionInfo> querySessions(SessionFilter filter, const std::string& key, int limit) override;
  std::string uniqueAutoName(std::int64_t startedAt);

  sqlite3* db_;
  const std::chrono::milliseconds commitInterval_;
  const std::chrono::milliseconds patience_;
  std::atomic<Clock::rep> lockDeadline_{0};

  std::mutex dbMutex_;  // the connection and everything below up to queueMutex_
  sqlite3_stmt* insertRow_ = nullptr;
  sqlite3_stmt* deleteRow_ = nullptr;
  sqlite3_stmt* endRun_ = nullptr;
  RecordedChanges unwritten_;  // taken from the queue, not committed yet
  std::optional<Clock::time_point> failingSince_;  // the first failed attempt at unwritten_
  int lastFailure_ = SQLITE_OK;
  std::size_t lastCommitted_ = 0;  // changes in the last commit

  std::mutex queueMutex_;  // taken after dbMutex_, never before it
  std::condition_variable wake_;  // the writer: rows queued, the queue full, or stopping
  std::condition_variable room_;  // recording callers: the writer took the queue
  RecordedChanges queue_;
  Clock::time_point oldestQueued_{};  // when the oldest change in the queue was recorded
  std::size_t queueBound_ = 4096;  // changes; see queueFullLocked
  bool overflowing_ = false;  // the queue outgrew its bound; callers stop waiting until it is taken
  std::unordered_map<SessionId, std::int64_t> currentRun_;  // session -> its run in this process
  bool stopping_ = false;
  std::thread writer_;
};

}  // namespace zorvek
