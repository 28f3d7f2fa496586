// Host scheduling: hosts served in turn within the limits in total and per
// host and the delay per host, names looked up off the loop, and the curl
// handle each start is made with.
#include "net/transfer_engine_impl.h"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

#include <algorithm>
#include <cerrno>
#include <utility>

namespace zorvek {

using namespace engine_internal;

namespace {

constexpr const char* kUserAgent = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)";
// How long the addresses of a looked-up host are used before it is looked up again.
constexpr long long kAddressesKeptMs = 60000;

}  // namespace

void TransferEngine::Impl::enterRing(Host* host) {
  if (host->inRing) return;
  host->inRing = true;
  ring.push_back(host);
}

// Asks the resolver for the host's addresses; its queued pages wait meanwhile.
void TransferEngine::Impl::lookUp(Host* host) {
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

bool TransferEngine::Impl::needsLookup(const Host& host, long long now) const {
  return host.lookup == Host::Lookup::Needed ||
         (host.lookup == Host::Lookup::Done && now - host.lookedUpAt > kAddressesKeptMs);
}

void TransferEngine::Impl::lookedUp(const std::string& key, const HostLookup& lookup) {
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
void TransferEngine::Impl::noteIfIdle(Host* host) {
  if (host->noted || !host->idle()) return;
  host->noted = true;
  mayBeIdle.push_back(host);
}

void TransferEngine::Impl::forgetIdleHosts(long long now) {
  std::erase_if(mayBeIdle, [&](Host* host) {
    if (!host->idle()) return host->noted = false, true;
    if (host->inRing || host->notBefore > now) return false;  // looked at again on a later turn
    hosts.erase(host->key);
    return true;
  });
}

// Starts what the limits allow, one per host in turn. What a delay holds
// back is woken for by nextWake.
void TransferEngine::Impl::startTransfers(long long now) {
  if (now < globalNotBefore) return;
  bool started = true;
  while (started) {
    started = false;
    const std::size_t hostsInTurn = ring.size();
    for (std::size_t i = 0; i < hostsInTurn && !ring.empty(); ++i) {
      if (static_cast<int>(running.size()) >= effectiveCap) return;
      Host* host = ring.front();
      ring.pop_front();
      if (host->queue.empty()) {
        host->inRing = false;
        noteIfIdle(host);
        continue;
      }
      ring.push_back(host);
      if (host->active >= perHostLimit || now < host->notBefore || host->lookup == Host::Lookup::Pending) continue;
      if (!budgetAllowsStart(*host)) continue;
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
bool TransferEngine::Impl::begin(std::unique_ptr<Transfer> transfer, long long now) {
  Host* host = transfer->host;
  CURL* handle = curl_easy_init();
  if (!handle) {
    host->queue.push_front(std::move(transfer));
    return false;
  }
  transfer->handle = handle;
  transfer->body.clear();
  transfer->beyondBudget = 0;
  restartSink(*transfer);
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

void TransferEngine::Impl::configure(Transfer& transfer, const std::string& url) {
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
curl_socket_t TransferEngine::Impl::openSocket(void* user, curlsocktype, curl_sockaddr* address) {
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

Transfer* TransferEngine::Impl::transferOf(CURL* handle) {
  char* pointer = nullptr;
  curl_easy_getinfo(handle, CURLINFO_PRIVATE, &pointer);
  return reinterpret_cast<Transfer*>(pointer);
}

}  // namespace zorvek
