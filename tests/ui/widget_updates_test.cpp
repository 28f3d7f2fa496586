// Window updates applied to the widgets: the progress bar's arithmetic, the
// log box's line ends, the run buttons and the list.
#include <QAction>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include "fake_desktop.h"
#include "text/conversions.h"
#include "ui/result_list_model.h"
#include "ui/result_list_view.h"
#include "ui/widget_updates.h"

using namespace zorvek;

namespace {

struct UpdatesRig {
  UpdatesRig() : model(rows), list(model, desktop) {
    progress.setRange(0, 100);
    progress.setValue(0);
  }
  WidgetUpdates updates() { return WidgetUpdates({&status, &progress, &log, &list, &start, &stop, &clear}); }

  test::FakeDesktop desktop;
  ResultList rows;
  ResultListModel model;
  ResultListView list;
  QLabel status;
  QProgressBar progress;
  QPlainTextEdit log;
  QPushButton start, stop;
  QAction clear{nullptr};
};

}  // namespace

class WidgetUpdatesTest : public QObject {
  Q_OBJECT

 private slots:
  void progress_data() {
    QTest::addColumn<int>("maximum");
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("steps");
    QTest::addColumn<int>("expected");
    QTest::newRow("steps from a position") << 10 << 3 << 2 << 5;
    QTest::newRow("a step past the maximum starts over") << 10 << 10 << 1 << 0;
    QTest::newRow("a position above the maximum is clamped") << 10 << 25 << 0 << 10;
    QTest::newRow("a position below the minimum is clamped") << 10 << -4 << 0 << 0;
    QTest::newRow("a maximum of 0 keeps the bar empty") << 0 << 5 << 0 << 0;
  }

  void progress() {
    QFETCH(int, maximum);
    QFETCH(int, position);
    QFETCH(int, steps);
    UpdatesRig rig;
    WidgetUpdates updates = rig.updates();
    updates.progressMaximum(maximum);
    updates.progressPosition(position);
    for (int i = 0; i < steps; ++i) updates.progressStep();
    QTEST(rig.progress.value(), "expected");
    updates.progressToMaximum();
    // A maximum of 0 would draw busy stripes at the end: the bar shows full instead.
    QCOMPARE(rig.progress.maximum(), maximum == 0 ? 1 : maximum);
    QCOMPARE(rig.progress.value(), rig.progress.maximum());
  }

  // Busy stripes (a range of 0 to 0) say that a run goes on: never once it ended.
  void noBusyStripesWhenIdle_data() {
    QTest::addColumn<bool>("completed");  // completed, or stopped
    QTest::addColumn<int>("expected");
    QTest::newRow("completed: full") << true << 1;
    QTest::newRow("stopped: empty") << false << 0;
  }

  void noBusyStripesWhenIdle() {
    QFETCH(bool, completed);
    UpdatesRig rig;
    WidgetUpdates updates = rig.updates();
    updates.runButtons(true);
    updates.progressMaximum(0);  // a run with nothing to do
    QCOMPARE(rig.progress.maximum(), 0);  // busy while it runs
    if (completed) {
      updates.progressToMaximum();
    } else {
      updates.progressPosition(0);
    }
    updates.runButtons(false);
    QCOMPARE(rig.progress.minimum(), 0);
    QCOMPARE(rig.progress.maximum(), 1);
    QTEST(rig.progress.value(), "expected");
    // The next run sets its own range.
    updates.runButtons(true);
    updates.progressMaximum(20);
    QCOMPARE(rig.progress.maximum(), 20);
  }

  // A run of steps lands where the same number of single steps would.
  void progressStepsMatchSingleSteps_data() {
    QTest::addColumn<int>("maximum");
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("steps");
    QTest::newRow("within the range") << 10 << 2 << 5;
    QTest::newRow("across the wrap") << 10 << 8 << 7;
    QTest::newRow("several wraps") << 4 << 1 << 23;
    QTest::newRow("from below the minimum") << 10 << -1 << 3;
    QTest::newRow("no steps") << 10 << 6 << 0;
  }

  void progressStepsMatchSingleSteps() {
    QFETCH(int, maximum);
    QFETCH(int, position);
    QFETCH(int, steps);
    UpdatesRig single, run;
    WidgetUpdates singleUpdates = single.updates();
    WidgetUpdates runUpdates = run.updates();
    for (auto* updates : {&singleUpdates, &runUpdates}) updates->progressMaximum(maximum);
    if (position >= 0) {
      singleUpdates.progressPosition(position);
      runUpdates.progressPosition(position);
    } else {
      single.progress.reset();  // the bar's own "no value" below its minimum
      run.progress.reset();
    }
    for (int i = 0; i < steps; ++i) singleUpdates.progressStep();
    runUpdates.progressSteps(steps);
    QCOMPARE(run.progress.value(), single.progress.value());
  }

  void negativeMaximumIsKept() {
    UpdatesRig rig;
    WidgetUpdates updates = rig.updates();
    updates.progressMaximum(-5);
    QCOMPARE(rig.progress.maximum(), -5);
    updates.progressToMaximum();
    QCOMPARE(rig.progress.value(), -5);
  }

  void logLinesKeepOneLineEach() {
    UpdatesRig rig;
    WidgetUpdates updates = rig.updates();
    updates.logLine(utf8ToAnsi("http://a.cn/  共搜得手机号码:2个\r\n"));
    updates.logLine("http://b.cn/  x\r\n");
    QCOMPARE(rig.log.toPlainText(), QStringLiteral("http://a.cn/  共搜得手机号码:2个\nhttp://b.cn/  x\n"));
    QCOMPARE(rig.log.document()->blockCount(), 3);  // two lines and the empty one after them
  }

  void logLinesInOneInsertionKeepTheExactText() {
    const std::vector<std::string> lines = {utf8ToAnsi("http://a.cn/  共搜得手机号码:2个\r\n"), "half\r",
                                            "\nrest\r\n", "", "last\r\n"};
    UpdatesRig single, run;
    WidgetUpdates singleUpdates = single.updates();
    for (const auto& line : lines) singleUpdates.logLine(line);
    run.updates().logLines(lines);
    // A lone CR ending one line does not pair with the next line's LF.
    QCOMPARE(run.log.toPlainText(), single.log.toPlainText());
    QCOMPARE(run.log.document()->blockCount(), single.log.document()->blockCount());
  }

  void rowsAppendedScrollToTheRowAsked() {
    UpdatesRig rig;
    rig.list.resize(300, 120);
    rig.list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&rig.list));
    for (int i = 0; i < 200; ++i) rig.rows.append(std::to_string(13800130000LL + i), "t", "p", "c", "http://a.cn/");
    rig.updates().rowsAppended(150, 99);
    QCOMPARE(rig.model.rowCount(), 150);
    QVERIFY(rig.list.viewport()->rect().contains(rig.list.visualRect(rig.model.index(99, 0))));
    QVERIFY(!rig.list.viewport()->rect().intersects(rig.list.visualRect(rig.model.index(149, 0))));
    // More rows announced than the store holds unshown: only those it holds.
    rig.updates().rowsAppended(80, -1);
    QCOMPARE(rig.model.rowCount(), 200);
  }

  void buttonsStatusAndRows() {
    UpdatesRig rig;
    WidgetUpdates updates = rig.updates();
    updates.runButtons(true);
    QVERIFY(!rig.start.isEnabled());
    QVERIFY(rig.stop.isEnabled());
    QVERIFY(!rig.clear.isEnabled());  // the list is cleared only while idle
    updates.runButtons(false);
    QVERIFY(rig.start.isEnabled());
    QVERIFY(!rig.stop.isEnabled());
    QVERIFY(rig.clear.isEnabled());
    updates.stopCaption(utf8ToAnsi("停止"));
    QCOMPARE(rig.stop.text(), QStringLiteral("停止"));
    updates.statusText(utf8ToAnsi("正在努力的搜索号码中..."));
    QCOMPARE(rig.status.text(), QStringLiteral("正在努力的搜索号码中..."));

    const int position = rig.rows.append("13800130001", "t", "p", "c", "http://a.cn/");
    updates.rowAppended(position, true);
    QCOMPARE(rig.model.rowCount(), 1);
    rig.rows.removeAt(0);
    updates.rowRemoved(0);
    QCOMPARE(rig.model.rowCount(), 0);
  }
};

QTEST_MAIN(WidgetUpdatesTest)
#include "widget_updates_test.moc"
