// The worker pool: tasks handed over together run in their order, and every
// thread the batch needs is woken for it.
#include "net/worker_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

namespace zorvek {
namespace {

using namespace std::chrono_literals;

// The batch sizes cover one task, exactly the pool's threads and more tasks
// than threads; each task of a batch waits until all of the first `threads`
// tasks have begun, so a batch that woke too few threads never gets there.
struct BatchCase {
  std::size_t threads;
  std::size_t tasks;
};

class WorkerPoolBatches : public testing::TestWithParam<BatchCase> {};

TEST_P(WorkerPoolBatches, WakesAThreadForEachTaskItCanRunAtOnce) {
  const BatchCase c = GetParam();
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t begun = 0;
  std::size_t ended = 0;
  std::vector<std::size_t> order;
  const std::size_t together = std::min(c.threads, c.tasks);
  bool allMet = true;
  {
    WorkerPool pool(c.threads);
    std::vector<std::function<void()>> batch;
    for (std::size_t k = 0; k < c.tasks; ++k) {
      batch.emplace_back([&, k] {
        std::unique_lock lock(mutex);
        order.push_back(k);
        ++begun;
        changed.notify_all();
        // The failure bound only; the wait ends as soon as the others have begun.
        if (!changed.wait_for(lock, 30s, [&] { return begun >= together; })) allMet = false;
        ++ended;
        changed.notify_all();
      });
    }
    pool.postAll(batch);
    EXPECT_TRUE(batch.empty());
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 60s, [&] { return ended == c.tasks; }));
  }
  EXPECT_TRUE(allMet) << "a task waited in vain for the rest of its batch to begin";
  // Taken from the queue in the order given: with one thread, that is the order run.
  if (c.threads == 1) {
    for (std::size_t k = 0; k < order.size(); ++k) EXPECT_EQ(order[k], k);
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, WorkerPoolBatches,
                         testing::Values(BatchCase{1, 1}, BatchCase{1, 5}, BatchCase{2, 2}, BatchCase{3, 3},
                                         BatchCase{3, 7}, BatchCase{4, 1}));

}  // namespace
}  // namespace zorvek
