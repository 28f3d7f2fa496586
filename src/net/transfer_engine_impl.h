// The insides of the transfer engine, shared by the files that make it up:
// the loop and its commands (transfer_engine.cpp), host scheduling
// (transfer_hosts.cpp), retries (transfer_retries.cpp) and the byte budget
// (transfer_budget.cpp). Everything but the command queue, the budget's
// counters and the figures belongs to the loop thread.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "net/host_resolver.h"
#include "net/transfer_engine.h"
#include "net/worker_pool.h"

namespace zorvek {

namespace engine_internal {

// After descriptors or memory ran out: wait this long before the next start.
constexpr long kExhaustionPauseMs = 50;

using Clock = std::chrono::steady_clock;

inline long long nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

inline std::uint32_t ownerOf(TransferGroup group) { return static_cast<std::uint32_t>(group >> 32); }

struct Transfer;

struct Host {
  std::string key;
  std::deque<std::unique_ptr<Transfer>> queue;
  int active = 0;
  long long notBefore = 0;   // no start before this (the per-host delay)
  long long lastStart = -1;  // when its last transfer was handed to curl
  int waitingRetries = 0;    // its transfers waiting for a retry
  // Names are looked up by the engine's resolver, never by curl on the loop.
  enum class Lookup { NotNeeded, Needed, Pending, Done } lookup = Lookup::NotNeeded;
  std::string resolveEntry;  // "+name:port:addresses" for curl's resolve list
  long long lookedUpAt = 0;
  bool inRing = false;
  bool noted = false;        // in the list of hosts that may be idle

  bool idle() const { return queue.empty() && active == 0 && waitingRetries == 0; }
};

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

struct Transfer {
  void* engine = nullptr;  // the Impl, for the write callback
  std::unique_ptr<curl_slist, SlistDeleter> resolveList;  // the host's addresses, while curl may read them
  TransferRequest request;
  std::string prepared;
  std::string target;  // request target of its own, "" for curl's
  Host* host = nullptr;
  std::uint64_t seq = 0;  // order of first start: the oldest transfer is never paused
  int attempts = 0;
  long long dueAt = 0;

  CURL* handle = nullptr;
  std::string body;
  std::size_t streamed = 0;    // body bytes handed to the request's sink in this attempt
  bool sinkStarted = false;    // the sink has heard of the current reply
  bool capped = false;
  bool paused = false;
  // Body bytes this attempt took past what it may hold, as the oldest
  // transfer that must go on; they do not count against the room of others.
  std::size_t beyondBudget = 0;
  // The engine's own deadline for the attempt: time spent paused for the
  // budget does not count against totalTimeoutMs.
  long long startedAt = 0;
  long long pausedSince = 0;
  long long pausedFor = 0;
  bool followedFirstRedirect = false;
  bool redirectRefused = false;  // a redirect came back and no redirect is allowed
  std::string redirectUrl;
  int exhaustionWaits = 0;
  int socketErrno = 0;  // why opening its socket failed; curl does not tell
  char errorBuffer[CURL_ERROR_SIZE] = {};
};

struct Command {
  enum Kind { Submit, Cancel, CancelOwner, LookedUp } kind = Submit;
  TransferRequest request;      // Submit
  TransferGroup group = 0;      // Cancel
  std::uint32_t owner = 0;      // CancelOwner
  std::string hostKey;          // LookedUp
  HostLookup lookup;            // LookedUp
};

// A looked-up name comes back to the engine through this, unless the engine is gone.
struct LookupInbox {
  std::mutex mutex;
  std::function<void(Command)> deliver;  // empty once the engine is going away
};

}  // namespace engine_internal

struct TransferEngine::Impl {
  using Host = engine_internal::Host;
  using Transfer = engine_internal::Transfer;
  using Command = engine_internal::Command;
  using LookupInbox = engine_internal::LookupInbox;

  FetcherSettings settings;
  CURLSH* share = nullptr;
  CURLM* multi = nullptr;
  curl_slist* acceptHeader = nullptr;
  std::unique_ptr<WorkerPool> pool;
  std::thread loop;
  std::shared_ptr<LookupInbox> lookupInbox = std::make_shared<LookupInbox>();
  HostResolver resolver;
  bool curlResolves = false;  // through a proxy curl finds the hosts

  // Commands from other threads.
  std::mutex commandMutex;
  std::vector<Command> commands;
  bool stopping = false;  // under commandMutex

  // Callbacks not yet returned, per owner, for cancelOwnerAndWait.
  std::mutex outstandingMutex;
  std::condition_variable outstandingChanged;
  std::unordered_map<std::uint32_t, std::size_t> outstanding;

  // Budget of body bytes held: by transfers and by results not yet handled.
  std::atomic<std::size_t> buffered{0};
  // The part of it in results handed to the pool and not yet handled. While
  // there is some, the pool will give bytes back without the network; only
  // when there is none may the oldest transfer go on past the budget.
  std::atomic<std::size_t> handed{0};
  std::atomic<bool> wantsWakeOnRelease{false};

  mutable std::mutex statsMutex;
  TransferStats stats;  // but its peakBufferedBytes, kept apart:
  std::atomic<std::size_t> peakBuffered{0};

  // ---- loop thread only ----
  // Hosts with work, and idle ones until their delay has run out.
  std::unordered_map<std::string, std::unique_ptr<Host>> hosts;
  std::deque<Host*> ring;  // every host with queued pages, served in turn
  std::vector<Host*> mayBeIdle;  // hosts that were idle when last seen
  std::multimap<long long, std::unique_ptr<Transfer>> waiting;  // retries by due time
  std::map<std::uint64_t, std::unique_ptr<Transfer>> running;  // by seq: begin() is the oldest
  // Per owner its latest cancelled run, whose later submissions are refused.
  // An owner's runs follow one another, so one run per owner is enough; a
  // straggler of an older stopped run is fetched and its run ignores it.
  std::unordered_map<std::uint32_t, std::uint32_t> cancelledRuns;
  std::uint64_t nextSeq = 1;
  int effectiveCap = 1;  // lowered when descriptors or memory run out
  int perHostLimit = 1;
  int capSuccesses = 0;
  long long globalNotBefore = 0;
  std::size_t pausedCount = 0;
  std::uint64_t lastResumed = 0;  // seq of the paused transfer resumed last
  long long nextDeadlineCheck = 0;
  std::mt19937 random{std::random_device{}()};
  // Callbacks of pages finished in this turn of the loop, handed to the pool
  // together before the loop sleeps: one hand-over and one wake-up per turn
  // instead of one per page.
  std::vector<std::function<void()>> finishedThisTurn;

  // ---- the loop and its commands ----

  explicit Impl(const FetcherSettings& s, CURLSH* sh);
  ~Impl();
  void queueCommand(Command command);
  void pushCommandLocked(Command command);  // commandMutex held
  void countOutstanding(std::uint32_t owner, int delta);
  void deliverCancelled(std::unique_ptr<Transfer> transfer);
  void finish(std::unique_ptr<Transfer> transfer, FetchResult result);
  void handOverFinished();
  void takeCommands();
  template <typename Match>
  void cancelMatching(Match match);
  void accept(TransferRequest request);
  void stopTransfer(Transfer& transfer);
  void takeOffTheNetwork(Transfer& transfer);
  void run();
  long long nextWake(long long now) const;
  bool canStartNow(long long now) const;

  // ---- host scheduling: limits, delays, lookups, starts ----

  void enterRing(Host* host);
  void lookUp(Host* host);
  bool needsLookup(const Host& host, long long now) const;
  void lookedUp(const std::string& key, const HostLookup& lookup);
  void noteIfIdle(Host* host);
  void forgetIdleHosts(long long now);
  void startTransfers(long long now);
  bool begin(std::unique_ptr<Transfer> transfer, long long now);
  void configure(Transfer& transfer, const std::string& url);
  static curl_socket_t openSocket(void* user, curlsocktype, curl_sockaddr* address);
  static Transfer* transferOf(CURL* handle);

  // ---- the byte budget ----

  void releaseBytes(std::size_t bytes);
  void holdBytes(std::size_t bytes);
  bool overBudget() const;
  bool budgetAllowsStart(const Host& host) const;
  bool isOldest(const Transfer& transfer) const;
  bool mayExceedBudget(const Transfer& transfer) const;
  std::size_t heldWithinBudget() const;
  std::size_t reservedBytes() const;
  std::size_t holdLimitOf(const Transfer& transfer, std::size_t extra) const;
  bool overBudgetWith(const Transfer& transfer, std::size_t extra) const;
  static size_t collect(char* data, size_t size, size_t count, void* user);
  size_t collectBytes(Transfer& transfer, char* data, size_t n);
  void resumePaused();
  void restartSink(Transfer& transfer);

  // ---- finished attempts: retries, deadlines ----

  struct Verdict {
    FetchFailure failure = FetchFailure::None;
    bool transient = false;
  };
  static constexpr int kMaxFreeRequeues = 200;  // about ten seconds of waiting per page

  void expireOverdue(long long now);
  void collectDone(long long now);
  bool followRawTargetRedirect(Transfer& transfer, CURLcode code);
  static Verdict classify(CURLcode code, bool capped, long status, double connectSeconds, long osErrno);
  long retryDelayMs(const Transfer& transfer, long retryAfterSeconds);
  void settle(std::unique_ptr<Transfer> transfer, CURLcode code, long long now);
  void retryOrFinish(std::unique_ptr<Transfer> transfer, Verdict verdict, long long now, FetchResult result = {});
  void noteSuccess();
  void promoteDue(long long now);
};

}  // namespace zorvek
