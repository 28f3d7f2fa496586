// The budget of body bytes held in memory: transfers pause past it and go on,
// in turn, as bytes are given back.
#include "net/transfer_engine_impl.h"

#include <algorithm>
#include <string_view>
#include <vector>

namespace zorvek {

using namespace engine_internal;

void TransferEngine::Impl::releaseBytes(std::size_t bytes) {
  if (bytes == 0) return;
  buffered.fetch_sub(bytes, std::memory_order_acq_rel);
  if (wantsWakeOnRelease.load(std::memory_order_acquire)) curl_multi_wakeup(multi);
}

// Loop thread only (the write callback), so the peak needs no lock.
void TransferEngine::Impl::holdBytes(std::size_t bytes) {
  std::size_t now = buffered.fetch_add(bytes, std::memory_order_acq_rel) + bytes;
  if (now > peakBuffered.load(std::memory_order_relaxed)) peakBuffered.store(now, std::memory_order_relaxed);
}

// The bytes held, but those the oldest transfer took past the budget: it
// goes on alone, and its excess leaves no other page without room.
std::size_t TransferEngine::Impl::heldWithinBudget() const {
  const std::size_t held = buffered.load(std::memory_order_acquire);
  if (running.empty()) return held;
  return held - std::min(held, running.begin()->second->beyondBudget);
}

bool TransferEngine::Impl::overBudget() const { return heldWithinBudget() >= settings.maxBufferedBytes; }

// An eighth of the budget is kept for small pages: a page that has grown
// past a quarter of that pauses before the budget is spent, so large pages
// that hold it still leave room for list pages, of this host or another, to
// start and end.
std::size_t TransferEngine::Impl::reservedBytes() const { return settings.maxBufferedBytes / 8; }

std::size_t TransferEngine::Impl::holdLimitOf(const Transfer& transfer, std::size_t extra) const {
  if (transfer.body.size() + extra <= reservedBytes() / 4) return settings.maxBufferedBytes;
  return settings.maxBufferedBytes - reservedBytes();
}

// Past the budget, nothing that keeps its body starts while something is
// under way; a page whose body goes to a sink holds nothing and starts anyway.
bool TransferEngine::Impl::budgetAllowsStart(const Host& host) const {
  return !overBudget() || running.empty() || host.queue.front()->request.sink != nullptr;
}

bool TransferEngine::Impl::isOldest(const Transfer& transfer) const {
  return !running.empty() && running.begin()->first == transfer.seq;
}

// May this transfer take bytes although the budget is spent?
bool TransferEngine::Impl::mayExceedBudget(const Transfer& transfer) const {
  return isOldest(transfer) && handed.load(std::memory_order_acquire) == 0;
}

// Would `extra` more bytes of this transfer pass what it may hold?
bool TransferEngine::Impl::overBudgetWith(const Transfer& transfer, std::size_t extra) const {
  return heldWithinBudget() + extra > holdLimitOf(transfer, extra);
}

// Body bytes as they come. Past the page's cap the transfer is stopped and
// the first `cap` bytes kept (curl's own limit does not stop a chunked
// body). Past the budget (a large page: past all but the reserve for small
// pages) transfers pause; when no finished page is waiting
// for the pool (which would give bytes back), the oldest goes on anyway, so
// the budget can never lock everything up.
size_t TransferEngine::Impl::collect(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  return static_cast<Impl*>(transfer->engine)->collectBytes(*transfer, data, size * count);
}

size_t TransferEngine::Impl::collectBytes(Transfer& transfer, char* data, size_t n) {
  if (BodySink* sink = transfer.request.sink.get()) {
    // Nothing is held, so the budget does not apply.
    if (!transfer.sinkStarted) {
      char* contentType = nullptr;
      curl_easy_getinfo(transfer.handle, CURLINFO_CONTENT_TYPE, &contentType);
      sink->restart(contentType ? contentType : "");
      transfer.sinkStarted = true;
    }
    const std::size_t taken = std::min(n, settings.maxBodyBytes - transfer.streamed);
    sink->take(std::string_view(data, taken));
    transfer.streamed += taken;
    if (taken < n) {
      transfer.capped = true;
      return 0;  // aborts the transfer
    }
    return n;
  }
  const std::size_t room = settings.maxBodyBytes - transfer.body.size();
  const std::size_t taken = std::min(n, room);
  const bool beyond = taken > 0 && overBudgetWith(transfer, taken);
  if (beyond && !mayExceedBudget(transfer)) {
    if (!transfer.paused) {
      transfer.paused = true;
      transfer.pausedSince = nowMs();
      ++pausedCount;
      wantsWakeOnRelease.store(true, std::memory_order_release);
    }
    return CURL_WRITEFUNC_PAUSE;
  }
  transfer.body.append(data, taken);
  holdBytes(taken);
  if (beyond) transfer.beyondBudget += taken;
  if (taken < n) {
    transfer.capped = true;
    return 0;  // aborts the transfer
  }
  return n;
}

// Paused transfers go on once the budget has room again (the oldest at
// once). They are offered the room in turn, starting after the one resumed
// last, so that no transfer waits while younger ones take every byte freed.
void TransferEngine::Impl::resumePaused() {
  if (pausedCount == 0) {
    wantsWakeOnRelease.store(false, std::memory_order_release);
    return;
  }
  const long long now = nowMs();
  auto resume = [&](Transfer& transfer) {
    if (!transfer.paused || (overBudgetWith(transfer, 1) && !mayExceedBudget(transfer))) return;
    transfer.paused = false;
    transfer.pausedFor += now - transfer.pausedSince;
    --pausedCount;
    lastResumed = transfer.seq;
    curl_easy_pause(transfer.handle, CURLPAUSE_CONT);  // may deliver, and pause again, at once
  };
  const auto middle = running.upper_bound(lastResumed);
  std::vector<Transfer*> inTurn;
  inTurn.reserve(pausedCount);
  for (auto it = middle; it != running.end(); ++it)
    if (it->second->paused) inTurn.push_back(it->second.get());
  for (auto it = running.begin(); it != middle; ++it)
    if (it->second->paused) inTurn.push_back(it->second.get());
  if (!running.empty() && running.begin()->second->paused) resume(*running.begin()->second);  // the oldest first
  for (Transfer* transfer : inTurn) resume(*transfer);
}

// A new attempt, or the reply after a redirect followed by hand: the sink
// forgets what it was given.
void TransferEngine::Impl::restartSink(Transfer& transfer) {
  transfer.streamed = 0;
  transfer.sinkStarted = false;
  if (transfer.request.sink) transfer.request.sink->restart({});
}

}  // namespace zorvek
