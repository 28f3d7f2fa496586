/*
 * Runs the blocking getaddrinfo on up to kThreads detached threads that take jobs from one queue.
 * lookUp() queues a job and wakes or starts a thread; that thread resolves the name and calls the
 * answer itself. The queue, counters and stop flag live in a shared State that each thread
 * co-owns, so destroying the resolver need not wait for a lookup.
 */
#include "net/host_resolver.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace zorvek {

// Every member is guarded by `mutex`. `threads` counts the threads started, busy or not; `idle`
// counts those waiting for a job.
struct HostResolver::State {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::pair<std::string, std::function<void(HostLookup)>>> queue;
  std::size_t threads = 0;
  std::size_t idle = 0;
  bool stopping = false;
};

namespace {

HostLookup resolve(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type, getaddrinfo may list the same address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  HostLookup lookup;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0) return lookup;
  for (addrinfo* item = list; item; item = item->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    std::string address;
    if (item->ai_family == AF_INET) {
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(item->ai_addr)->sin_addr, text, sizeof text);
      address = text;
    } else if (item->ai_family == AF_INET6) {
      inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(item->ai_addr)->sin6_addr, text, sizeof text);
      address = std::string("[") + text + "]";
    } else {
      continue;
    }
    if (lookup.addresses.find(address) != std::string::npos) continue;
    if (!lookup.addresses.empty()) lookup.addresses += ',';
    lookup.addresses += address;
  }
  freeaddrinfo(list);
  lookup.found = !lookup.addresses.empty();
  return lookup;
}

}  // namespace

HostResolver::HostResolver() : state_(std::make_shared<State>()) {}

HostResolver::~HostResolver() {
  {
    std::lock_guard lock(state_->mutex);
    // Set under the lock, so a thread about to sleep cannot miss it.
    state_->stopping = true;
    state_->queue.clear();
  }
  state_->wake.notify_all();
}

void HostResolver::lookUp(std::string host, std::function<void(HostLookup)> answer) {
  std::lock_guard lock(state_->mutex);
  state_->queue.emplace_back(std::move(host), std::move(answer));
  // With all threads busy the job just waits: a thread tests the queue before it sleeps, so a
  // notification that reaches nobody loses nothing.
  if (state_->idle > 0 || state_->threads >= kThreads) {
    state_->wake.notify_one();
    return;
  }
  // Detached: the state is shared, so a thread may outlive the resolver.
  ++state_->threads;
  try {
    std::thread([state = state_] {
      std::unique_lock lock(state->mutex);
      for (;;) {
        ++state->idle;
        state->wake.wait(lock, [&] { return state->stopping || !state->queue.empty(); });
        --state->idle;
        if (state->stopping) return;
        auto job = std::move(state->queue.front());
        state->queue.pop_front();
        // The lock is released for the slow lookup and the answer, so other lookups can be queued
        // meanwhile and the answer may itself call lookUp().
        lock.unlock();
        job.second(resolve(job.first));
        lock.lock();
      }
    }).detach();
  } catch (const std::system_error&) {
    --state_->threads;  // no thread to be had now: the next lookup tries again
  }
}

bool isAddressLiteral(const std::string& host) {
  // Brackets alone decide here; what they enclose is not parsed.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') return true;
  in_addr v4{};
  return inet_pton(AF_INET, host.c_str(), &v4) == 1;
}

}  // namespace zorvek
