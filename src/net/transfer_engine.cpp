// The transfer engine. Everything curl does happens on the loop thread; other
// threads reach it through a command queue and curl_multi_wakeup. Finished
// pages go to the worker pool, whose callbacks hand their body bytes back to
// the budget when they return.
#include "net/transfer_engine.h"

#include <curl/curl.h>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "net/host_resolver.h"
#include "net/request_url.h"
#include "net/worker_pool.h"

namespace zorvek {

namespace {

constexpr const char* kUserAgent = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)";
// After descriptors or memory ran out: wait this long before the next start.
constexpr long kExhaustionPauseMs = 50;
// A lowered limit grows by one after this many successes.
constexpr int kSuccessesPerStep = 8;
// The longest the loop sleeps without a reason; a safety net only.
constexpr long kLongestPollMs = 1000;
// How often the deadlines of the attempts under way are looked at.
constexpr long long kDeadlineCheckMs = 100;
// How long the addresses of a looked-up host are used before it is looked up again.
constexpr long long kAddressesKeptMs = 60000;

using Clock = std::chrono::steady_clock;

long long nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

std::uint32_t ownerOf(TransferGroup group) { return static_cast<std::uint32_t>(group >> 32); }

bool isRedirectStatus(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool isTransientStatus(long status) { return status == 429 || status == 502 || status == 503 || status == 504; }

bool isExhaustionErrno(long error) {
  return error == EMFILE || error == ENFILE || error == ENOMEM || error == ENOBUFS || error == EADDRNOTAVAIL ||
         error == EAGAIN;
}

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
  bool capped = false;
  bool paused = false;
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

bool proxyInEnvironment() {
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

// A looked-up name comes back to the engine through this, unless the engine is gone.
struct LookupInbox {
  std::mutex mutex;
  std::function<void(Command)> deliver;  // empty once the engine is going away
};

}  // namespace

struct TransferEngine::Impl {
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

  explicit Impl(const FetcherSettings& s, CURLSH* sh) : settings(s), share(sh) {
    effectiveCap = std::max(1, settings.maxConcurrentTransfers);
    perHostLimit = std::max(1, settings.maxTransfersPerHost);
    curlResolves = proxyInEnvironment();
    lookupInbox->deliver = [this](Command command) { queueCommand(std::move(command)); };
    acceptHeader = curl_slist_append(nullptr, "Accept: */*");
    multi = curl_multi_init();
    pool = std::make_unique<WorkerPool>(settings.workerThreads > 0 ? static_cast<std::size_t>(settings.workerThreads) : 0);
    loop = std::thread([this] { run(); });
  }

  ~Impl() {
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

  void queueCommand(Command command) {
    std::lock_guard lock(commandMutex);
    commands.push_back(std::move(command));
    curl_multi_wakeup(multi);
  }

  // ---- callbacks and the budget ----

  void countOutstanding(std::uint32_t owner, int delta) {
    std::lock_guard lock(outstandingMutex);
    std::size_t& count = outstanding[owner];
    count += delta;
    if (count == 0) {
      outstanding.erase(owner);
      outstandingChanged.notify_all();
    }
  }

  void releaseBytes(std::size_t bytes) {
    if (bytes == 0) return;
    buffered.fetch_sub(bytes, std::memory_order_acq_rel);
    if (wantsWakeOnRelease.load(std::memory_order_acquire)) curl_multi_wakeup(multi);
  }

  // Loop thread only (the write callback), so the peak needs no lock.
  void holdBytes(std::size_t bytes) {
    std::size_t now = buffered.fetch_add(bytes, std::memory_order_acq_rel) + bytes;
    if (now > peakBuffered.load(std::memory_order_relaxed)) peakBuffered.store(now, std::memory_order_relaxed);
  }

  void deliverCancelled(std::unique_ptr<Transfer> transfer) {
    FetchResult result;
    result.outcome = FetchOutcome::Cancelled;
    result.attempts = transfer->attempts;
    finish(std::move(transfer), std::move(result));
  }

  void finish(std::unique_ptr<Transfer> transfer, FetchResult result) {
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
      pool->post(std::move(call));
    }
  }

  // ---- commands ----

  void takeCommands() {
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

  void accept(TransferRequest request) {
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

  void enterRing(Host* host) {
    if (host->inRing) return;
    host->inRing = true;
    ring.push_back(host);
  }

  // ---- name lookups ----

  // Asks the resolver for the host's addresses; its queued pages wait meanwhile.
  void lookUp(Host* host) {
    host->lookup = Host::Lookup::Pending;
    std::string name = host->key.substr(0, host->key.rfind(':'));
    resolver.lookUp(std::move(name), [inbox = lookupInbox, key = host->key](HostLookup lookup) {
      std::lock_guard lock(inbox->mutex);
      if (!inbox->deliver) return;
      Command command;
      command.kind = Command::LookedUp;
      command.hostKey = key;
      command.lookup = std::move(lookup);
      inbox->deliver(std::move(command));
    });
  }

  bool needsLookup(const Host& host, long long now) const {
    return host.lookup == Host::Lookup::Needed ||
           (host.lookup == Host::Lookup::Done && now - host.lookedUpAt > kAddressesKeptMs);
  }

  void lookedUp(const std::string& key, const HostLookup& lookup) {
    auto found = hosts.find(key);
    if (found == hosts.end() || found->second->lookup != Host::Lookup::Pending) return;  // forgotten meanwhile
    Host* host = found->second.get();
    const long long now = nowMs();
    if (lookup.found) {
      host->lookup = Host::Lookup::Done;
      host->lookedUpAt = now;
      host->resolveEntry = "+" + key + ":" + lookup.addresses;
      return;
    }
    // Each queued page has made a failed attempt; the retry rules decide the rest.
    host->lookup = Host::Lookup::Needed;
    std::deque<std::unique_ptr<Transfer>> queued = std::move(host->queue);
    host->queue.clear();
    for (auto& transfer : queued) {
      ++transfer->attempts;
      retryOrFinish(std::move(transfer), {FetchFailure::NameNotResolved, true}, now);
    }
    noteIfIdle(host);
  }

  // A host that has nothing queued, waiting or under way is forgotten once its
  // delay has run out (see forgetIdleHosts).
  void noteIfIdle(Host* host) {
    if (host->noted || !host->idle()) return;
    host->noted = true;
    mayBeIdle.push_back(host);
  }

  void forgetIdleHosts(long long now) {
    std::erase_if(mayBeIdle, [&](Host* host) {
      if (!host->idle()) return host->noted = false, true;
      if (host->inRing || host->notBefore > now) return false;  // looked at again on a later turn
      hosts.erase(host->key);
      return true;
    });
  }

  template <typename Match>
  void cancelMatching(Match match) {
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

  // Takes the transfer off the network and gives its bytes back.
  void stopTransfer(Transfer& transfer) {
    takeOffTheNetwork(transfer);
    releaseBytes(transfer.body.size());
    transfer.body.clear();
    transfer.body.shrink_to_fit();
  }

  // Its handle gone, no longer paused, no longer counted against its host.
  void takeOffTheNetwork(Transfer& transfer) {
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

  // ---- starting transfers ----

  bool overBudget() const { return buffered.load(std::memory_order_acquire) >= settings.maxBufferedBytes; }

  // Starts what the limits allow, one per host in turn. What a delay holds
  // back is woken for by nextWake.
  void startTransfers(long long now) {
    if (now < globalNotBefore) return;
    bool started = true;
    while (started) {
      started = false;
      const std::size_t hostsInTurn = ring.size();
      for (std::size_t i = 0; i < hostsInTurn && !ring.empty(); ++i) {
        if (static_cast<int>(running.size()) >= effectiveCap) return;
        // Past the budget nothing new starts while something is under way.
        if (overBudget() && !running.empty()) return;
        Host* host = ring.front();
        ring.pop_front();
        if (host->queue.empty()) {
          host->inRing = false;
          noteIfIdle(host);
          continue;
        }
        ring.push_back(host);
        if (host->active >= perHostLimit || now < host->notBefore || host->lookup == Host::Lookup::Pending) continue;
        if (needsLookup(*host, now)) {
          lookUp(host);
          continue;
        }
        std::unique_ptr<Transfer> transfer = std::move(host->queue.front());
        host->queue.pop_front();
        if (!begin(std::move(transfer), now)) {
          // Could not even make a handle: wait a moment with everything.
          globalNotBefore = now + kExhaustionPauseMs;
          return;
        }
        started = true;
      }
    }
  }

  // False when the transfer went back to its queue (no handle could be made).
  bool begin(std::unique_ptr<Transfer> transfer, long long now) {
    Host* host = transfer->host;
    CURL* handle = curl_easy_init();
    if (!handle) {
      host->queue.push_front(std::move(transfer));
      return false;
    }
    transfer->handle = handle;
    transfer->body.clear();
    transfer->capped = false;
    transfer->followedFirstRedirect = false;
    transfer->redirectRefused = false;
    transfer->socketErrno = 0;
    transfer->startedAt = now;
    transfer->pausedFor = 0;
    configure(*transfer, transfer->prepared);
    if (host->lookup == Host::Lookup::Done) {
      transfer->resolveList.reset(curl_slist_append(nullptr, host->resolveEntry.c_str()));
      curl_easy_setopt(handle, CURLOPT_RESOLVE, transfer->resolveList.get());
    }
    if (!transfer->target.empty()) {
      // A set target would be sent again to every host a redirect leads to, so
      // the first redirect is followed here and the rest by curl.
      curl_easy_setopt(handle, CURLOPT_REQUEST_TARGET, transfer->target.c_str());
      curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    }
    if (curl_multi_add_handle(multi, handle) != CURLM_OK) {
      curl_easy_cleanup(handle);
      transfer->handle = nullptr;
      host->queue.push_front(std::move(transfer));
      return false;
    }
    ++transfer->attempts;
    ++host->active;
    if (settings.perHostDelayMs > 0) host->notBefore = now + settings.perHostDelayMs;
    const long long spacing = host->lastStart < 0 ? -1 : now - host->lastStart;
    host->lastStart = now;
    if (transfer->seq == 0) transfer->seq = nextSeq++;
    const std::uint64_t seq = transfer->seq;
    running.emplace(seq, std::move(transfer));
    std::lock_guard lock(statsMutex);
    if (spacing >= 0 && (stats.minStartSpacingMs < 0 || spacing < stats.minStartSpacingMs))
      stats.minStartSpacingMs = spacing;
    stats.peakTransfers = std::max(stats.peakTransfers, running.size());
    stats.peakTransfersPerHost = std::max(stats.peakTransfersPerHost, static_cast<std::size_t>(host->active));
    return true;
  }

  void configure(Transfer& transfer, const std::string& url) {
    CURL* handle = transfer.handle;
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_PRIVATE, &transfer);
    curl_easy_setopt(handle, CURLOPT_SHARE, share);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    // Removing a handle whose lookup curl still runs (a redirect to a new
    // host) does not wait for the lookup to end.
    curl_easy_setopt(handle, CURLOPT_QUICK_EXIT, 1L);
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
    curl_easy_setopt(handle, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, acceptHeader);
    curl_easy_setopt(handle, CURLOPT_COOKIEFILE, "");  // cookies on, from the shared store only
    // A connection of its own per fetch, as the server must see it.
    curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(handle, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, settings.maxRedirects);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, settings.connectTimeoutMs);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, settings.lowSpeedBytesPerSecond);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, settings.lowSpeedSeconds);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!settings.caFile.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, settings.caFile.c_str());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &Impl::collect);
    transfer.engine = this;
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, transfer.errorBuffer);
    curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, &Impl::openSocket);
    curl_easy_setopt(handle, CURLOPT_OPENSOCKETDATA, &transfer);
  }

  // Opens the transfer's socket as curl would, but keeps the reason when it
  // cannot: curl reports a failed socket() as a failed connect with no error
  // number, which would read as a refusal.
  static curl_socket_t openSocket(void* user, curlsocktype, curl_sockaddr* address) {
    const curl_socket_t fd = socket(address->family, address->socktype, address->protocol);
    if (fd == CURL_SOCKET_BAD) {
#ifdef _WIN32
      const int error = WSAGetLastError();
      static_cast<Transfer*>(user)->socketErrno = error == WSAEMFILE ? EMFILE : error == WSAENOBUFS ? ENOBUFS : error;
#else
      static_cast<Transfer*>(user)->socketErrno = errno;
#endif
    }
    return fd;
  }

  static Transfer* transferOf(CURL* handle) {
    char* pointer = nullptr;
    curl_easy_getinfo(handle, CURLINFO_PRIVATE, &pointer);
    return reinterpret_cast<Transfer*>(pointer);
  }

  bool isOldest(const Transfer& transfer) const { return !running.empty() && running.begin()->first == transfer.seq; }

  // May this transfer take bytes although the budget is spent?
  bool mayExceedBudget(const Transfer& transfer) const {
    return isOldest(transfer) && handed.load(std::memory_order_acquire) == 0;
  }

  bool overBudgetWith(std::size_t extra) const {
    return buffered.load(std::memory_order_acquire) + extra > settings.maxBufferedBytes;
  }

  // Body bytes as they come. Past the page's cap the transfer is stopped and
  // the first `cap` bytes kept (curl's own limit does not stop a chunked
  // body). Past the budget transfers pause; when no finished page is waiting
  // for the pool (which would give bytes back), the oldest goes on anyway, so
  // the budget can never lock everything up.
  static size_t collect(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    return static_cast<Impl*>(transfer->engine)->collectBytes(*transfer, data, size * count);
  }

  size_t collectBytes(Transfer& transfer, char* data, size_t n) {
    const std::size_t room = settings.maxBodyBytes - transfer.body.size();
    const std::size_t taken = std::min(n, room);
    if (taken > 0 && overBudgetWith(taken) && !mayExceedBudget(transfer)) {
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
    if (taken < n) {
      transfer.capped = true;
      return 0;  // aborts the transfer
    }
    return n;
  }

  // Paused transfers go on once the budget has room again (the oldest at
  // once). They are offered the room in turn, starting after the one resumed
  // last, so that no transfer waits while younger ones take every byte freed.
  void resumePaused() {
    if (pausedCount == 0) {
      wantsWakeOnRelease.store(false, std::memory_order_release);
      return;
    }
    const long long now = nowMs();
    auto resume = [&](Transfer& transfer) {
      if (!transfer.paused || (overBudgetWith(1) && !mayExceedBudget(transfer))) return;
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

  // Attempts past their deadline end as timed out; paused time is not counted.
  void expireOverdue(long long now) {
    if (settings.totalTimeoutMs <= 0 || now < nextDeadlineCheck) return;
    nextDeadlineCheck = now + kDeadlineCheckMs;
    std::vector<std::uint64_t> overdue;
    for (const auto& [seq, transfer] : running) {
      const long long paused = transfer->pausedFor + (transfer->paused ? now - transfer->pausedSince : 0);
      if (now - transfer->startedAt - paused > settings.totalTimeoutMs) overdue.push_back(seq);
    }
    for (std::uint64_t seq : overdue) {
      auto found = running.find(seq);
      std::unique_ptr<Transfer> transfer = std::move(found->second);
      running.erase(found);
      settle(std::move(transfer), CURLE_OPERATION_TIMEDOUT, now);
    }
  }

  // ---- finished transfers ----

  void collectDone(long long now) {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      Transfer* raw = transferOf(message->easy_handle);
      const CURLcode code = message->data.result;
      auto found = running.find(raw->seq);
      if (found == running.end()) continue;
      if (followRawTargetRedirect(*raw, code)) continue;
      std::unique_ptr<Transfer> transfer = std::move(found->second);
      running.erase(found);
      settle(std::move(transfer), code, now);
    }
  }

  // The first redirect of a request with a target of its own is followed by
  // hand (see begin). True when the transfer went on.
  bool followRawTargetRedirect(Transfer& transfer, CURLcode code) {
    if (transfer.target.empty() || transfer.followedFirstRedirect || code != CURLE_OK) return false;
    long status = 0;
    char* location = nullptr;
    curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(transfer.handle, CURLINFO_REDIRECT_URL, &location);
    if (!isRedirectStatus(status) || location == nullptr) return false;
    releaseBytes(transfer.body.size());
    transfer.body.clear();  // the redirect's own body is never the answer
    if (settings.maxRedirects < 1) {
      transfer.redirectRefused = true;  // as curl would have said with its own limit of none
      return false;
    }
    transfer.followedFirstRedirect = true;
    transfer.redirectUrl = location;  // owned by the handle until it is changed
    curl_multi_remove_handle(multi, transfer.handle);
    curl_easy_setopt(transfer.handle, CURLOPT_REQUEST_TARGET, nullptr);
    curl_easy_setopt(transfer.handle, CURLOPT_URL, transfer.redirectUrl.c_str());
    curl_easy_setopt(transfer.handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(transfer.handle, CURLOPT_MAXREDIRS, settings.maxRedirects - 1);
    return curl_multi_add_handle(multi, transfer.handle) == CURLM_OK;
  }

  struct Verdict {
    FetchFailure failure = FetchFailure::None;
    bool transient = false;
  };

  static Verdict classify(CURLcode code, bool capped, long status, double connectSeconds, long osErrno) {
    if (code == CURLE_OK || (code == CURLE_WRITE_ERROR && capped)) {
      if (status >= 400) return {FetchFailure::HttpStatus, isTransientStatus(status)};
      return {};
    }
    switch (code) {
      case CURLE_COULDNT_CONNECT:
        return {osErrno == ECONNREFUSED || osErrno == 0 ? FetchFailure::Refused : FetchFailure::NetworkError, true};
      case CURLE_COULDNT_RESOLVE_HOST:
      case CURLE_COULDNT_RESOLVE_PROXY:
        return {FetchFailure::NameNotResolved, true};
      case CURLE_OPERATION_TIMEDOUT:
        if (connectSeconds <= 0) return {FetchFailure::ConnectTimeout, true};
        return {FetchFailure::TransferTimeout, true};
      case CURLE_RECV_ERROR:
      case CURLE_SEND_ERROR:
      case CURLE_GOT_NOTHING:
      case CURLE_PARTIAL_FILE:
        return {FetchFailure::Reset, true};
      case CURLE_PEER_FAILED_VERIFICATION:
      case CURLE_SSL_CACERT_BADFILE:
      case CURLE_SSL_ISSUER_ERROR:
      case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        return {FetchFailure::BadCertificate, false};
      case CURLE_SSL_CONNECT_ERROR:
        return {FetchFailure::TlsFailed, false};
      case CURLE_TOO_MANY_REDIRECTS:
        return {FetchFailure::TooManyRedirects, false};
      case CURLE_UNSUPPORTED_PROTOCOL:
      case CURLE_URL_MALFORMAT:
        return {FetchFailure::BadUrl, false};
      default:
        return {FetchFailure::NetworkError, false};
    }
  }

  long retryDelayMs(const Transfer& transfer, long retryAfterSeconds) {
    // 1 s, 2 s, 4 s ... from the base, each between three quarters and five quarters of itself.
    const int exponent = std::min(transfer.attempts - 1, 20);
    const double base = static_cast<double>(settings.retryBaseDelayMs) * static_cast<double>(1LL << exponent);
    std::uniform_real_distribution<double> jitter(0.75, 1.25);
    double delay = base * jitter(random);
    if (retryAfterSeconds > 0) delay = std::max(delay, static_cast<double>(retryAfterSeconds) * 1000.0);
    return static_cast<long>(std::min(delay, static_cast<double>(settings.retryMaxDelayMs)));
  }

  void settle(std::unique_ptr<Transfer> transfer, CURLcode code, long long now) {
    CURL* handle = transfer->handle;
    long status = 0, osErrno = 0;
    double connectSeconds = 0;
    curl_off_t retryAfter = 0;
    char* effective = nullptr;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(handle, CURLINFO_OS_ERRNO, &osErrno);
    curl_easy_getinfo(handle, CURLINFO_CONNECT_TIME, &connectSeconds);
    curl_easy_getinfo(handle, CURLINFO_RETRY_AFTER, &retryAfter);
    curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &effective);
    char* contentTypeHeader = nullptr;
    curl_easy_getinfo(handle, CURLINFO_CONTENT_TYPE, &contentTypeHeader);
    std::string contentType = contentTypeHeader ? contentTypeHeader : "";  // curl's copy goes with the handle
    long redirects = 0;
    curl_easy_getinfo(handle, CURLINFO_REDIRECT_COUNT, &redirects);
    // Without a redirect the page is the URL as sent: curl's copy may be
    // normalised (a "/" added to a bare host).
    std::string finalUrl =
        redirects == 0 && !transfer->followedFirstRedirect ? transfer->prepared : (effective ? effective : "");
    Host* host = transfer->host;

    std::string body = std::move(transfer->body);
    transfer->body.clear();
    takeOffTheNetwork(*transfer);

    if (transfer->socketErrno != 0) osErrno = transfer->socketErrno;
    const bool exhausted = (code == CURLE_COULDNT_CONNECT && isExhaustionErrno(osErrno)) || code == CURLE_OUT_OF_MEMORY;
    // A refusal is no sign of a busy host (a full accept queue drops SYNs, it
    // does not refuse): nothing listens, as while a server restarts. It is a
    // failed attempt of this page, retried by the retry rules, and leaves the
    // host's limit alone.
    // While other transfers of ours run, they give descriptors back as they
    // end, so the wait has no end of its own; alone, a page waits a while.
    if (exhausted && (!running.empty() || ++transfer->exhaustionWaits <= kMaxFreeRequeues)) {
      // Out of descriptors or memory: lower the limit, wait a moment and try
      // again without counting it.
      releaseBytes(body.size());
      --transfer->attempts;
      effectiveCap = std::max(1, static_cast<int>(running.size()));
      capSuccesses = 0;
      globalNotBefore = now + kExhaustionPauseMs;
      {
        std::lock_guard lock(statsMutex);
        ++stats.exhaustionWaits;
      }
      host->queue.push_front(std::move(transfer));
      enterRing(host);
      return;
    }

    const Verdict verdict = transfer->redirectRefused ? Verdict{FetchFailure::TooManyRedirects, false}
                                                      : classify(code, transfer->capped, status, connectSeconds, osErrno);
    if (verdict.failure == FetchFailure::None) noteSuccess();
    FetchResult result;
    result.body = std::move(body);
    result.httpStatus = status;
    result.finalUrl = std::move(finalUrl);
    result.contentType = std::move(contentType);
    result.retryAfterSeconds = static_cast<long long>(retryAfter);
    retryOrFinish(std::move(transfer), verdict, now, std::move(result));
  }

  // A failed attempt that may be made again waits for its time; anything else
  // ends the page with `result`.
  void retryOrFinish(std::unique_ptr<Transfer> transfer, Verdict verdict, long long now, FetchResult result = {}) {
    // A server that wants to be left alone for longer than we ever wait gets
    // no further attempt; the page fails now and can be fetched on a later run.
    const long long retryAfter = result.retryAfterSeconds;
    const bool asksTooLong = verdict.transient && retryAfter > 0 && retryAfter * 1000 > settings.retryMaxDelayMs;
    if (verdict.transient && !asksTooLong && transfer->attempts <= settings.retries) {
      releaseBytes(result.body.size());
      transfer->dueAt = now + retryDelayMs(*transfer, static_cast<long>(retryAfter));
      {
        std::lock_guard lock(statsMutex);
        ++stats.retries;
      }
      const long long due = transfer->dueAt;
      ++transfer->host->waitingRetries;
      waiting.emplace(due, std::move(transfer));
      return;
    }
    result.attempts = transfer->attempts;
    if (verdict.failure != FetchFailure::None) {
      result.outcome = FetchOutcome::Failed;
      result.failure = asksTooLong ? FetchFailure::RetryLater : verdict.failure;
    }
    finish(std::move(transfer), std::move(result));
  }

  static constexpr int kMaxFreeRequeues = 200;  // about ten seconds of waiting per page

  void noteSuccess() {
    if (effectiveCap < settings.maxConcurrentTransfers && ++capSuccesses >= kSuccessesPerStep) {
      ++effectiveCap;
      capSuccesses = 0;
    }
  }

  // Retries whose time has come go back to the front of their host's queue.
  void promoteDue(long long now) {
    while (!waiting.empty() && waiting.begin()->first <= now) {
      std::unique_ptr<Transfer> transfer = std::move(waiting.begin()->second);
      waiting.erase(waiting.begin());
      Host* host = transfer->host;
      --host->waitingRetries;
      host->queue.push_front(std::move(transfer));
      enterRing(host);
    }
  }

  // ---- the loop ----

  void run() {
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
      curl_multi_poll(multi, nullptr, 0, static_cast<int>(timeout), nullptr);
    }
    // Shutting down: everything still queued, waiting or under way is cancelled.
    takeCommands();
    cancelMatching([](TransferGroup) { return true; });
  }

  // The next due retry or the end of a wait that holds a queued page back; 0
  // for none. Waits that have already ended are no reason to wake: a page
  // they held back waits on the total limit or the budget, and a finished
  // transfer or returned bytes wake the loop for those.
  long long nextWake(long long now) const {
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
  bool canStartNow(long long now) const {
    if (static_cast<int>(running.size()) >= effectiveCap) return false;
    if (overBudget() && !running.empty()) return false;
    if (now < globalNotBefore) return false;
    for (const Host* host : ring)
      if (!host->queue.empty() && host->active < perHostLimit && now >= host->notBefore &&
          host->lookup != Host::Lookup::Pending)
        return true;
    return false;
  }
};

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
      impl_->commands.push_back(std::move(command));
      curl_multi_wakeup(impl_->multi);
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
  impl_->commands.push_back(std::move(command));
  curl_multi_wakeup(impl_->multi);
}

void TransferEngine::cancelOwnerAndWait(std::uint32_t owner) {
  {
    std::lock_guard lock(impl_->commandMutex);
    Command command;
    command.kind = Command::CancelOwner;
    command.owner = owner;
    impl_->commands.push_back(std::move(command));
    curl_multi_wakeup(impl_->multi);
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
