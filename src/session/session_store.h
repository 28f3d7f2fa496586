// Where runs record their rows, so that no exit, crash or kill loses them.
//
// A session is a named collection of rows, unique by number; each run adds to
// one session (a session of its own unless the user names one). Rows are
// recorded as they are appended and removed; the store writes them behind the
// caller, so recording never waits on the disk. Reads see every change that
// was recorded before them.
//
// Texts crossing this interface are code page 936, like the rest of the core,
// but session names: they are UTF-8, stored as given, so that names in any
// script stay apart. Each backend stores texts in its own encoding.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "harvest/number_claims.h"
#include "harvest/result_list.h"

namespace zorvek {

using SessionId = std::int64_t;

enum class SessionMode { Keywords, Navigation };
// How the latest run of a session ended. Interrupted: the run never told the
// store (the process was killed, crashed, or closed during the run).
enum class SessionEnd { Completed, Stopped, Interrupted };

struct SessionStart {
  std::string name;  // UTF-8, as given; empty: a new session named by its start time
  SessionMode mode = SessionMode::Keywords;
  std::string inputs;     // the keyword text, or the list-page URL template
  std::string pageRange;  // result pages per keyword, or "start-end step"
};

struct SessionInfo {
  SessionId id = 0;
  std::string name;  // UTF-8
  std::int64_t startedAt = 0;  // first run, milliseconds since the Unix epoch
  std::int64_t endedAt = 0;    // latest run; 0 while it has not ended
  SessionMode mode = SessionMode::Keywords;  // of the latest run
  std::string inputs, pageRange;             // of the latest run
  std::int64_t rows = 0;
  SessionEnd end = SessionEnd::Interrupted;  // of the latest run
};

class SessionStore {
 public:
  virtual ~SessionStore() = default;

  // Starts a run in the named session (made when new) and gives its id; 0 when the store failed.
  virtual SessionId beginSession(const SessionStart& start) = 0;
  // Queued; written within the store's commit interval. Never blocks on the disk.
  virtual void rowAppended(SessionId session, const ResultRow& row) = 0;
  virtual void rowRemoved(SessionId session, const std::string& number) = 0;
  virtual void endSession(SessionId session, SessionEnd end) = 0;
  // Writes what is queued now; returns when it is on disk.
  virtual void flush() = 0;

  // Whether the store can keep rows now; a store on a server asks it (within its exchange time-out).
  virtual bool reachable() { return true; }

  // A store on a server tells `observer` (from any thread) when it loses its
  // server (false) and when it reaches it again (true). Set before any run.
  virtual void setReachObserver(std::function<void(bool reachable)> /*observer*/) {}

  // Rows the store was given but cannot keep (a commit that keeps failing, a
  // full disk, a spool that cannot be written) are told once, from any
  // thread, to `observer` with the reason (code page 936); `troubled()` stays
  // true from then on, so a front end can end with a status of its own. Set
  // before any run.
  void setTroubleObserver(std::function<void(const std::string& reason)> observer) {
    troubleObserver_ = std::move(observer);
  }
  bool troubled() const { return troubled_.load(); }

  // How often recording waited for the writer because its queue was full
  // (the queue is bounded; nothing is dropped): a figure for benchmarks.
  std::uint64_t fullQueueWaits() const { return fullQueueWaits_.load(std::memory_order_relaxed); }

  // A store that other processes write to at the same time arbitrates new
  // numbers: the first process to claim one keeps it (see NumberClaims).
  virtual bool arbitratesNumbers() const { return false; }
  // One page's new numbers (`rows`, each with the sequence it gets when the
  // page keeps them all); gives the numbers among them that this process may
  // keep. The claim stays open until `settleClaim`: the claimed numbers
  // appended meanwhile become the session's, the others are released.
  virtual PageClaim claimNumbers(SessionId session, const std::vector<ResultRow>& rows);
  virtual void settleClaim(std::uint64_t /*claim*/) {}

  // Newest first.
  std::vector<SessionInfo> listSessions() { return querySessions(SessionFilter::All, {}, 0); }
  std::optional<SessionInfo> latestSession();
  // By name (UTF-8), whatever it looks like: a name of digits is a name too.
  std::optional<SessionInfo> findSession(const std::string& name);
  std::optional<SessionInfo> sessionWithId(SessionId id);
  // The rows in the order they were appended; column 0 holds the sequence text they had then.
  virtual void forEachRow(SessionId session, const std::function<void(const ResultRow&)>& visit) = 0;
  // The same until `visit` gives false; false then. A store that cannot stop
  // its read early reads on without visiting.
  virtual bool forEachRowWhile(SessionId session, const std::function<bool(const ResultRow&)>& visit);
  virtual std::unordered_set<std::string> numbersOf(SessionId session) = 0;

  // Deletes the session with its runs and rows; false when it cannot (the reason is not kept).
  virtual bool forgetSession(SessionId session) = 0;
  // Deletes the sessions whose latest run ended before `cutoffMillis` (since
  // the epoch); a session whose latest run never ended is kept. Gives how many went.
  int forgetSessionsEndedBefore(std::int64_t cutoffMillis);

 protected:
  // The first call tells the trouble observer; later calls only keep `troubled()` true.
  void reportTrouble(const std::string& reason) {
    if (!troubled_.exchange(true) && troubleObserver_) troubleObserver_(reason);
  }

  void noteFullQueueWait() { fullQueueWaits_.fetch_add(1, std::memory_order_relaxed); }

  enum class SessionFilter { All, ByName, ById };
  // The sessions `filter` keeps for `key` (a UTF-8 name, or an id in digits),
  // newest first by their latest run; at most `limit` of them (0: all).
  virtual std::vector<SessionInfo> querySessions(SessionFilter filter, const std::string& key, int limit) = 0;

 private:
  std::function<void(const std::string&)> troubleObserver_;
  std::atomic<bool> troubled_{false};
  std::atomic<std::uint64_t> fullQueueWaits_{0};
};

// The number column of the rows.
std::unordered_set<std::string> numbersOfRows(const std::vector<ResultRow>& rows);

const char* sessionModeName(SessionMode mode);  // "keywords", "navigation"
const char* sessionEndName(SessionEnd end);     // "completed", "stopped", "interrupted"
// Local time "YYYY-MM-DD HH:MM:SS" of milliseconds since the epoch; also the name of an unnamed session.
std::string sessionTimeText(std::int64_t millis);

}  // namespace zorvek
