// The process's one transfer engine: libcurl's multi interface on one event
// loop thread carries every fetch. A page waiting for its turn is a small
// record, never a thread. The engine keeps the limits (transfers in total and
// per host, a delay per host, a budget of body bytes in memory), retries
// transient failures with backoff, and hands every finished page to a fixed
// pool of CPU threads: harvested, failed with a reason, or cancelled, never
// nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "net/body_sink.h"
#include "net/fetch_result.h"
#include "net/page_fetcher_settings.h"

typedef void CURLSH;

namespace zorvek {

class WorkerPool;

// Transfers carry a group: the high 32 bits name the owner (a run controller),
// the low 32 bits its run. Stop cancels a group; an owner going away cancels
// all of its groups.
using TransferGroup = std::uint64_t;
inline TransferGroup makeTransferGroup(std::uint32_t owner, std::uint32_t run) {
  return (static_cast<std::uint64_t>(owner) << 32) | run;
}

struct TransferRequest {
  std::string url;
  TransferGroup group = 0;
  // The callback runs on the loop thread instead of the pool; only for
  // callbacks that do no more than hand the result over (blocking fetches).
  bool callbackOnLoop = false;
  // When set, the body goes to the sink as it arrives and the result's body
  // stays empty; the sink outlives the callback's start.
  std::shared_ptr<BodySink> sink;
  std::function<void(FetchResult&&)> done;
};

// Figures for tests and benchmarks.
struct TransferStats {
  std::size_t peakTransfers = 0;         // transfers under way at once
  std::size_t peakTransfersPerHost = 0;  // the most to one host at once
  std::size_t peakBufferedBytes = 0;     // body bytes held at once
  std::size_t retries = 0;               // attempts made again after a transient failure
  std::size_t exhaustionWaits = 0;       // attempts put back after descriptors or memory ran out
  std::size_t completed = 0;             // callbacks made (any outcome)
  std::size_t loopTurns = 0;             // times the loop polled
  std::size_t immediatePolls = 0;        // of them, polls that did not wait
  std::size_t hostsKnown = 0;            // host records kept, as of the loop's last turn
  std::size_t cancelledGroupsKept = 0;   // cancelled groups remembered, as of the loop's last turn
  // The least time between two starts to one host, read on the loop's own
  // clock when each transfer is handed to curl; -1 before any host had two.
  long long minStartSpacingMs = -1;
};

class TransferEngine {
 public:
  // `share` holds the cookie store and DNS cache; it must outlive the engine.
  TransferEngine(const FetcherSettings& settings, CURLSH* share);
  ~TransferEngine();  // aborts what is under way (callbacks get Cancelled), joins its threads
  TransferEngine(const TransferEngine&) = delete;
  TransferEngine& operator=(const TransferEngine&) = delete;

  // Never blocks. A request of a cancelled group is answered Cancelled at once.
  void submit(TransferRequest request);
  // Aborts the group's transfers, drops its queued and waiting pages, and
  // refuses its later submissions. Callbacks get Cancelled.
  void cancelGroup(TransferGroup group);
  // Cancels every group of the owner and returns when none of its callbacks
  // is queued or running any more. Not from the loop or a pool thread.
  void cancelOwnerAndWait(std::uint32_t owner);

  // Runs a CPU task on the pool; it counts for the owner's cancelOwnerAndWait.
  void post(std::uint32_t owner, std::function<void()> task);

  TransferStats stats() const;
  std::size_t poolThreads() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zorvek
