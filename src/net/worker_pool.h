// A fixed set of threads that run short CPU tasks in the order they were posted.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zorvek {

class WorkerPool {
 public:
  // threads == 0: one per core (at least two).
  explicit WorkerPool(std::size_t threads = 0);
  ~WorkerPool();  // runs what is still queued, then joins
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void post(std::function<void()> task);
  // Queues the tasks in their order under one lock and wakes no more
  // threads than there are tasks.
  void postAll(std::vector<std::function<void()>>& tasks);
  std::size_t threadCount() const { return threads_.size(); }

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace zorvek
