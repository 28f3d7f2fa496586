// Ctrl-C, SIGTERM and SIGHUP as the Stop command: the handler only records the
// signal, which the main thread's event loop reads. A second one ends the
// process at once.
#pragma once

namespace zorvek::cli {

void installInterruptHandler();
bool interruptRequested();
// The first stopping signal received, 0 when none.
int interruptSignal();

// Exit status after a stop by Ctrl-C (128 + SIGINT, as shells report it).
inline constexpr int kInterruptedExitCode = 130;

// Exit status after a stop by a signal: 128 + its number (130 for Ctrl-C).
int interruptedExitCode();

}  // namespace zorvek::cli
