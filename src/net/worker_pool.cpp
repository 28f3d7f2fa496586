/*
 * Posters append to one queue under mutex_, and the threads take tasks from its front and run them
 * with the lock released. Tasks therefore start in posting order but may overlap and finish in
 * another.
 */
#include "net/worker_pool.h"

#include <algorithm>
#include <utility>

namespace zorvek {

WorkerPool::WorkerPool(std::size_t threads) {
  if (threads == 0) threads = std::max(2u, std::thread::hardware_concurrency());
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    // Set under the lock, so a worker that has just found nothing to do cannot miss the wake-up
    // before it sleeps.
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void WorkerPool::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void WorkerPool::postAll(std::vector<std::function<void()>>& tasks) {
  if (tasks.empty()) return;
  {
    std::lock_guard lock(mutex_);
    for (auto& task : tasks) tasks_.push_back(std::move(task));
  }
  // Counted before the clear: with 8 threads, 3 tasks wake 3 and 20 wake 8.
  const std::size_t wakes = std::min(tasks.size(), threads_.size());
  tasks.clear();
  for (std::size_t i = 0; i < wakes; ++i) wake_.notify_one();
}

void WorkerPool::work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
      if (tasks_.empty()) return;  // stopping and nothing left
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

}  // namespace zorvek
