#include "cli/interrupt.h"

#include <atomic>
#include <csignal>
#include <cstdlib>

namespace zorvek::cli {

namespace {

std::atomic<bool> requested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the flag is set from a signal handler");

extern "C" void onInterrupt(int) {
  if (requested.exchange(true)) std::_Exit(kInterruptedExitCode);
  // Some platforms reset the handler after each signal.
  std::signal(SIGINT, onInterrupt);
}

}  // namespace

void installInterruptHandler() { std::signal(SIGINT, onInterrupt); }

bool interruptRequested() { return requested.load(); }

}  // namespace zorvek::cli
