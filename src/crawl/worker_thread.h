// Detached worker threads with a small stack.
#pragma once

#include <cstdint>
#include <functional>

namespace zorvek {

using ThreadHandle = std::uint64_t;  // 0: no thread

// Starts `body` on a new detached thread. Returns 0 when the thread cannot be started.
ThreadHandle startWorkerThread(std::function<void()> body);

// Tests: when set, decides for each start whether it fails (true = fail).
void setThreadStartFailureForTesting(std::function<bool()> shouldFail);

}  // namespace zorvek
