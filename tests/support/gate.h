// Opens once; until then whoever waits on it waits (for a minute at most, so
// that a test that fails early still ends). A test holds a loopback page's
// last piece on one until it has seen what it waits for.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace zorvek::test {

class Gate {
 public:
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    opened_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    opened_.wait_for(lock, std::chrono::seconds(60), [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

}  // namespace zorvek::test
