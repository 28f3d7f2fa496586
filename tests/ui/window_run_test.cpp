// Whole runs through the window: a keyword search against a loopback engine
// and site, a directory walk, rows arriving in the list, and the status texts
// of completion and Stop.
#include <QProgressBar>
#include <QRadioButton>
#include <algorithm>
#include <QTest>
#include <sqlite3.h>

#include "support/fake_engines.h"
#include "window_rig.h"

using namespace zorvek;
using namespace zorvek::test;

namespace {

// Deletes what an earlier run of the test left behind, so the window starts without a stored
// keyword file. Give each test its own name: WindowRig also builds the user settings path from
// this one by adding ".user.ini".
QString freshKeywordFile(const char* name) {
  const QString path = scratchPath(QString::fromUtf8(name));
  QFile::remove(path);
  return path;
}

}  // namespace

// Each slot follows the same path: start loopback servers, put their addresses and a database into
// the settings, build a rig, fill the boxes, click the start button and check what the window
// shows. Settings must be complete before WindowRig::make, because the rig's constructor opens the
// database and hands the engines to the controller. Controls are looked up by object name, and a
// wrong name ends the whole test program through qFatal.
class WindowRunTest : public QObject {
  Q_OBJECT

 private slots:
  // Two pages offer five numbers, but three rows are expected: 13800130001 is on both pages, and
  // 13900000000 falls in segment 1390000, which the one-segment database does not hold (5 - 1 - 1
  // = 3).
  void rowsArriveAndTheRunCompletes() {
    // Servers live until the process ends, like everything a late worker may touch.
    auto* engines = new FakeEngines;
    auto* site = new FakeSite;
    site->numbersAt("a", {"13800130001", "13800130002"});
    site->numbersAt("b", {"13800130003", "13800130001", "13900000000"});  // a repeat, and an unknown segment
    // The lambda copies the pointer, not the local variable, so a request that arrives after this
    // function has returned still finds the site.
    engines->answer(0, [site](const Request&) { return std::vector<std::string>{site->linkTo("a"), site->linkTo("b")}; });
    AppSettings settings = WindowRig::defaultSettings();
    settings.engines = engines->settings();
    // The single segment 1380013 is the first seven digits of the 1380013000x numbers, which is
    // where the carrier and city checked below come from.
    settings.database.file = oneSegmentDatabase("keyword_run_test.px");
    WindowRig& rig = WindowRig::make(freshKeywordFile("keyword_run_test_zvgjz.txt"), settings);
    rig.window.show();
    rig.find<QPlainTextEdit>("编辑框1")->setPlainText(QStringLiteral("手机"));
    rig.find<QLineEdit>("编辑框2")->setText(QStringLiteral("1"));

    QTest::mouseClick(rig.find<QPushButton>("开始按钮"), Qt::LeftButton);

    // The run works in the background, so the macro keeps the event loop turning until the text
    // appears, for two minutes at most. Only the start and the end of the text are compared
    // because the elapsed time between them varies.
    QTRY_VERIFY_WITH_TIMEOUT(rig.window.statusText().startsWith(QStringLiteral("查找页面完毕")), 120000);
    const QString status = rig.window.statusText();
    QVERIFY2(status.startsWith(QStringLiteral("查找页面完毕,共搜得手机号码:3个!用时:")), qPrintable(status));
    QVERIFY2(status.endsWith(QStringLiteral("秒!")), qPrintable(status));

    ResultListView& list = rig.window.resultView();
    QCOMPARE(list.model()->rowCount(), 3);
    QStringList numbers;
    // Columns checked here: 0 is the row's position counted from 1, 1 the number, 2 the carrier, 4
    // the city and 5 the page address.
    for (int row = 0; row < 3; ++row) {
      numbers << list.model()->index(row, 1).data().toString();
      QCOMPARE(list.model()->index(row, 0).data().toString(), QString::number(row + 1));
      QCOMPARE(list.model()->index(row, 2).data().toString(), QStringLiteral("中国移动"));
      QCOMPARE(list.model()->index(row, 4).data().toString(), QStringLiteral("广州"));
      QVERIFY(list.model()->index(row, 5).data().toString().startsWith(QStringLiteral("http://127.0.0.1:")));
    }
    // Sorted first, so the test does not depend on which of the two pages delivers its rows first.
    numbers.sort();
    QCOMPARE(numbers, (QStringList{"13800130001", "13800130002", "13800130003"}));

    QVERIFY(rig.find<QPushButton>("开始按钮")->isEnabled());
    QVERIFY(!rig.find<QPushButton>("按钮5停止")->isEnabled());
    QCOMPARE(rig.find<QPushButton>("按钮5停止")->text(), QStringLiteral("停止"));
    // A completed run leaves the bar full; a stopped one puts it back to 0, as the last test
    // checks.
    auto* progress = rig.find<QProgressBar>("进度条1");
    QCOMPARE(progress->value(), progress->maximum());
    const QStringList log = rig.find<QPlainTextEdit>("编辑框11")->toPlainText().split('\n', Qt::SkipEmptyParts);
    QCOMPARE(log.size(), 2);  // one line per harvested page
    for (const QString& line : log) QVERIFY2(line.contains(QStringLiteral("  共搜得手机号码:")), qPrintable(line));
    QCOMPARE(engines->requests(0).size(), std::size_t{1});
  }

  // A run whose pages could not be opened says how many in its log when it ends, as zorvek-cli does.
  void aRunEndsWithTheCountOfFailedPagesInTheLog() {
    auto* engines = new FakeEngines;
    engines->answer(0, [](const Request&) {
      // Nothing listens there: each link is refused.
      return std::vector<std::string>{"http://127.0.0.1:1/a", "http://127.0.0.1:1/b"};
    });
    AppSettings settings = WindowRig::defaultSettings();
    settings.engines = engines->settings();
    settings.database.file = oneSegmentDatabase("keyword_run_test.px");
    // Without retries each refused link counts as failed after its first attempt.
    settings.fetcher.retries = 0;
    WindowRig& rig = WindowRig::make(freshKeywordFile("window_run_test_failed_zvgjz.txt"), settings);
    rig.window.show();
    rig.find<QPlainTextEdit>("编辑框1")->setPlainText(QStringLiteral("手机"));
    rig.find<QLineEdit>("编辑框2")->setText(QStringLiteral("1"));

    QTest::mouseClick(rig.find<QPushButton>("开始按钮"), Qt::LeftButton);

    QTRY_VERIFY_WITH_TIMEOUT(rig.window.statusText().startsWith(QStringLiteral("查找页面完毕")), 120000);
    const QStringList log = rig.find<QPlainTextEdit>("编辑框11")->toPlainText().split('\n', Qt::SkipEmptyParts);
    // Two refused links and the closing count make three lines, and the count must be the last of
    // them.
    QCOMPARE(log.size(), 3);
    QCOMPARE(log.back(), fromAnsi(texts::failedPagesCount(2)));
  }

  // Boxes 4 and 5 limit the walk to list pages 1 and 2, and box 7 keeps only links containing
  // "/contact/". Page 1 yields /contact/a, page 2 yields /contact/b and drops /other, so two
  // numbers arrive and page 3 is not requested.
  void navigationRunReadsItsBoxesWhileItRuns() {
    auto* site = new FakeSite;
    site->contactPage("/contact/a", {"13800130011"});
    site->contactPage("/contact/b", {"13800130012"});
    site->contactPage("/other", {"13800130013"});  // does not pass the link filter
    site->listPage(1, "<a href=\"" + site->url("/contact/a") + "\">a</a>");
    site->listPage(2, "<a href=\"" + site->url("/contact/b") + "\">b</a> <a href=\"" + site->url("/other") + "\">o</a>");
    site->listPage(3, "<a href=\"" + site->url("/contact/c") + "\">past the end page</a>");
    AppSettings settings = WindowRig::defaultSettings();
    settings.database.file = oneSegmentDatabase("keyword_run_test.px");
    WindowRig& rig = WindowRig::make(freshKeywordFile("window_run_test_nav_zvgjz.txt"), settings);
    rig.window.show();
    QTest::mouseClick(rig.find<QRadioButton>("单选框2"), Qt::LeftButton);
    rig.find<QLineEdit>("编辑框3")->setText(QString::fromStdString(site->listTemplate()));
    rig.find<QLineEdit>("编辑框4")->setText(QStringLiteral("1"));
    rig.find<QLineEdit>("编辑框5")->setText(QStringLiteral("2"));
    rig.find<QLineEdit>("编辑框6")->setText(QStringLiteral("1"));
    rig.find<QLineEdit>("编辑框7")->setText(QStringLiteral("/contact/"));
    // This 1 and the 0 in the next box return in the pause line checked below: after 1 page, pause
    // 0 seconds.
    rig.find<QLineEdit>("编辑框9")->setText(QStringLiteral("1"));
    rig.find<QLineEdit>("编辑框10")->setText(QStringLiteral("0"));

    QTest::mouseClick(rig.find<QPushButton>("开始按钮"), Qt::LeftButton);

    QTRY_VERIFY_WITH_TIMEOUT(rig.window.statusText().startsWith(QStringLiteral("查找页面完毕")), 120000);
    QVERIFY2(rig.window.statusText().startsWith(QStringLiteral("查找页面完毕,共搜得手机号码:2个!用时:")),
             qPrintable(rig.window.statusText()));
    ResultListView& list = rig.window.resultView();
    QCOMPARE(list.model()->rowCount(), 2);
    // Row order is compared directly here, unlike in the keyword test: the row from list page 1
    // must come before the one from page 2.
    QCOMPARE(list.model()->index(0, 1).data().toString(), QStringLiteral("13800130011"));
    QCOMPARE(list.model()->index(1, 1).data().toString(), QStringLiteral("13800130012"));
    QCOMPARE(list.model()->index(1, 5).data().toString(), QString::fromStdString(site->url("/contact/b")));
    // The pause boxes were read as they stand: one pause line per followed link.
    const QString log = rig.find<QPlainTextEdit>("编辑框11")->toPlainText();
    QCOMPARE(log.count(QStringLiteral("搜索页面达到1页,暂停:0秒.")), 2);
    QCOMPARE(log.count(QStringLiteral("  共搜得手机号码:1个")), 2);
    // The site's record of requested paths shows that the filtered link and the third list page
    // were not fetched at all, which a missing row alone would not prove.
    const std::vector<std::string> targets = site->targets();
    QVERIFY(std::find(targets.begin(), targets.end(), "/other") == targets.end());
    QVERIFY(std::find(targets.begin(), targets.end(), "/list?page=3") == targets.end());
  }

  // A template character that code page 936 cannot hold would be sent as "?":
  // Start refuses it, says so and fetches nothing.
  void templateThatCodePage936CannotHoldIsRefused() {
    auto* site = new FakeSite;
    AppSettings settings = WindowRig::defaultSettings();
    settings.database.file = oneSegmentDatabase("keyword_run_test.px");
    WindowRig& rig = WindowRig::make(freshKeywordFile("window_run_test_gbk_zvgjz.txt"), settings);
    rig.window.show();
    QTest::mouseClick(rig.find<QRadioButton>("单选框2"), Qt::LeftButton);
    // The address and its {page} placeholder are usable and lead to a live server, so the Korean
    // text is the only reason left for a refusal.
    rig.find<QLineEdit>("编辑框3")->setText(QString::fromStdString(site->url("/list?page={page}&q=")) +
                                             QStringLiteral("한국"));

    QTest::mouseClick(rig.find<QPushButton>("开始按钮"), Qt::LeftButton);

    // Compared without waiting: the message must already be recorded when the click returns.
    QCOMPARE(rig.desktop.messages.size(), std::size_t{1});
    QCOMPARE(rig.desktop.messages[0].title, fromAnsi(texts::errorTitle()));
    QCOMPARE(rig.desktop.messages[0].style, kStyleError);
    QVERIFY(rig.find<QPushButton>("开始按钮")->isEnabled());
    QVERIFY(site->targets().empty());
  }

  void exportDuringARunIsRefusedAndStopEndsIt() {
    // The engine holds its reply for five seconds, which keeps the run active while the test tries
    // a second start, an export and Stop.
    auto* slowEngine = new LoopbackServer;
    slowEngine->route(enginePath(0), [](const Request&) {
      Reply reply;
      reply.delay = std::chrono::milliseconds(5000);
      return reply;
    });
    AppSettings settings = WindowRig::defaultSettings();
    settings.engines.hosts[0] = slowEngine->hostPort();
    settings.database.file = oneSegmentDatabase("keyword_run_test.px");
    WindowRig& rig = WindowRig::make(freshKeywordFile("keyword_run_test_slow_zvgjz.txt"), settings);
    rig.window.show();
    // Puts one row in the list before the run. The delayed engine supplies none, so this is the 1
    // in the stopped text at the end.
    rig.addRow("13800130001", "中国移动", "广东", "广州", "http://a.cn/");
    rig.find<QPlainTextEdit>("编辑框1")->setPlainText(QStringLiteral("手机"));
    rig.find<QLineEdit>("编辑框2")->setText(QStringLiteral("1"));

    QTest::mouseClick(rig.find<QPushButton>("开始按钮"), Qt::LeftButton);
    // The state must change within the click itself, while the Stop button may follow a little
    // later, hence the waiting check on the next line.
    QCOMPARE(rig.controller.state(), RunState::Running);
    QTRY_VERIFY(rig.find<QPushButton>("按钮5停止")->isEnabled());
    QVERIFY(!rig.find<QPushButton>("开始按钮")->isEnabled());
    // Kept to detect a second start: had startRun begun another run, the current number would no
    // longer equal this one.
    const RunNumber run = rig.controller.currentRun();

    // Start again from the menu: ignored.
    rig.window.startRun();
    QCOMPARE(rig.controller.currentRun(), run);
    QVERIFY(rig.desktop.messages.empty());

    // Supplies a file name for the save dialog, so a missing path cannot be what prevents the
    // export.
    rig.desktop.savePath = scratchPath(QStringLiteral("during-run.txt"));
    QTest::mouseClick(rig.find<QPushButton>("导出按钮"), Qt::LeftButton);
    QCOMPARE(static_cast<int>(rig.desktop.messages.size()), 1);
    QCOMPARE(rig.desktop.messages[0].text, fromAnsi(texts::exportRunActive()));
    QCOMPARE(rig.desktop.messages[0].title, fromAnsi(texts::exportRunActiveTitle()));
    QCOMPARE(rig.desktop.messages[0].style, 16);
    QCOMPARE(rig.controller.state(), RunState::Running);  // the run goes on

    QTest::mouseClick(rig.find<QPushButton>("按钮5停止"), Qt::LeftButton);
    // Stop takes effect asynchronously, so the text is awaited; the button states and the progress
    // bar are checked only after it has appeared.
    QTRY_COMPARE(rig.window.statusText(), fromAnsi(texts::stopped(1)));
    QVERIFY(rig.find<QPushButton>("开始按钮")->isEnabled());
    QVERIFY(!rig.find<QPushButton>("按钮5停止")->isEnabled());
    QCOMPARE(rig.find<QProgressBar>("进度条1")->value(), 0);
  }
};

// Supplies main with a QApplication and runs the private slots in declared order. The .moc include
// below is needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(WindowRunTest)
#include "window_run_test.moc"
