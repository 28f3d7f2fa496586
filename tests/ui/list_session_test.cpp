// The window's list survives the program: runs, deletions and 清空结果列表
// reach one session file, and the next start brings that list back with
// 恢复上次结果; 打开会话… loads or deletes any session.
#include <QComboBox>
#include <QDialog>
#include <QMenu>
#include <QMenuBar>
#include <QTableWidget>
#include <QTest>
#include <atomic>
#include <filesystem>

#include "session/session_recorder.h"
#include "session/sqlite_session_store.h"
#include "support/fake_engines.h"
#include "ui/session_list_dialog.h"
#include "window_rig.h"

using namespace zorvek;
using namespace zorvek::test;

namespace {

QAction* startMenuItem(MainWindow& window, const char* caption) {
  for (QAction* action : window.menuBar()->findChild<QMenu*>(QStringLiteral("开始菜单"))->actions()) {
    if (action->text() == QString::fromUtf8(caption)) return action;
  }
  qFatal("no item %s", caption);
}

// Every row as the list shows it, top to bottom, one line of six fields each.
QStringList listTexts(MainWindow& window) {
  QAbstractItemModel& model = *window.resultView().model();
  QStringList rows;
  for (int row = 0; row < model.rowCount(); ++row) {
    QStringList fields;
    for (int column = 0; column < 6; ++column) fields << model.index(row, column).data().toString();
    rows << fields.join(QLatin1Char('|'));
  }
  return rows;
}

// One program's life: a window over the session file, as the program makes it.
struct Program {
  WindowRig& rig;
  SqliteSessionStore& store;

  // What the program does after its window closed: the controller is done, the store writes the rest.
  void close() {
    rig.window.close();
    QTRY_COMPARE(rig.controller.state(), RunState::Idle);
    store.flush();
  }
};

// A test's own keyword file, user file and session file, and a loopback engine
// whose n-th request is answered with the links of answers[n] (none past the end).
class Scenario {
 public:
  Scenario(const char* name, std::vector<std::vector<std::string>> answers)
      : keywordFile_(scratchPath(QString::fromUtf8(name) + QStringLiteral("_zvgjz.txt"))),
        storeFile_(scratchPath(QString::fromUtf8(name) + QStringLiteral(".sqlite")).toStdString()) {
    QFile::remove(keywordFile_);
    QFile::remove(keywordFile_ + QStringLiteral(".user.ini"));
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(storeFile_ + suffix);
    // Servers live until the process ends, like everything a late worker may touch.
    engines_ = new FakeEngines;
    site = new FakeSite;
    auto* asked = new std::atomic<std::size_t>{0};
    engines_->answer(0, [asked, answers = std::move(answers)](const Request&) {
      const std::size_t n = asked->fetch_add(1);
      return n < answers.size() ? answers[n] : std::vector<std::string>{};
    });
  }

  // Starts the program again over the same files.
  Program start() {
    AppSettings settings = WindowRig::defaultSettings();
    settings.engines = engines_->settings();
    settings.database.file = oneSegmentDatabase("list_session_test.px");
    WindowRig& rig = WindowRig::make(keywordFile_, settings);
    auto& store = *SqliteSessionStore::open(storeFile_).release();
    auto* recorder = new SessionRecorder(store);
    recorder->attach(rig.controller, rig.rows);
    rig.window.setSessionStore(&store, recorder);
    rig.window.show();
    return {rig, store};
  }

  // A keyword run of one result page, to its end.
  static void run(Program& program) {
    program.rig.find<QPlainTextEdit>("编辑框1")->setPlainText(QStringLiteral("手机"));
    program.rig.find<QLineEdit>("编辑框2")->setText(QStringLiteral("1"));
    program.rig.window.statusText(std::string());  // the status of an earlier run would pass for this one's
    QTest::mouseClick(program.rig.find<QPushButton>("开始按钮"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(program.rig.window.statusText().startsWith(QStringLiteral("查找页面完毕")), 120000);
  }

  FakeSite* site = nullptr;

 private:
  QString keywordFile_;
  std::string storeFile_;
  FakeEngines* engines_ = nullptr;
};

}  // namespace

class ListSessionTest : public QObject {
  Q_OBJECT

 private slots:
  // Two runs with rows, a run that finds nothing, a close: every row comes back, in the list's order.
  void aRunAnEmptyRunAndACloseLeaveTheWholeListToRestore() {
    auto* site = new FakeSite;
    site->numbersAt("a", {"13800130005", "13800130001", "13800130003"});
    site->numbersAt("b", {"13800130004", "13800130002"});
    Scenario scenario("list_session_whole", {{site->linkTo("a")}, {site->linkTo("b")}, {}});
    Program first = scenario.start();
    Scenario::run(first);
    Scenario::run(first);
    QCOMPARE(first.rig.rows.count(), 5);
    Scenario::run(first);  // finds nothing
    const QStringList before = listTexts(first.rig.window);
    first.close();

    // One session for the list, with each run inside it; the last one completed.
    const std::vector<SessionInfo> sessions = first.store.listSessions();
    QCOMPARE(sessions.size(), std::size_t{1});
    QCOMPARE(sessions[0].rows, 5);
    QCOMPARE(sessions[0].end, SessionEnd::Completed);

    Program second = scenario.start();
    // The next start says that rows wait, and 恢复上次结果 brings them back.
    QCOMPARE(second.rig.window.statusText(), fromAnsi(texts::unexportedRowsWaiting(5)));
    startMenuItem(second.rig.window, "恢复上次结果")->trigger();
    QCOMPARE(listTexts(second.rig.window), before);
    QCOMPARE(second.rig.window.statusText(), fromAnsi(texts::restored(5)));

    // The restored list is the session: a further run adds to it.
    Scenario::run(second);
    QCOMPARE(second.store.listSessions().size(), std::size_t{1});
  }

  void deletionsAndClearSurviveARestart() {
    auto* site = new FakeSite;
    site->numbersAt("a", {"13800130011", "13800130012", "13800130013", "13800130014"});
    Scenario scenario("list_session_deletions", {{site->linkTo("a")}});
    Program first = scenario.start();
    Scenario::run(first);
    ResultListView& list = first.rig.window.resultView();
    for (int row : {1, 3}) {
      list.selectionModel()->select(list.model()->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    list.deleteSelectedRows();
    const QStringList kept = listTexts(first.rig.window);
    QCOMPARE(kept.size(), 2);
    first.close();

    Program second = scenario.start();
    startMenuItem(second.rig.window, "恢复上次结果")->trigger();
    QStringList numbers;
    for (const QString& row : listTexts(second.rig.window)) numbers << row.section(QLatin1Char('|'), 1, 1);
    QStringList keptNumbers;
    for (const QString& row : kept) keptNumbers << row.section(QLatin1Char('|'), 1, 1);
    QCOMPARE(numbers, keptNumbers);

    second.rig.desktop.answerYes = true;
    startMenuItem(second.rig.window, "清空结果列表")->trigger();
    QCOMPARE(second.rig.window.statusText(), fromAnsi(texts::listCleared()));
    second.close();

    // Nothing waits, and nothing comes back.
    Program third = scenario.start();
    QCOMPARE(third.rig.window.statusText(), QStringLiteral("Zorvek网络开发"));
    startMenuItem(third.rig.window, "恢复上次结果")->trigger();
    QCOMPARE(third.rig.rows.count(), 0);
  }

  // An export of every row leaves nothing waiting; a region's export does not.
  void onlyAnExportOfEveryRowEndsTheWaitingNotice_data() {
    QTest::addColumn<int>("regionKind");
    QTest::addColumn<bool>("waiting");
    QTest::newRow("every row") << 0 << false;
    QTest::newRow("one province") << 1 << true;
  }
  void onlyAnExportOfEveryRowEndsTheWaitingNotice() {
    QFETCH(int, regionKind);
    QFETCH(bool, waiting);
    auto* site = new FakeSite;
    site->numbersAt("a", {"13800130021", "13800130022"});
    const QByteArray name = QByteArray("list_session_export_") + QByteArray::number(regionKind);
    Scenario scenario(name.constData(), {{site->linkTo("a")}});
    Program first = scenario.start();
    Scenario::run(first);
    first.rig.find<QComboBox>("组合框2")->setCurrentIndex(regionKind);
    if (regionKind == 1) first.rig.find<QLineEdit>("编辑框12")->setText(QStringLiteral("广东"));
    first.rig.desktop.savePath = scratchPath(QString::fromLatin1(name) + QStringLiteral(".txt"));
    QTest::mouseClick(first.rig.find<QPushButton>("导出按钮"), Qt::LeftButton);
    QVERIFY(QFile::exists(*first.rig.desktop.savePath));
    first.close();

    Program second = scenario.start();
    QVERIFY2((second.rig.window.statusText() == fromAnsi(texts::unexportedRowsWaiting(2))) == waiting,
             qPrintable(second.rig.window.statusText()));
  }

  // A run ended by the user is stopped; one ended by closing the window never ended by choice.
  void howARunEndsIsRecorded_data() {
    QTest::addColumn<bool>("byClose");
    QTest::addColumn<int>("ending");
    QTest::newRow("停止") << false << static_cast<int>(SessionEnd::Stopped);
    QTest::newRow("close") << true << static_cast<int>(SessionEnd::Interrupted);
  }
  void howARunEndsIsRecorded() {
    QFETCH(bool, byClose);
    QFETCH(int, ending);
    auto* slowEngine = new LoopbackServer;
    slowEngine->route(enginePath(0), [](const Request&) {
      Reply reply;
      reply.delay = std::chrono::milliseconds(5000);
      return reply;
    });
    Scenario scenario(byClose ? "list_session_end_close" : "list_session_end_stop", {});
    Program program = scenario.start();
    program.rig.controller.setEngineSettings([&] {
      EngineSettings engines;
      engines.hosts[0] = slowEngine->hostPort();
      return engines;
    }());
    program.rig.find<QPlainTextEdit>("编辑框1")->setPlainText(QStringLiteral("手机"));
    QTest::mouseClick(program.rig.find<QPushButton>("开始按钮"), Qt::LeftButton);
    QCOMPARE(program.rig.controller.state(), RunState::Running);
    if (byClose) {
      program.close();
    } else {
      QTest::mouseClick(program.rig.find<QPushButton>("按钮5停止"), Qt::LeftButton);
      program.store.flush();
    }
    QCOMPARE(static_cast<int>(program.store.listSessions().at(0).end), ending);
  }

  void openSessionsListsLoadsAndDeletes() {
    Scenario scenario("list_session_open", {});
    Program program = scenario.start();
    ResultRow row;
    row[Type] = utf8ToAnsi("中国移动");
    const SessionId older = program.store.beginSession({"older", SessionMode::Keywords, "k", "1"});
    for (const char* number : {"13900139001", "13900139002"}) {
      row[Number] = number;
      program.store.rowAppended(older, row);
    }
    program.store.endSession(older, SessionEnd::Completed);
    const SessionId campaign = program.store.beginSession({"campaign", SessionMode::Navigation, "t", "1-2 step 1"});
    row[Number] = "13900139003";
    program.store.rowAppended(campaign, row);
    program.store.flush();

    startMenuItem(program.rig.window, "打开会话…")->trigger();
    auto* dialog = program.rig.window.findChild<SessionListDialog*>();
    QVERIFY(dialog);
    QTRY_VERIFY(dialog->isVisible());
    QTableWidget& table = dialog->table();
    // Newest first: name, start, rows, ending.
    QCOMPARE(table.rowCount(), 2);
    QCOMPARE(table.item(0, 0)->text(), QStringLiteral("campaign"));
    QCOMPARE(table.item(0, 2)->text(), QStringLiteral("1"));
    QCOMPARE(table.item(0, 3)->text(), QStringLiteral("中断"));
    QCOMPARE(table.item(1, 0)->text(), QStringLiteral("older"));
    QCOMPARE(table.item(1, 1)->text(), QString::fromStdString(sessionTimeText(program.store.findSession("older")->startedAt)));
    QCOMPARE(table.item(1, 2)->text(), QStringLiteral("2"));
    QCOMPARE(table.item(1, 3)->text(), QStringLiteral("完成"));

    // Deleting asks first; a No keeps the session.
    table.selectRow(0);
    program.rig.desktop.answerYes = false;
    dialog->deleteChosen();
    QCOMPARE(program.store.listSessions().size(), std::size_t{2});
    program.rig.desktop.answerYes = true;
    dialog->deleteChosen();
    QCOMPARE(program.store.listSessions().size(), std::size_t{1});
    QVERIFY(program.store.numbersOf(campaign).empty());
    QCOMPARE(table.rowCount(), 1);

    table.selectRow(0);
    dialog->loadChosen();
    QCOMPARE(program.rig.rows.count(), 2);
    QCOMPARE(program.rig.window.resultView().model()->index(1, 1).data().toString(), QStringLiteral("13900139002"));

    // The loaded session is the list's now: the dialog keeps it from being deleted under the list.
    startMenuItem(program.rig.window, "打开会话…")->trigger();
    QTRY_VERIFY(program.rig.window.findChildren<SessionListDialog*>().size() >= 1);
    SessionListDialog* again = nullptr;
    for (SessionListDialog* each : program.rig.window.findChildren<SessionListDialog*>()) {
      if (each->isVisible()) again = each;
    }
    QVERIFY(again);
    again->table().selectRow(0);
    QVERIFY(!again->findChild<QPushButton*>(QStringLiteral("删除"))->isEnabled());
    again->deleteChosen();
    QCOMPARE(program.store.listSessions().size(), std::size_t{1});
  }
};

QTEST_MAIN(ListSessionTest)
#include "list_session_test.moc"
