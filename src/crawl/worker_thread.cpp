// Detached worker threads. Each task gets its own thread at once and nothing
// ever joins it, so the stack is kept small: many thousands may be alive
// together, most of them waiting on a socket.
#include "crawl/worker_thread.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

#if defined(__unix__) || defined(__APPLE__)
#include <pthread.h>
#include <climits>
#else
#include <system_error>
#include <thread>
#endif

namespace zorvek {
namespace {

// Enough for a fetch through curl and OpenSSL, code-page conversion and the
// number scan, with room to spare; far below the platform default of 8 MiB.
constexpr std::size_t kWorkerStackBytes = 512 * 1024;

std::atomic<ThreadHandle> lastHandle{0};

std::mutex failureHookMutex;
std::function<bool()> failureHook;

bool injectedFailure() {
  std::lock_guard<std::mutex> guard(failureHookMutex);
  return failureHook && failureHook();
}

ThreadHandle nextHandle() { return lastHandle.fetch_add(1, std::memory_order_relaxed) + 1; }

#if defined(__unix__) || defined(__APPLE__)
// --- POSIX: a detached pthread with an explicit stack size. ---
void* threadEntry(void* argument) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(argument));
  (*body)();
  return nullptr;
}

bool startDetached(std::function<void()>& body) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  std::size_t minimum = static_cast<std::size_t>(PTHREAD_STACK_MIN);
  std::size_t stack = kWorkerStackBytes < minimum ? minimum : kWorkerStackBytes;
  pthread_attr_setstacksize(&attributes, stack);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  auto* owned = new std::function<void()>(std::move(body));
  pthread_t thread;
  int result = pthread_create(&thread, &attributes, &threadEntry, owned);
  pthread_attr_destroy(&attributes);
  if (result != 0) {
    delete owned;
    return false;
  }
  return true;
}
// --- end of POSIX part ---
#else
bool startDetached(std::function<void()>& body) {
  try {
    std::thread(std::move(body)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}
#endif

}  // namespace

ThreadHandle startWorkerThread(std::function<void()> body) {
  if (injectedFailure()) return 0;
  if (!startDetached(body)) return 0;
  return nextHandle();
}

void setThreadStartFailureForTesting(std::function<bool()> shouldFail) {
  std::lock_guard<std::mutex> guard(failureHookMutex);
  failureHook = std::move(shouldFail);
}

}  // namespace zorvek
