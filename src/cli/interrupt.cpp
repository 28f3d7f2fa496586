/*
 * Keeps the first stopping signal in one atomic, written by the handler and read by the event loop
 * and the exit code.
 */
#include "cli/interrupt.h"

#include <atomic>
#include <csignal>
#include <cstdlib>

namespace zorvek::cli {

namespace {

std::atomic<int> received{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal is recorded from a signal handler");

extern "C" void onInterrupt(int number) {
  int none = 0;
  // The first SIGINT finds 0 and stores 2; a second signal finds 2 and exits with 130. _Exit skips
  // destructors and stdio flushing, which a handler must not run.
  if (!received.compare_exchange_strong(none, number)) std::_Exit(128 + received.load());
  // Some platforms reset the handler after each signal.
  std::signal(number, onInterrupt);
}

}  // namespace

void installInterruptHandler() {
  std::signal(SIGINT, onInterrupt);
  std::signal(SIGTERM, onInterrupt);
#ifdef SIGHUP
  std::signal(SIGHUP, onInterrupt);
#endif
}

bool interruptRequested() { return received.load() != 0; }

int interruptSignal() { return received.load(); }

int interruptedExitCode() {
  const int number = received.load();
  return number == 0 ? kInterruptedExitCode : 128 + number;
}

}  // namespace zorvek::cli
