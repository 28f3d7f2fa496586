// The shared session store: sessions in a PostgreSQL database that processes
// on several machines write at the same time. Rows are unique by session and
// number, and a number is claimed before it is kept, so each number of a
// session is kept (and printed) by one process only.
//
// When the server goes away the run goes on: numbers are kept without a
// claim, and every change waits in a local spool (the [session] file) until
// the server is back, when it is handed on; one that never comes back is
// handed on by the next store that reaches it. Texts are stored as UTF-8.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "session/pending_spool.h"
#include "session/pg_connection.h"
#include "session/session_store.h"

namespace zorvek {

class PgSessionStore : public SessionStore {
 public:
  static constexpr std::chrono::milliseconds kDefaultCommitInterval{200};
  static constexpr std::chrono::milliseconds kDefaultReconnectInterval{1000};

  // Connects and sets up the tables; `spoolFile` keeps what waits for the
  // server (empty: memory only). nullptr (with `error` set) when the server
  // cannot be reached or the spool cannot be opened.
  static std::unique_ptr<PgSessionStore> open(const std::string& url, const std::string& spoolFile,
                                              std::string* error = nullptr,
                                              std::chrono::milliseconds commitInterval = kDefaultCommitInterval,
                                              std::chrono::milliseconds reconnectInterval = kDefaultReconnectInterval);
  // Hands on what is queued, or spools it when the server is out of reach.
  ~PgSessionStore() override;

  SessionId beginSession(const SessionStart& start) override;
  void rowAppended(SessionId session, const ResultRow& row) override;
  void rowRemoved(SessionId session, const std::string& number) override;
  void endSession(SessionId session, SessionEnd end) override;
  // Returns when what is queued is on the server, or in the spool when the server is out of reach.
  void flush() override;
  bool arbitratesNumbers() const override { return true; }
  // In one exchange with the server; every number when it is out of reach.
  std::unordered_set<std::string> claimNumbers(SessionId session, const std::vector<ResultRow>& rows) override;

  void forEachRow(SessionId session, const std::function<void(const ResultRow&)>& visit) override;
  bool forgetSession(SessionId session) override;
  std::unordered_set<std::string> numbersOf(SessionId session) override;

  void setReachObserver(std::function<void(bool reachable)> observer) override { reachObserver_ = std::move(observer); }

  // False while the server is out of reach.
  bool connected() const { return connected_; }

 private:
  PgSessionStore(std::string url, std::unique_ptr<PendingSpool> spool, std::chrono::milliseconds commitInterval,
                 std::chrono::milliseconds reconnectInterval);
  void enqueue(SharedChange change);
  void writerLoop();
  // The steps below run with dbMutex_ held.
  void writeQueuedLocked(bool reconnectNow);
  bool reachServerLocked(bool now);
  bool connectLocked();  // a new connection; tells the observer when reachability changed
  void markLostLocked();
  bool catchUpLocked();
  bool writeLocked(const std::vector<SharedChange>& changes);
  static PgConnection::Statement statementOf(const SharedChange& change);
  template <typename Attempt>
  bool withReconnectLocked(Attempt attempt);
  SessionId addAutoNamedSessionLocked(std::int64_t now);
  SessionId addNamedSessionLocked(const std::string& utf8Name, std::int64_t now);
  std::vector<SessionInfo> querySessions(SessionFilter filter, const std::string& key, int limit) override;

  const std::string url_;
  const std::chrono::milliseconds commitInterval_, reconnectInterval_;

  std::mutex dbMutex_;  // the connection and the spool
  PgConnection connection_;
  std::unique_ptr<PendingSpool> spool_;
  std::chrono::steady_clock::time_point lastAttempt_{};
  std::atomic<bool> connected_{false};
  std::function<void(bool)> reachObserver_;
  std::atomic<bool> spoolMayHold_;  // the spool may hold changes from here or an earlier process

  std::mutex queueMutex_;  // taken after dbMutex_, never before it
  std::condition_variable wake_;
  std::vector<SharedChange> queue_;
  std::unordered_map<SessionId, std::int64_t> currentRun_;  // session -> its run in this process
  bool stopping_ = false;
  std::thread writer_;
};

}  // namespace zorvek
