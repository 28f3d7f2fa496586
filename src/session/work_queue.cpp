#include "session/work_queue.h"

#include <algorithm>
#include <array>
#include <utility>
#include <unistd.h>

#include "session/pg_session_store.h"
#include "session/stored_text.h"

namespace zorvek {
namespace {

using stored::fromUtf8;
using stored::toUtf8;

constexpr std::chrono::milliseconds kExchangeTimeout{5000};

// Several processes may set up the tables at once: an advisory lock lets one at a time in.
constexpr const char* kSchema = R"sql(
BEGIN;
SELECT pg_advisory_xact_lock(2026121602);
CREATE TABLE IF NOT EXISTS zorvek_campaigns (
  session_name TEXT PRIMARY KEY,
  definition TEXT NOT NULL,
  stopped BOOLEAN NOT NULL DEFAULT false,
  created_at TIMESTAMPTZ NOT NULL DEFAULT clock_timestamp()
);
CREATE TABLE IF NOT EXISTS zorvek_tasks (
  id BIGSERIAL PRIMARY KEY,
  session_name TEXT NOT NULL,
  url TEXT NOT NULL,
  kind TEXT NOT NULL,
  state TEXT NOT NULL DEFAULT 'queued',
  worker TEXT,
  lease_until TIMESTAMPTZ,
  attempts INT NOT NULL DEFAULT 0,
  reason TEXT,
  UNIQUE (session_name, url)
);
CREATE INDEX IF NOT EXISTS zorvek_tasks_open ON zorvek_tasks(session_name, id) WHERE state IN ('queued', 'leased');
CREATE TABLE IF NOT EXISTS zorvek_workers (
  session_name TEXT NOT NULL,
  worker TEXT NOT NULL,
  seen_at TIMESTAMPTZ NOT NULL,
  PRIMARY KEY (session_name, worker)
);
COMMIT;
)sql";

// True once kSchema has run (it runs whole or not at all).
constexpr const char* kSchemaDone =
    "SELECT to_regclass('zorvek_campaigns') IS NOT NULL AND to_regclass('zorvek_tasks_open') IS NOT NULL "
    "AND to_regclass('zorvek_workers') IS NOT NULL";

// The oldest free tasks: never leased, or leased by a process whose lease ran out.
constexpr const char* kTake = R"sql(
UPDATE zorvek_tasks SET state = 'leased', worker = $2, attempts = attempts + 1,
       lease_until = clock_timestamp() + $3::bigint * interval '1 millisecond'
WHERE id IN (SELECT id FROM zorvek_tasks
             WHERE session_name = $1 AND (state = 'queued' OR (state = 'leased' AND lease_until < clock_timestamp()))
             ORDER BY id LIMIT $4 FOR UPDATE SKIP LOCKED)
RETURNING id, url, kind)sql";
// Kept prepared on the queue's connection: planning it anew added about 40% to what it cost the server.
constexpr const char* kTakeName = "zorvek_take";
// Read with a take, at most once every kTotalsInterval.
constexpr const char* kTotals =
    "SELECT count(*) FILTER (WHERE state = 'done'), count(*) FILTER (WHERE state = 'failed'), "
    "count(*) FILTER (WHERE state IN ('queued', 'leased')) FROM zorvek_tasks WHERE session_name = $1";
constexpr std::chrono::milliseconds kTotalsInterval{1000};
constexpr const char* kWorkLeft =
    "SELECT EXISTS (SELECT 1 FROM zorvek_tasks WHERE session_name = $1 AND state IN ('queued', 'leased')), "
    "EXISTS (SELECT 1 FROM zorvek_campaigns WHERE session_name = $1 AND stopped)";
// New tasks of one campaign, their URLs and kinds as arrays: added in the
// order given, which is the order they are taken in (and the order they lock in).
constexpr const char* kAddTasks = R"sql(
INSERT INTO zorvek_tasks (session_name, url, kind)
SELECT $1, url, kind FROM unnest($2::text[], $3::text[]) WITH ORDINALITY AS added(url, kind, place)
 ORDER BY place
ON CONFLICT (session_name, url) DO NOTHING)sql";
// Marks of one worker's tasks, by an array of ids (and of reasons): a task
// whose lease went to another process meanwhile is left to it.
constexpr const char* kDone =
    "UPDATE zorvek_tasks SET state = 'done', lease_until = NULL "
    "WHERE id = ANY($1::bigint[]) AND worker = $2 AND state = 'leased'";
constexpr const char* kFailed = R"sql(
UPDATE zorvek_tasks AS task SET state = 'failed', lease_until = NULL, reason = failed.reason
  FROM unnest($1::bigint[], $3::text[]) AS failed(id, reason)
 WHERE task.id = failed.id AND task.worker = $2 AND task.state = 'leased')sql";
constexpr const char* kRelease =
    "UPDATE zorvek_tasks SET state = 'queued', worker = NULL, lease_until = NULL "
    "WHERE session_name = $1 AND worker = $2 AND state = 'leased'";
// Only the tasks this process knows it holds: a take whose answer was lost
// (the server went away, or answered too late) leases tasks that nobody here
// works on, and those must run out.
constexpr const char* kRenew =
    "UPDATE zorvek_tasks SET lease_until = clock_timestamp() + $3::bigint * interval '1 millisecond' "
    "WHERE session_name = $1 AND worker = $2 AND state = 'leased' AND id = ANY($4::bigint[])";
constexpr const char* kSeen =
    "INSERT INTO zorvek_workers (session_name, worker, seen_at) VALUES ($1, $2, clock_timestamp()) "
    "ON CONFLICT (session_name, worker) DO UPDATE SET seen_at = EXCLUDED.seen_at";
constexpr const char* kStopped = "SELECT stopped FROM zorvek_campaigns WHERE session_name = $1";
constexpr const char* kNewCampaign =
    "INSERT INTO zorvek_campaigns (session_name, definition) VALUES ($1, $2) "
    "ON CONFLICT (session_name) DO NOTHING RETURNING 1";
constexpr const char* kDefinition = "SELECT definition, stopped FROM zorvek_campaigns WHERE session_name = $1";

const char* kindName(TaskKind kind) {
  return kind == TaskKind::ListPage ? "list" : kind == TaskKind::ResultPage ? "results" : "page";
}

TaskKind kindNamed(std::string_view name) {
  return name == "list" ? TaskKind::ListPage : name == "results" ? TaskKind::ResultPage : TaskKind::Page;
}

// A task's change as the session store writes or spools it: the campaign's
// name in column 0, the task in column 1, the worker in 2, a failure's reason
// in 3, a new task's kind and URL in 4 and 5; texts in UTF-8.
SharedChange taskChange(SharedChange::Kind kind, const std::string& session, std::string task,
                        const std::string& worker) {
  SharedChange change;
  change.kind = kind;
  change.row[0] = session;
  change.row[1] = std::move(task);
  change.row[2] = worker;
  return change;
}

bool connectTo(PgConnection& connection, const std::string& url, std::string* error) {
  connection.setTimeouts(kExchangeTimeout);
  connection.setUp(kSchema, kSchemaDone);
  return connection.connect(url, error);
}

}  // namespace

bool taskChangesGoTogether(const SharedChange& first, const SharedChange& next) {
  if (first.kind != next.kind) return false;
  // A new task's campaign; a mark's worker.
  return first.kind == SharedChange::Kind::TaskAdded ? first.row[0] == next.row[0] : first.row[2] == next.row[2];
}

PgConnection::Statement taskStatementOf(std::span<const SharedChange* const> changes) {
  const SharedChange& first = *changes.front();
  std::array<TextArray, 2> columns;
  for (const SharedChange* change : changes) {
    const ResultRow& row = change->row;
    if (first.kind == SharedChange::Kind::TaskAdded) {
      columns[0].add(row[5]);
      columns[1].add(row[4]);
    } else {
      columns[0].add(row[1]);
      if (first.kind == SharedChange::Kind::TaskFailed) columns[1].add(row[3]);
    }
  }
  switch (first.kind) {
    case SharedChange::Kind::TaskAdded:
      return {kAddTasks, {first.row[0], std::move(columns[0]).literal(), std::move(columns[1]).literal()}};
    case SharedChange::Kind::TaskFailed:
      return {kFailed, {std::move(columns[0]).literal(), first.row[2], std::move(columns[1]).literal()}};
    default:
      return {kDone, {std::move(columns[0]).literal(), first.row[2]}};
  }
}

std::string workerName() {
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  return std::string(host) + ":" + std::to_string(getpid());
}

WorkQueue::WorkQueue(std::string url, std::string session, std::string worker, std::chrono::milliseconds lease)
    : url_(std::move(url)),
      session_(std::move(session)),
      worker_(std::move(worker)),
      lease_(lease),
      leaseMillis_(std::to_string(lease.count())) {}

std::unique_ptr<WorkQueue> WorkQueue::open(const std::string& url, const std::string& session, std::string worker,
                                           std::chrono::milliseconds lease, std::string* error) {
  std::unique_ptr<WorkQueue> queue(new WorkQueue(url, session, std::move(worker), lease));
  queue->connection_.keepPrepared(kTakeName, kTake);
  if (!connectTo(queue->connection_, url, error)) return nullptr;
  return queue;
}

bool WorkQueue::reachLocked() {
  if (!connection_.lost()) return true;
  const auto now = std::chrono::steady_clock::now();
  if (now - lastAttempt_ < kReconnectInterval) return false;
  lastAttempt_ = now;
  return connectTo(connection_, url_, nullptr);
}

WorkQueue::~WorkQueue() {
  if (renewer_.joinable()) {
    {
      std::lock_guard lock(renewMutex_);
      ending_ = true;
    }
    renewWake_.notify_all();
    renewer_.join();
  }
  releaseLeases();  // the store may be gone by now, flushed before
}

PgResult WorkQueue::execLocked(const char* sql, const std::vector<std::string>& params) {
  if (!reachLocked()) return PgResult();
  return connection_.exec(sql, params);
}

bool WorkQueue::pipelinedLocked(const std::vector<PgConnection::Statement>& statements) {
  if (!reachLocked()) return false;
  if (connection_.runPipelined(statements)) return true;
  connection_.rollBack();
  return false;
}

PgConnection::Statement WorkQueue::addTasks(const std::vector<std::string>& urls, TaskKind kind) const {
  TextArray added, kinds;
  for (const std::string& url : urls) {
    added.add(toUtf8(url));
    kinds.add(kindName(kind));
  }
  return {kAddTasks, {session_, std::move(added).literal(), std::move(kinds).literal()}};
}

CampaignJoin WorkQueue::start(const std::string& definition, const std::vector<std::string>& urls, TaskKind kind,
                              std::string* existing) {
  std::lock_guard lock(mutex_);
  // The campaign and its first tasks come in one transaction: a joiner never sees the one without the others.
  const std::vector<PgConnection::Statement> statements{
      {"BEGIN", {}}, {kNewCampaign, {session_, definition}}, addTasks(urls, kind)};
  std::vector<PgResult> results;
  bool made = false;
  if (reachLocked() && connection_.runPipelined(statements, &results)) {
    made = results[1].rows() == 1;
    if (made) {
      if (!connection_.run("COMMIT")) return CampaignJoin::Unreachable;
      return CampaignJoin::Started;
    }
  }
  connection_.rollBack();
  const PgResult stored = execLocked(kDefinition, {session_});
  if (!stored.ok()) return CampaignJoin::Unreachable;
  if (stored.rows() == 0) return CampaignJoin::Refused;  // made and removed meanwhile; not expected
  if (existing) *existing = std::string(stored.text(0, 0));
  if (stored.text(0, 0) != definition) return CampaignJoin::Refused;
  stopped_ = stored.text(0, 1) == "t";
  return CampaignJoin::Joined;
}

CampaignJoin WorkQueue::definition(std::string* stored) {
  std::lock_guard lock(mutex_);
  const PgResult result = execLocked(kDefinition, {session_});
  if (!result.ok()) return CampaignJoin::Unreachable;
  if (result.rows() == 0) return CampaignJoin::NotFound;
  *stored = std::string(result.text(0, 0));
  stopped_ = result.text(0, 1) == "t";
  return CampaignJoin::Joined;
}

void WorkQueue::startRenewing() {
  {
    std::lock_guard lock(mutex_);
    renewLocked();
  }
  renewer_ = std::thread([this] { renewLoop(); });
}

bool WorkQueue::renewLocked() {
  std::vector<PgResult> results;
  if (!reachLocked()) return false;
  std::string held = "{";
  {
    std::lock_guard lock(heldMutex_);
    for (std::int64_t id : held_) held += (held.size() > 1 ? "," : "") + std::to_string(id);
  }
  held += "}";
  const bool ran = connection_.runPipelined({{kRenew, {session_, worker_, leaseMillis_, held}},
                                             {kSeen, {session_, worker_}},
                                             {kStopped, {session_}}},
                                            &results);
  if (!ran) return false;
  if (results[2].rows() == 1 && results[2].text(0, 0) == "t") stopped_ = true;
  return true;
}

void WorkQueue::renewLoop() {
  std::unique_lock wait(renewMutex_);
  while (!renewWake_.wait_for(wait, lease_ / 3, [this] { return ending_; })) {
    wait.unlock();
    {
      std::lock_guard lock(mutex_);
      renewLocked();
    }
    wait.lock();
  }
}

std::vector<QueuedTask> WorkQueue::take() {
  std::lock_guard lock(mutex_);
  std::vector<QueuedTask> tasks;
  if (stopped_) return tasks;
  // While the server is out of reach nothing more is taken: the pages held are finished, then the walk waits.
  if (!reachLocked()) {
    noteReachLocked(false);
    return tasks;
  }
  if (away_) {
    // Back: what waited for the server (rows, links and done marks) reaches it before more is taken.
    if (store_) store_->flush();
    noteReachLocked(true);
  }
  // The campaign's totals ride on the take when they are due: no exchange of their own.
  const auto now = std::chrono::steady_clock::now();
  const bool totalsDue = now - totalsRead_ >= kTotalsInterval;
  std::vector<PgConnection::Statement> statements{
      {kTakeName, {session_, worker_, leaseMillis_, std::to_string(batch_)}, true}};
  if (totalsDue) statements.push_back({kTotals, {session_}});
  std::vector<PgResult> results;
  if (!connection_.runPipelined(statements, &results)) {
    if (connection_.lost()) noteReachLocked(false);
    return tasks;
  }
  if (totalsDue) {
    totalsRead_ = now;
    const CampaignTotals totals{results[1].int64(0, 0), results[1].int64(0, 1), results[1].int64(0, 2)};
    batch_ = static_cast<int>(std::clamp<std::int64_t>(totals.left / kTasksPerTaken, 1, kMostBatch));
    std::lock_guard totalsLock(totalsMutex_);
    totals_ = totals;
  }
  const PgResult& taken = results[0];
  std::lock_guard heldLock(heldMutex_);
  for (int row = 0; row < taken.rows(); ++row) {
    tasks.push_back({taken.int64(row, 0), fromUtf8(taken.text(row, 1)), kindNamed(taken.text(row, 2))});
    held_.insert(tasks.back().id);
  }
  std::sort(tasks.begin(), tasks.end(), [](const QueuedTask& a, const QueuedTask& b) { return a.id < b.id; });
  return tasks;
}

bool WorkQueue::workLeft() {
  // This process's own marks reach the server first, or its last pages would still count as left.
  if (store_) store_->flush();
  std::lock_guard lock(mutex_);
  const PgResult left = execLocked(kWorkLeft, {session_});
  // A server out of reach leaves the question open: the walk looks again.
  if (!left.ok()) {
    if (connection_.lost()) noteReachLocked(false);
    return true;
  }
  if (left.text(0, 1) == "t") stopped_ = true;
  return left.text(0, 0) == "t";
}

std::optional<CampaignTotals> WorkQueue::freshTotals() {
  std::lock_guard lock(totalsMutex_);
  return std::exchange(totals_, std::nullopt);
}

void WorkQueue::noteReachLocked(bool reachable) {
  if (away_ != reachable) return;
  away_ = !reachable;
  if (reachObserver_) reachObserver_(reachable);
}

void WorkQueue::publish(const std::vector<std::string>& urls, TaskKind kind) {
  if (urls.empty()) return;
  std::lock_guard lock(mutex_);
  if (pipelinedLocked({addTasks(urls, kind)}) || !connection_.lost() || !store_) return;
  // The server is out of reach: the links wait with the rows, ahead of their page's done mark.
  for (const std::string& url : urls) {
    SharedChange change = taskChange(SharedChange::Kind::TaskAdded, session_, {}, worker_);
    change.row[4] = kindName(kind);
    change.row[5] = toUtf8(url);
    store_->handOn(std::move(change));
  }
}

void WorkQueue::letGo(std::int64_t task) {
  {
    std::lock_guard lock(heldMutex_);
    held_.erase(task);
    ++heldEndings_;
  }
  heldEnded_.notify_all();
}

bool WorkQueue::awaitHeldTask(std::chrono::milliseconds limit) {
  std::unique_lock lock(heldMutex_);
  if (held_.empty()) return false;
  const std::uint64_t before = heldEndings_;
  heldEnded_.wait_for(lock, limit, [&] { return heldEndings_ != before; });
  return true;
}

void WorkQueue::pageDone(const QueuedTask& task) {
  letGo(task.id);
  markPage(taskChange(SharedChange::Kind::TaskDone, session_, std::to_string(task.id), worker_));
}

void WorkQueue::pageFailed(const QueuedTask& task, const std::string& reason) {
  letGo(task.id);
  SharedChange change = taskChange(SharedChange::Kind::TaskFailed, session_, std::to_string(task.id), worker_);
  change.row[3] = toUtf8(reason);
  markPage(std::move(change));
}

// With a session store the mark goes with its writes, after the page's rows;
// without one it is written at once.
void WorkQueue::markPage(SharedChange mark) {
  if (store_) {
    store_->handOn(std::move(mark));
    return;
  }
  const SharedChange* const marks[] = {&mark};
  const PgConnection::Statement statement = taskStatementOf(marks);
  std::lock_guard lock(mutex_);
  execLocked(statement.sql, statement.params);
}

void WorkQueue::releaseAll() {
  // The marks of the pages finished go first: a page released before its mark would be fetched again.
  if (store_) store_->flush();
  releaseLeases();
}

void WorkQueue::releaseLeases() {
  {
    std::lock_guard lock(heldMutex_);
    held_.clear();
    ++heldEndings_;
  }
  heldEnded_.notify_all();
  std::lock_guard lock(mutex_);
  execLocked(kRelease, {session_, worker_});
}

bool WorkQueue::stop(const std::string& url, const std::string& session, std::string* error) {
  PgConnection connection;
  if (!connectTo(connection, url, error)) return false;
  const bool ran = connection.runPipelined(
      {{"BEGIN", {}},
       {"UPDATE zorvek_campaigns SET stopped = true WHERE session_name = $1", {session}},
       {"UPDATE zorvek_tasks SET state = 'cancelled', lease_until = NULL "
        "WHERE session_name = $1 AND state IN ('queued', 'leased')",
        {session}},
       {"COMMIT", {}}});
  if (!ran && error) *error = connection.lastError();
  return ran;
}

std::optional<std::vector<std::pair<std::string, CampaignProgress>>> WorkQueue::progress(const std::string& url,
                                                                                        std::string* error) {
  PgConnection connection;
  if (!connectTo(connection, url, error)) return std::nullopt;
  const PgResult result = connection.exec(R"sql(
SELECT c.session_name,
       (SELECT count(*) FROM zorvek_tasks t WHERE t.session_name = c.session_name AND t.state = 'done'),
       (SELECT count(*) FROM zorvek_tasks t WHERE t.session_name = c.session_name AND t.state = 'failed'),
       (SELECT count(*) FROM zorvek_tasks t WHERE t.session_name = c.session_name AND t.state IN ('queued', 'leased')),
       (SELECT count(*) FROM zorvek_workers w WHERE w.session_name = c.session_name
          AND w.seen_at > clock_timestamp() - interval '1 minute')
FROM zorvek_campaigns c)sql");
  if (!result.ok()) {
    if (error) *error = connection.lastError();
    return std::nullopt;
  }
  std::vector<std::pair<std::string, CampaignProgress>> campaigns;
  for (int row = 0; row < result.rows(); ++row) {
    campaigns.emplace_back(std::string(result.text(row, 0)),
                           CampaignProgress{result.int64(row, 1), result.int64(row, 2), result.int64(row, 3),
                                            result.int64(row, 4)});
  }
  return campaigns;
}

std::optional<std::vector<FailedTask>> WorkQueue::failed(const std::string& url, const std::string& session,
                                                         std::string* error) {
  PgConnection connection;
  if (!connectTo(connection, url, error)) return std::nullopt;
  const PgResult result = connection.exec(
      "SELECT url, coalesce(reason, ''), attempts FROM zorvek_tasks WHERE session_name = $1 AND state = 'failed' "
      "ORDER BY id",
      {session});
  if (!result.ok()) {
    if (error) *error = connection.lastError();
    return std::nullopt;
  }
  std::vector<FailedTask> tasks;
  for (int row = 0; row < result.rows(); ++row) {
    tasks.push_back({std::string(result.text(row, 0)), std::string(result.text(row, 1)),
                     static_cast<int>(result.int64(row, 2))});
  }
  return tasks;
}

}  // namespace zorvek
