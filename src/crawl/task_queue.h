// The work of a campaign that several processes share: pages as tasks that
// any process takes, works on and marks, until none is left.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zorvek {

enum class TaskKind {
  Page,      // a page harvested for its numbers (a followed link, or a list page in list-only mode)
  ListPage,    // a list page whose links become Page tasks
  ResultPage,  // a search engine's result page whose entries' links become Page tasks
};

// How far the whole campaign has come, over every process working on it.
struct CampaignTotals {
  std::int64_t done = 0, failed = 0, left = 0;
};

struct QueuedTask {
  std::int64_t id = 0;
  std::string url;  // code page 936
  TaskKind kind = TaskKind::Page;
};

class TaskQueue {
 public:
  virtual ~TaskQueue() = default;
  // A few tasks leased to this process, in the order they were published;
  // empty when none is free now.
  virtual std::vector<QueuedTask> take() = 0;
  // Some task is neither done, failed nor cancelled (another process may hold
  // it). Also learns whether the campaign was stopped.
  virtual bool workLeft() = 0;
  // While this process holds tasks it took and has not ended (other walkers'
  // pages under way), waits up to `limit` for one of them to end and gives
  // true; gives false at once when it holds none.
  virtual bool awaitHeldTask(std::chrono::milliseconds limit) = 0;
  // The campaign was stopped; the tasks left are cancelled.
  virtual bool stopped() const = 0;
  // New tasks; a URL the campaign already has is not added again.
  virtual void publish(const std::vector<std::string>& urls, TaskKind kind) = 0;
  // Around the harvest of a task's page: its done mark may ride on the page's own commit.
  virtual void pageDone(const QueuedTask& task) = 0;
  virtual void pageFailed(const QueuedTask& task, const std::string& reason) = 0;
  // Leases this process still holds go back to the queue.
  virtual void releaseAll() = 0;
  // The campaign's totals when they were read again since the last call (at most about once a second).
  virtual std::optional<CampaignTotals> freshTotals() = 0;

  // Every walker of this process has ended: the pages it held are done with.
  void markWalkEnded() { walkEnded_ = true; }
  bool walkEnded() const { return walkEnded_; }

 private:
  std::atomic<bool> walkEnded_{false};
};

}  // namespace zorvek
