// The walk of a shared campaign over a queue of tasks: how its walkers end
// once the last pages are under way.
#include "crawl/campaign_walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "crawl/crawl_rig.h"
#include "support/fake_engines.h"
#include "support/gate.h"

namespace zorvek {
namespace {

using test::CrawlRig;
using namespace std::chrono_literals;

// A queue in memory that counts as a shared one does: a task leased and not
// yet ended is work left, whoever holds it.
class MemoryQueue : public TaskQueue {
 public:
  explicit MemoryQueue(const std::vector<std::string>& urls) {
    for (const std::string& url : urls) tasks_.push_back({static_cast<std::int64_t>(tasks_.size() + 1), url});
  }

  std::vector<QueuedTask> take() override {
    std::lock_guard lock(mutex_);
    if (next_ == tasks_.size()) return {};
    ++held_;
    return {tasks_[next_++]};
  }
  bool workLeft() override {
    std::lock_guard lock(mutex_);
    if (held_ > 0) ++askedWhileHeld_;
    changed_.notify_all();
    return next_ < tasks_.size() || held_ > 0;
  }
  bool awaitHeldTask(std::chrono::milliseconds limit) override {
    std::unique_lock lock(mutex_);
    if (held_ == 0) return false;
    ++awaited_;
    changed_.notify_all();
    const int before = ended_;
    changed_.wait_for(lock, limit, [&] { return ended_ != before; });
    return true;
  }
  bool stopped() const override { return false; }
  void publish(const std::vector<std::string>&, TaskKind) override {}
  void pageDone(const QueuedTask&) override { end(); }
  void pageFailed(const QueuedTask&, const std::string&) override { end(); }
  void releaseAll() override {
    std::lock_guard lock(mutex_);
    held_ = 0;
    ++ended_;
    changed_.notify_all();
  }
  std::optional<CampaignTotals> freshTotals() override { return std::nullopt; }

  // Until a walker with nothing to take waits, one way or the other, while another's page is under way.
  bool waitForAnIdleWalker(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return awaited_ > 0 || askedWhileHeld_ > 0; });
  }
  int askedWhileHeld() {
    std::lock_guard lock(mutex_);
    return askedWhileHeld_;
  }

 private:
  void end() {
    std::lock_guard lock(mutex_);
    --held_;
    ++ended_;
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<QueuedTask> tasks_;
  std::size_t next_ = 0;
  int held_ = 0, ended_ = 0, awaited_ = 0, askedWhileHeld_ = 0;
};

// While the last page is under way, the walkers that found nothing more to
// take wait for it to end here, instead of asking the shared queue again and
// again whether work is left (and sleeping between the questions), so the
// campaign ends as soon as its last page does.
TEST(CampaignWalkTest, IdleWalkersWaitForTheLastPageInsteadOfAskingTheQueue) {
  test::FakeSite site;
  test::Gate held;
  site.server().route("/held", [&](const test::Request&) {
    test::Reply reply;
    reply.body = test::FakeSite::pageWithNumbers({test::testNumber(1)});
    reply.beforeLastPiece = [&] { held.wait(); };
    return reply;
  });
  site.contactPage("/free", {test::testNumber(2)});
  MemoryQueue queue({site.url("/held"), site.url("/free")});
  test::Controls controls;
  controls.keywordMode = false;
  controls.listPagesOnly = true;
  controls.pauseIntervalText = "0";
  controls.pauseSecondsText = "0";
  CrawlRig& rig = CrawlRig::make(controls);
  ASSERT_TRUE(rig.controller.startWalk(
      [&](EntryId entry, RunNumber run) { runCampaignWalk(rig.controller, entry, run, queue); }));

  ASSERT_TRUE(queue.waitForAnIdleWalker(60s));
  held.open();
  ASSERT_TRUE(rig.waitIdle());
  EXPECT_EQ(queue.askedWhileHeld(), 0);
  std::vector<std::string> numbers = rig.numbers();
  std::sort(numbers.begin(), numbers.end());
  EXPECT_EQ(numbers, (std::vector<std::string>{test::testNumber(1), test::testNumber(2)}));
}

}  // namespace
}  // namespace zorvek
