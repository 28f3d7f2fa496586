// Ctrl-C as the Stop command: the handler only raises a flag, which the main
// thread's event loop reads. A second Ctrl-C ends the process at once.
#pragma once

namespace zorvek::cli {

void installInterruptHandler();
bool interruptRequested();

// Exit status after a stop by Ctrl-C (128 + SIGINT, as shells report it).
inline constexpr int kInterruptedExitCode = 130;

}  // namespace zorvek::cli
