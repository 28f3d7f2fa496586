// The transfer engine. Everything curl does happens on the loop thread; other
// threads reach it through a command queue and curl_multi_wakeup. Finished
// pages go to the worker pool, whose callbacks hand their body bytes back to
// the budget when they return.
#include "net/transfer_engine.h"

#include <algorithm>
#include <utility>

#include "net/request_url.h"
#include "net/transfer_engine_impl.h"

namespace zorvek {

using namespace engine_internal;

namespace {

// The longest the loop sleeps without a reason; a safety net only.
constexpr long kLongestPollMs = 1000;

bool proxyInEnvironment() {
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

}  // namespace

TransferEngine::Impl::Impl(const FetcherSettings& s, CURLSH* sh) : settings(s), share(sh) {
  effectiveCap = std::max(1, settings.maxConcurrentTransfers);
  perHostLimit = std::max(1, settings.maxTransfersPerHost);
  curlResolves = proxyInEnvironment();
  lookupInbox->deliver = [this](Command command) { queueCommand(std::move(command)); };
  acceptHeader = curl_slist_append(nullptr, "Accept: */*");
  multi = curl_multi_init();
  pool = std::make_unique<WorkerPool>(settings.workerThreads > 0 ? static_cast<std::size_t>(settings.workerThreads) : 0);
  loop = std::thread([this] { run(); });
}

TransferEngine::Impl::~Impl() {
  {
    std::lock_guard lock(lookupInbox->mutex);
    lookupInbox->deliver = nullptr;
  }
  {
    std::lock_guard lock(commandMutex);
    stopping = true;
  }
  curl_multi_wakeup(multi);
  loop.join();
  pool.reset();  // runs the Cancelled callbacks still queued, then joins
  curl_multi_cleanup(multi);
  curl_slist_free_all(acceptHeader);
}

void TransferEngine::Impl::queueCommand(Command command) {
  std::lock_guard lock(commandMutex);
  pushCommandLocked(std::move(command));
}

// The loop takes every queued command after each wake-up, so only a command
// that finds the queue empty has to wake it: a burst of submissions costs
// one wake-up and one turn of the loop, not one each.
void TransferEngine::Impl::pushCommandLocked(Command command) {
  const bool wasEmpty = commands.empty();
  commands.push_back(std::move(command));
  if (wasEmpty) curl_multi_wakeup(multi);
}

void TransferEngine::Impl::countOutstanding(std::uint32_t owner, int delta) {
  std::lock_guard lock(outstandingMutex);
  std::size_t& count = outstanding[owner];
  count += delta;
  if (count == 0) {
    outstanding.erase(owner);
    outstandingChanged.notify_all();
  }
}

void TransferEngine::Impl::deliverCancelled(std::unique_ptr<Transfer> transfer) {
  FetchResult result;
  result.outcome = FetchOutcome::Cancelled;
  result.attempts = transfer->attempts;
  finish(std::move(transfer), std::move(result));
}

void TransferEngine::Impl::finish(std::unique_ptr<Transfer> transfer, FetchResult result) {
  const std::size_t bytes = result.body.size();
  const std::uint32_t owner = ownerOf(transfer->request.group);
  const bool onLoop = transfer->request.callbackOnLoop;
  auto done = std::move(transfer->request.done);
  transfer.reset();
  {
    std::lock_guard lock(statsMutex);
    ++stats.completed;
  }
  handed.fetch_add(bytes, std::memory_order_acq_rel);
  auto call = [this, bytes, owner, done = std::move(done), result = std::move(result)]() mutable {
    if (done) done(std::move(result));
    handed.fetch_sub(bytes, std::memory_order_acq_rel);
    releaseBytes(bytes);
    countOutstanding(owner, -1);
  };
  if (onLoop) {
    call();
  } else {
    finishedThisTurn.emplace_back(std::move(call));
  }
}

void TransferEngine::Impl::handOverFinished() { pool->postAll(finishedThisTurn); }

void TransferEngine::Impl::takeCommands() {
  std::vector<Command> taken;
  {
    std::lock_guard lock(commandMutex);
    taken.swap(commands);
  }
  for (Command& command : taken) {
    switch (command.kind) {
      case Command::Submit:
        accept(std::move(command.request));
        break;
      case Command::Cancel:
        cancelMatching([group = command.group](TransferGroup g) { return g == group; });
        cancelledRuns[ownerOf(command.group)] = static_cast<std::uint32_t>(command.group);
        break;
      case Command::CancelOwner:
        cancelMatching([who = command.owner](TransferGroup g) { return ownerOf(g) == who; });
        cancelledRuns.erase(command.owner);  // the owner is going away
        break;
      case Command::LookedUp:
        lookedUp(command.hostKey, command.lookup);
        break;
    }
  }
}

template <typename Match>
void TransferEngine::Impl::cancelMatching(Match match) {
  std::vector<std::unique_ptr<Transfer>> dropped;
  for (Host* host : ring) {  // only hosts with queued pages
    auto& queue = host->queue;
    for (auto it = queue.begin(); it != queue.end();) {
      if (match((*it)->request.group)) {
        dropped.push_back(std::move(*it));
        it = queue.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto it = waiting.begin(); it != waiting.end();) {
    if (match(it->second->request.group)) {
      --it->second->host->waitingRetries;
      noteIfIdle(it->second->host);
      dropped.push_back(std::move(it->second));
      it = waiting.erase(it);
    } else {
      ++it;
    }
  }
  for (auto it = running.begin(); it != running.end();) {
    if (match(it->second->request.group)) {
      std::unique_ptr<Transfer> transfer = std::move(it->second);
      it = running.erase(it);
      stopTransfer(*transfer);
      dropped.push_back(std::move(transfer));
    } else {
      ++it;
    }
  }
  for (auto& transfer : dropped) deliverCancelled(std::move(transfer));
}

void TransferEngine::Impl::accept(TransferRequest request) {
  auto transfer = std::make_unique<Transfer>();
  transfer->request = std::move(request);
  const TransferGroup group = transfer->request.group;
  const auto stopped = cancelledRuns.find(ownerOf(group));
  if (stopped != cancelledRuns.end() && stopped->second == static_cast<std::uint32_t>(group)) {
    deliverCancelled(std::move(transfer));
    return;
  }
  transfer->prepared = net::prepareUrl(transfer->request.url);
  if (transfer->prepared.empty()) {
    FetchResult result;
    result.outcome = FetchOutcome::Failed;
    result.failure = FetchFailure::BadUrl;
    finish(std::move(transfer), std::move(result));
    return;
  }
  transfer->target = net::rawTarget(transfer->prepared);
  const std::string key = net::hostKey(transfer->prepared);
  auto& host = hosts[key];
  if (!host) {
    host = std::make_unique<Host>();
    host->key = key;
    const std::string name = key.substr(0, key.rfind(':'));
    if (!curlResolves && !isAddressLiteral(name)) host->lookup = Host::Lookup::Needed;
  }
  transfer->host = host.get();
  host->queue.push_back(std::move(transfer));
  enterRing(host.get());
}

// Takes the transfer off the network and gives its bytes back.
void TransferEngine::Impl::stopTransfer(Transfer& transfer) {
  takeOffTheNetwork(transfer);
  releaseBytes(transfer.body.size());
  transfer.body.clear();
  transfer.body.shrink_to_fit();
}

// Its handle gone, no longer paused, no longer counted against its host.
void TransferEngine::Impl::takeOffTheNetwork(Transfer& transfer) {
  if (transfer.handle) {
    curl_multi_remove_handle(multi, transfer.handle);
    curl_easy_cleanup(transfer.handle);
    transfer.handle = nullptr;
  }
  if (transfer.paused) {
    transfer.paused = false;
    --pausedCount;
  }
  --transfer.host->active;
  noteIfIdle(transfer.host);
}

void TransferEngine::Impl::run() {
  for (;;) {
    {
      std::lock_guard lock(commandMutex);
      if (stopping) break;
    }
    takeCommands();
    long long now = nowMs();
    promoteDue(now);
    resumePaused();
    startTransfers(now);
    int stillRunning = 0;
    curl_multi_perform(multi, &stillRunning);
    collectDone(nowMs());
    expireOverdue(nowMs());
    resumePaused();

    long timeout = -1;
    curl_multi_timeout(multi, &timeout);
    if (timeout < 0 || timeout > kLongestPollMs) timeout = kLongestPollMs;
    now = nowMs();
    forgetIdleHosts(now);
    const long long wakeAt = nextWake(now);
    if (wakeAt > 0) timeout = std::min<long>(timeout, static_cast<long>(std::max(0LL, wakeAt - now)));
    if (canStartNow(now)) timeout = 0;
    {
      std::lock_guard lock(statsMutex);
      ++stats.loopTurns;
      if (timeout == 0) ++stats.immediatePolls;
      stats.hostsKnown = hosts.size();
      stats.cancelledGroupsKept = cancelledRuns.size();
    }
    handOverFinished();
    curl_multi_poll(multi, nullptr, 0, static_cast<int>(timeout), nullptr);
  }
  // Shutting down: everything still queued, waiting or under way is cancelled.
  takeCommands();
  cancelMatching([](TransferGroup) { return true; });
  handOverFinished();
}

// The next due retry or the end of a wait that holds a queued page back; 0
// for none. Waits that have already ended are no reason to wake: a page
// they held back waits on the total limit or the budget, and a finished
// transfer or returned bytes wake the loop for those.
long long TransferEngine::Impl::nextWake(long long now) const {
  long long at = waiting.empty() ? 0 : waiting.begin()->first;
  auto note = [&](long long when) {
    if (when > now && (at == 0 || when < at)) at = when;
  };
  if (!ring.empty()) note(globalNotBefore);
  for (const Host* host : ring)
    if (!host->queue.empty() && host->active < perHostLimit && host->lookup != Host::Lookup::Pending)
      note(host->notBefore);
  return at;
}

// Something queued could start at once (after finished transfers freed slots).
bool TransferEngine::Impl::canStartNow(long long now) const {
  if (static_cast<int>(running.size()) >= effectiveCap) return false;
  if (now < globalNotBefore) return false;
  for (const Host* host : ring)
    if (!host->queue.empty() && host->active < perHostLimit && now >= host->notBefore &&
        host->lookup != Host::Lookup::Pending && budgetAllowsStart(*host))
      return true;
  return false;
}

TransferEngine::TransferEngine(const FetcherSettings& settings, CURLSH* share)
    : impl_(std::make_unique<Impl>(settings, share)) {}

TransferEngine::~TransferEngine() = default;

void TransferEngine::submit(TransferRequest request) {
  const std::uint32_t owner = ownerOf(request.group);
  impl_->countOutstanding(owner, +1);
  {
    std::lock_guard lock(impl_->commandMutex);
    if (!impl_->stopping) {
      Command command;
      command.request = std::move(request);
      impl_->pushCommandLocked(std::move(command));
      return;
    }
  }
  // The engine is going away: nothing more is fetched.
  FetchResult result;
  result.outcome = FetchOutcome::Cancelled;
  if (request.done) request.done(std::move(result));
  impl_->countOutstanding(owner, -1);
}

void TransferEngine::cancelGroup(TransferGroup group) {
  std::lock_guard lock(impl_->commandMutex);
  Command command;
  command.kind = Command::Cancel;
  command.group = group;
  impl_->pushCommandLocked(std::move(command));
}

void TransferEngine::cancelOwnerAndWait(std::uint32_t owner) {
  {
    std::lock_guard lock(impl_->commandMutex);
    Command command;
    command.kind = Command::CancelOwner;
    command.owner = owner;
    impl_->pushCommandLocked(std::move(command));
  }
  std::unique_lock lock(impl_->outstandingMutex);
  impl_->outstandingChanged.wait(lock, [&] { return impl_->outstanding.count(owner) == 0; });
}

void TransferEngine::post(std::uint32_t owner, std::function<void()> task) {
  impl_->countOutstanding(owner, +1);
  impl_->pool->post([this, owner, task = std::move(task)] {
    task();
    impl_->countOutstanding(owner, -1);
  });
}

TransferStats TransferEngine::stats() const {
  std::lock_guard lock(impl_->statsMutex);
  TransferStats stats = impl_->stats;
  stats.peakBufferedBytes = impl_->peakBuffered.load(std::memory_order_relaxed);
  return stats;
}

std::size_t TransferEngine::poolThreads() const { return impl_->pool->threadCount(); }

}  // namespace zorvek
