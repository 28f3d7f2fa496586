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
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "session/pending_spool.h"
#include "session/pg_connection.h"
#include "session/session_store.h"

namespace zorvek {

class PgSessionStore : public SessionStore {
 public:
  static constexpr std::chrono::milliseconds kDefaultCommitInterval{200};
  static constexpr std::chrono::milliseconds kDefaultReconnectInterval{1000};
  // An exchange the server does not answer within this time counts as a lost server.
  static constexpr std::chrono::milliseconds kExchangeTimeout{5000};
  // The longest a flush (and the close) waits on the server.
  static constexpr std::chrono::milliseconds kFlushBound{1000};
  // After a server stopped answering, a flush does not wait on a new connection for this long.
  static constexpr std::chrono::seconds kFrozenMemory{10};
  // At most this many changes wait for the writer; a caller with one more waits up to kFullWait.
  static constexpr std::size_t kQueueLimit = 50000;
  static constexpr std::chrono::milliseconds kFullWait{1000};
  // Changes neither the server nor the spool takes for this long are said (the trouble observer).
  static constexpr std::chrono::seconds kTroubleAfter{10};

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
  // In one exchange with the server, committed at once, shared with the
  // claims other pages make meanwhile; every number when it is out of reach.
  PageClaim claimNumbers(SessionId session, const std::vector<ResultRow>& rows) override;
  void settleClaim(std::uint64_t claim) override;
  // A change to a campaign's tasks, written as the rows are: after the changes
  // recorded before it, with the next write or (the server out of reach) through the spool.
  void handOn(SharedChange taskChange);

  void forEachRow(SessionId session, const std::function<void(const ResultRow&)>& visit) override;
  bool forgetSession(SessionId session) override;
  std::unordered_set<std::string> numbersOf(SessionId session) override;

  void setReachObserver(std::function<void(bool reachable)> observer) override { reachObserver_ = std::move(observer); }

  // False while the server is out of reach.
  bool connected() const { return connected_; }
  // One exchange with the server now (a new connection when the last was lost).
  bool reachable() override;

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
  void cutOffAfter(std::chrono::milliseconds bound);  // every exchange under way or to come ends by then
  bool frozenLately() const;
  bool catchUpLocked();
  bool writeLocked(const std::vector<SharedChange>& changes);
  std::size_t writeOrSiftLocked(const std::vector<SharedChange>& changes);
  void keptAllLocked();
  // One statement for changes that go together (one change, or several written at once).
  static PgConnection::Statement statementOf(std::span<const SharedChange* const> changes);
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
  std::optional<std::chrono::steady_clock::time_point> frozenAt_;  // the server last left an exchange unanswered
  std::atomic<PgConnection::Clock::rep> cutoff_{0};
  std::atomic<bool> connected_{false};
  std::function<void(bool)> reachObserver_;
  std::atomic<bool> spoolMayHold_;  // the spool may hold changes from here or an earlier process
  std::vector<SharedChange> held_;  // changes neither the server nor the spool took yet, oldest first
  std::optional<std::chrono::steady_clock::time_point> holdingSince_;
  std::atomic<bool> holding_{false};

  std::mutex queueMutex_;  // taken after dbMutex_, never before it
  std::condition_variable wake_;  // the writer: changes came, or the store stops
  std::condition_variable room_;  // callers waiting on a full queue
  std::vector<SharedChange> queue_;
  std::chrono::steady_clock::time_point oldestQueued_;  // when the oldest change in the queue came
  std::unordered_map<SessionId, std::int64_t> currentRun_;  // session -> its run in this process
  struct OpenClaim {
    SessionId session = 0;
    std::int64_t run = 0;
    std::unordered_map<std::string, std::string> offered;  // number claimed -> the sequence it was claimed with
    std::unordered_map<std::string, ResultRow> appended;   // numbers of the claim appended meanwhile
  };
  // Claims not yet settled, and which of them each claimed number is in (under queueMutex_).
  std::unordered_map<std::uint64_t, OpenClaim> openClaims_;
  std::unordered_map<std::string, std::uint64_t> claimOfNumber_;
  std::uint64_t lastClaim_ = 0;

  // One page's claim, waiting to go to the server with the others made meanwhile.
  struct ClaimRequest {
    SessionId session = 0;
    std::int64_t run = 0;
    const std::vector<ResultRow>* rows = nullptr;  // the page's, in page order
    std::unordered_set<std::string> mine;   // the numbers the server gave it
    bool done = false;     // the exchange is over
    bool claimed = false;  // the server answered
  };
  void claimTogether(ClaimRequest& request);
  void claimBatchLocked(const std::vector<ClaimRequest*>& batch);
  std::mutex claimMutex_;  // never held with dbMutex_
  std::condition_variable claimDone_;
  std::vector<ClaimRequest*> claimsWaiting_;
  bool claimLeader_ = false;  // some page's thread is in an exchange for the waiting claims
  bool stopping_ = false;
  std::thread writer_;
};

}  // namespace zorvek
