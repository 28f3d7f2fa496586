// A campaign's work in the shared PostgreSQL database: its definition, and
// its pages as tasks unique by (session, URL) that the processes working on
// it lease a few at a time (FOR UPDATE SKIP LOCKED, committed at once). A
// lease runs out unless renewed, so the tasks of a process that died return
// to the queue. Texts are stored as UTF-8.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "crawl/task_queue.h"
#include "session/pending_spool.h"
#include "session/pg_connection.h"

namespace zorvek {

class PgSessionStore;

// How far a campaign has come.
struct CampaignProgress {
  std::int64_t done = 0, failed = 0, left = 0;
  std::int64_t workers = 0;  // seen in the last minute
};

struct FailedTask {
  std::string url;     // UTF-8
  std::string reason;  // UTF-8
  int attempts = 0;
};

enum class CampaignJoin {
  Started,     // this process made the campaign and published its first tasks
  Joined,      // the campaign exists with the same definition
  Refused,     // the campaign exists with another definition
  NotFound,    // (join) no campaign under that name
  Unreachable  // the server cannot be reached
};

class WorkQueue : public TaskQueue {
 public:
  static constexpr std::chrono::milliseconds kDefaultLease{60000};
  // Tasks taken at once: kFirstBatch before the campaign's totals are known,
  // then one for every kTasksPerTaken left, between 1 and kMostBatch. Many
  // at a time while much is left saves exchanges; few near the end spread
  // the last pages over every process.
  static constexpr int kFirstBatch = 5, kMostBatch = 20, kTasksPerTaken = 50;

  // Connects (making the tables when missing); nullptr with `error` set when the server cannot be reached.
  // `session` is the UTF-8 name of the session the campaign works in; `worker` names this process.
  static std::unique_ptr<WorkQueue> open(const std::string& url, const std::string& session, std::string worker,
                                         std::chrono::milliseconds lease, std::string* error);
  // Releases this process's leases and stops renewing them.
  ~WorkQueue() override;

  // Starts the campaign with `definition` and its first tasks, or joins it
  // when it exists with the same definition. `existing` gets the stored one.
  CampaignJoin start(const std::string& definition, const std::vector<std::string>& urls, TaskKind kind,
                     std::string* existing);
  // The stored definition, to join with.
  CampaignJoin definition(std::string* stored);

  // Renewing this process's leases, and reading whether the campaign was stopped, every third of the lease.
  void startRenewing();
  // A page's done or failed mark, and links found while the server is away,
  // go with `store`'s writes, after the page's rows (its claim committed them
  // already): batched with the marks of other pages, and spooled with the rows.
  void commitDoneWith(PgSessionStore* store) { store_ = store; }

  // TaskQueue
  std::vector<QueuedTask> take() override;
  bool workLeft() override;
  bool awaitHeldTask(std::chrono::milliseconds limit) override;
  bool stopped() const override { return stopped_; }
  void publish(const std::vector<std::string>& urls, TaskKind kind) override;
  void pageDone(const QueuedTask& task) override;
  void pageFailed(const QueuedTask& task, const std::string& reason) override;
  void releaseAll() override;
  std::optional<CampaignTotals> freshTotals() override;

  // Told once when the walk finds the server out of reach (it finishes the
  // pages it holds and waits for the server before it takes more), and once
  // when it is back. On the walk's threads; before the walk starts.
  void setReachObserver(std::function<void(bool reachable)> observer) { reachObserver_ = std::move(observer); }

  // Commands on any campaign of the server, without a worker.
  static bool stop(const std::string& url, const std::string& session, std::string* error);
  // Progress by session name (UTF-8); sessions without a campaign are missing.
  static std::optional<std::vector<std::pair<std::string, CampaignProgress>>> progress(const std::string& url,
                                                                                      std::string* error);
  static std::optional<std::vector<FailedTask>> failed(const std::string& url, const std::string& session,
                                                       std::string* error);

 private:
  WorkQueue(std::string url, std::string session, std::string worker, std::chrono::milliseconds lease);
  // A lost connection is made again, at most once per kReconnectInterval; false while the server is away.
  bool reachLocked();
  bool renewLocked();
  void releaseLeases();
  void noteReachLocked(bool reachable);
  void letGo(std::int64_t task);  // no longer renewed
  void markPage(SharedChange mark);
  void renewLoop();
  PgResult execLocked(const char* sql, const std::vector<std::string>& params);
  bool pipelinedLocked(const std::vector<PgConnection::Statement>& statements);
  PgConnection::Statement addTasks(const std::vector<std::string>& urls, TaskKind kind) const;

  static constexpr std::chrono::milliseconds kReconnectInterval{1000};

  const std::string url_, session_, worker_;
  const std::chrono::milliseconds lease_;
  const std::string leaseMillis_;
  std::mutex mutex_;  // the connection
  PgConnection connection_;
  std::chrono::steady_clock::time_point lastAttempt_{};
  bool away_ = false;  // the walk found the server out of reach
  std::chrono::steady_clock::time_point totalsRead_{};
  std::mutex heldMutex_;
  std::set<std::int64_t> held_;  // tasks taken and not yet done, failed or released
  std::condition_variable heldEnded_;
  std::uint64_t heldEndings_ = 0;  // tasks let go so far (under heldMutex_)
  std::mutex totalsMutex_;
  std::optional<CampaignTotals> totals_;  // read and not yet shown
  int batch_ = kFirstBatch;  // under mutex_
  std::function<void(bool)> reachObserver_;
  PgSessionStore* store_ = nullptr;
  std::atomic<bool> stopped_{false};

  std::mutex renewMutex_;
  std::condition_variable renewWake_;
  bool ending_ = false;
  std::thread renewer_;
};

// Whether `next`, a task's change that the store handed on or spooled, is
// written by the same statement as `first`, which comes just before it: both
// new tasks of one campaign, or both done (or both failed) marks of one worker.
bool taskChangesGoTogether(const SharedChange& first, const SharedChange& next);
// The statement of such task changes, one or more that go together.
PgConnection::Statement taskStatementOf(std::span<const SharedChange* const> changes);

// This process's name among the workers: host and process id.
std::string workerName();

}  // namespace zorvek
