// The one queued path from the core to the window: order kept, no waiting.
#include <QTest>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "ui/queued_window_updates.h"

using namespace zorvek;

namespace {

// Records every update with the thread it was carried out on.
class Recorder : public NullWindowUpdates {
 public:
  void statusText(const std::string& text) override { record(text); }
  void logLine(const std::string& text) override { record("log " + text); }
  void runButtons(bool running) override { record(running ? "running" : "idle"); }

  std::vector<std::string> seen;
  std::vector<std::thread::id> threads;

 private:
  void record(std::string text) {
    seen.push_back(std::move(text));
    threads.push_back(std::this_thread::get_id());
  }
};

}  // namespace

class QueuedWindowUpdatesTest : public QObject {
  Q_OBJECT

 private slots:
  void workersUpdatesArriveInTheOrderMadeOnTheUiThread() {
    QObject receiver;
    Recorder recorder;
    QueuedWindowUpdates queue(receiver, recorder);
    std::mutex runLock;  // as the core posts its workers' updates under the run lock
    std::vector<std::string> made;
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t) {
      workers.emplace_back([&, t] {
        for (int i = 0; i < 500; ++i) {
          std::lock_guard lock(runLock);
          made.push_back(std::to_string(t) + ":" + std::to_string(i));
          queue.statusText(made.back());
        }
      });
    }
    // The workers finish without the UI thread running a single event.
    for (auto& worker : workers) worker.join();
    QVERIFY(recorder.seen.empty());

    QTRY_COMPARE_WITH_TIMEOUT(recorder.seen.size(), made.size(), 60000);
    QCOMPARE(recorder.seen, made);
    for (const auto& id : recorder.threads) QCOMPARE(id, std::this_thread::get_id());
  }

  void ownUpdatesQueueBehindThoseWaiting() {
    QObject receiver;
    Recorder recorder;
    QueuedWindowUpdates queue(receiver, recorder);
    std::thread worker([&] {
      queue.logLine("page");
      queue.statusText("done");
    });
    worker.join();
    queue.runButtons(false);  // posted on the UI thread itself
    QTRY_COMPARE_WITH_TIMEOUT(recorder.seen.size(), std::size_t{3}, 60000);
    QCOMPARE(recorder.seen, (std::vector<std::string>{"log page", "done", "idle"}));
  }

  void detachedQueueDropsEverything() {
    QObject receiver;
    Recorder recorder;
    QueuedWindowUpdates queue(receiver, recorder);
    queue.statusText("queued before");
    queue.detach();
    queue.statusText("after");
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    QVERIFY(recorder.seen.empty());
  }
};

QTEST_MAIN(QueuedWindowUpdatesTest)
#include "queued_window_updates_test.moc"
