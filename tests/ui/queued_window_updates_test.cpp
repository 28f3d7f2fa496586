// The one queued path from the core to the window: order kept, no waiting.
#include <QTest>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "fake_desktop.h"
#include "ui/queued_window_updates.h"
#include "ui/result_list_model.h"
#include "ui/result_list_view.h"
#include "ui/widget_updates.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>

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

// Records the calls a target that takes runs gets, merged ones included.
class RunsRecorder : public WindowUpdateRuns {
 public:
  void statusText(const std::string& text) override { seen.push_back("status " + text); }
  void progressMaximum(int maximum) override { seen.push_back("maximum " + std::to_string(maximum)); }
  void progressPosition(int position) override { seen.push_back("position " + std::to_string(position)); }
  void progressStep() override { seen.push_back("steps 1"); }
  void progressToMaximum() override { seen.push_back("to maximum"); }
  void logLine(const std::string& text) override { seen.push_back("log " + text); }
  void rowAppended(int, bool scrollTo) override { rowsAppended(1, scrollTo ? 0 : -1); }
  void rowRemoved(int position) override { seen.push_back("removed " + std::to_string(position)); }
  void runButtons(bool running) override { seen.push_back(running ? "running" : "idle"); }
  void stopCaption(const std::string& text) override { seen.push_back("caption " + text); }
  void rowsAppended(int count, int scrollTo) override {
    seen.push_back("rows " + std::to_string(count) + " scroll " + std::to_string(scrollTo));
  }
  void logLines(const std::vector<std::string>& lines) override {
    std::string joined = "log";
    for (const auto& line : lines) joined += " " + line;
    seen.push_back(joined);
  }
  void progressSteps(int count) override { seen.push_back("steps " + std::to_string(count)); }

  std::vector<std::string> seen;
};

// The window's widgets behind the queue; every status text applied is
// checked against the rows the list shows at that moment.
struct WidgetRig : WidgetUpdates {
  WidgetRig() : WidgetUpdates({&status, &progress, &log, &list, &start, &stop}), model(rows), list(model, desktop) {}

  void statusText(const std::string& text) override {
    WidgetUpdates::statusText(text);
    statusWithShownRows.emplace_back(std::stoi(text), model.rowCount());
  }

  test::FakeDesktop desktop;
  ResultList rows;
  ResultListModel model;
  ResultListView list;
  QLabel status;
  QProgressBar progress;
  QPlainTextEdit log;
  QPushButton start, stop;
  std::vector<std::pair<int, int>> statusWithShownRows;  // (rows counted, rows shown)
};

// Slices end after `updates` updates, and the next follows without a pause.
void sliceEvery(QueuedWindowUpdates& queue, std::size_t updates) {
  queue.setSliceLimits(std::chrono::seconds(60), updates, std::chrono::microseconds(0));
}

// Runs the flush events posted to `receiver` once: the flushes re-posted meanwhile wait.
void runPostedFlushes(QObject& receiver) { QCoreApplication::sendPostedEvents(&receiver, QEvent::MetaCall); }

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

  void mergedFlushKeepsTheOrderMade() {
    QObject receiver;
    RunsRecorder recorder;
    QueuedWindowUpdates queue(receiver, recorder);
    std::thread worker([&] {
      for (int i = 1; i <= 3; ++i) {
        queue.rowAppended(i - 1, i != 3);
        queue.statusText(std::to_string(i));
        queue.progressStep();
        queue.logLine("page" + std::to_string(i));
      }
      queue.progressToMaximum();
      queue.progressStep();
      queue.statusText("done");
      queue.runButtons(false);
      queue.stopCaption("stop");
      queue.rowAppended(3, false);
      queue.rowRemoved(0);
      queue.statusText("after");
    });
    worker.join();
    QTRY_VERIFY_WITH_TIMEOUT(!recorder.seen.empty() && recorder.seen.back() == "status after", 60000);
    // Rows before the status text that counts them, the last status text
    // before the buttons, the rare state changes each in its place.
    QCOMPARE(recorder.seen, (std::vector<std::string>{"rows 3 scroll 1", "steps 3", "to maximum", "steps 1",
                                                      "log page1 page2 page3", "status done", "idle",
                                                      "caption stop", "rows 1 scroll -1", "removed 0",
                                                      "status after"}));
  }

  void statusTextNeverCountsRowsNotShown() {
    QObject receiver;
    WidgetRig rig;
    QueuedWindowUpdates queue(receiver, rig);
    // Small slices, so the window is seen between many of them.
    sliceEvery(queue, 7);
    std::mutex runLock;
    constexpr int kWorkers = 4, kRowsEach = 300;
    std::vector<std::thread> workers;
    for (int t = 0; t < kWorkers; ++t) {
      workers.emplace_back([&, t] {
        for (int i = 0; i < kRowsEach; ++i) {
          std::lock_guard lock(runLock);
          const int position = rig.rows.append(std::to_string(13800000000LL + t * kRowsEach + i), "t", "p", "c",
                                                "http://a.cn/");
          queue.rowAppended(position, true);
          queue.statusText(std::to_string(position + 1));
        }
      });
    }
    constexpr int kTotal = kWorkers * kRowsEach;
    QTRY_VERIFY_WITH_TIMEOUT(!rig.statusWithShownRows.empty() && rig.statusWithShownRows.back().first == kTotal,
                             60000);
    for (auto& worker : workers) worker.join();
    QVERIFY(rig.statusWithShownRows.size() > 1);
    for (const auto& [counted, shown] : rig.statusWithShownRows) QVERIFY2(counted <= shown, qPrintable(QString::number(counted)));
    QCOMPARE(rig.model.rowCount(), kTotal);
    QCOMPARE(rig.status.text(), QString::number(kTotal));
  }

  void slicedFlushAppliesEverythingInOrder() {
    QObject receiver;
    Recorder recorder;
    QueuedWindowUpdates queue(receiver, recorder);
    sliceEvery(queue, 3);
    std::thread worker([&] {
      for (int i = 1; i <= 5; ++i) queue.statusText(std::to_string(i));
    });
    worker.join();
    runPostedFlushes(receiver);
    QCOMPARE(recorder.seen, (std::vector<std::string>{"1", "2", "3"}));
    // Made after the first slice ran: it stays behind the rest of the list.
    queue.runButtons(false);
    runPostedFlushes(receiver);
    QCOMPARE(recorder.seen, (std::vector<std::string>{"1", "2", "3", "4", "5", "idle"}));
  }

  void slicedMergedFlushEndsWithTheLastState() {
    QObject receiver;
    RunsRecorder recorder;
    QueuedWindowUpdates queue(receiver, recorder);
    sliceEvery(queue, 4);
    for (int i = 0; i < 3; ++i) {
      queue.rowAppended(i, true);
      queue.statusText(std::to_string(i + 1));
    }
    queue.runButtons(false);
    runPostedFlushes(receiver);
    // The first slice is a prefix: two rows and the status text counting them.
    QCOMPARE(recorder.seen, (std::vector<std::string>{"rows 2 scroll 1", "status 2"}));
    runPostedFlushes(receiver);
    QCOMPARE(recorder.seen, (std::vector<std::string>{"rows 2 scroll 1", "status 2", "rows 1 scroll 0",
                                                      "status 3", "idle"}));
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
