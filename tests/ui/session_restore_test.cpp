// "恢复上次结果": the rows of the latest recorded session come back into the
// list after the rows it holds, skipping numbers it has, with their fields.
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <filesystem>

#include "session/session_recorder.h"
#include "session/sqlite_session_store.h"
#include "window_rig.h"

using namespace zorvek;
using namespace zorvek::test;

namespace {

// The test seeds a session store on disk with two sessions, gives a window one row of its own, and
// restores the latest session through the window's menu item. The helpers find that item, build
// the stored rows, open an empty store and read list rows back as text. Store, recorder and window
// share one database, so the checks at the end see both the list and what was recorded.
QAction* restoreAction(MainWindow& window) {
  for (QAction* action : window.menuBar()->findChild<QMenu*>(QStringLiteral("开始菜单"))->actions()) {
    if (action->text() == QStringLiteral("恢复上次结果")) return action;
  }
  // The caller checks for null before using the item.
  return nullptr;
}

QStringList rowTexts(ResultListView& list, int row) {
  QStringList texts;
  for (int column = 0; column < 6; ++column) texts << list.model()->index(row, column).data().toString();
  return texts;
}

// Literals here are UTF-8, while the store's rows hold ANSI text, so the fields with Chinese text
// are converted. Sequence, number and address are plain ASCII in this test and go in as they are.
ResultRow storedRow(const char* sequence, const char* number, const char* type, const char* province,
                    const char* city, const char* url) {
  ResultRow row;
  row[Sequence] = sequence;
  row[Number] = number;
  row[Type] = utf8ToAnsi(type);
  row[Province] = utf8ToAnsi(province);
  row[City] = utf8ToAnsi(city);
  row[SourceUrl] = url;
  return row;
}

// SQLite keeps its write-ahead log and shared memory beside the database. All three files go, so
// rows of an earlier run cannot come back from a leftover log. Removing a file that does not exist
// is no error.
SqliteSessionStore& freshStore(const char* name) {
  const std::string file = scratchPath(QString::fromUtf8(name)).toStdString();
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(file + suffix);
  return *SqliteSessionStore::open(file).release();  // lives as long as the window
}

}  // namespace

class SessionRestoreTest : public QObject {
  Q_OBJECT

 private slots:
  void restoresTheLatestSessionAfterTheRowsTheListHolds() {
    SqliteSessionStore& store = freshStore("session_restore_test.sqlite");
    // The older session holds a number found nowhere else, so restoring the wrong session would
    // show in the list.
    const SessionId older = store.beginSession({"older", SessionMode::Keywords, "k", "1"});
    store.rowAppended(older, storedRow("1", "15000150000", "电信", "浙江", "杭州", "http://127.0.0.1/older"));
    store.endSession(older, SessionEnd::Completed);
    const SessionId latest = store.beginSession({"latest", SessionMode::Navigation, "t", "1-9 step 1"});
    store.rowAppended(latest, storedRow("4", "13800138000", "中国移动", "广东", "广州", "http://127.0.0.1/a"));
    // The list will already hold this number with a province and city. The stored row is skipped
    // whole: its empty fields must not replace those.
    store.rowAppended(latest, storedRow("5", "13900139000", "中国联通", "", "", "http://127.0.0.1/b?x=1"));
    store.rowAppended(latest, storedRow("6", "13700137000", "中国移动", "广东", "深圳", "http://127.0.0.1/c"));
    // Never ended: the program was killed during that run.

    WindowRig& rig = WindowRig::make(scratchPath(QStringLiteral("session_restore_zvgjz.txt")));
    auto* recorder = new SessionRecorder(store);
    // Attached before the restore, so that restored rows recorded again would raise the counts
    // checked at the end.
    recorder->attach(rig.controller, rig.rows);
    rig.window.setSessionStore(&store, recorder);
    rig.addRow("13900139000", "中国联通", "北京", "北京", "http://127.0.0.1/here");
    QAction* action = restoreAction(rig.window);
    QVERIFY(action);

    // Only while idle: the item follows the Start button.
    rig.find<QPushButton>("开始按钮")->setEnabled(false);
    QVERIFY(!action->isEnabled());
    // Triggering the disabled item must leave the single row alone.
    action->trigger();
    QCOMPARE(rig.rows.count(), 1);
    rig.find<QPushButton>("开始按钮")->setEnabled(true);
    QVERIFY(action->isEnabled());

    action->trigger();

    ResultListView& list = rig.window.resultView();
    // One row held plus three stored, less the one duplicate, makes three.
    QCOMPARE(list.model()->rowCount(), 3);
    QCOMPARE(rowTexts(list, 0), (QStringList{"1", "13900139000", "中国联通", "北京", "北京", "http://127.0.0.1/here"}));
    // The stored sequences 4 and 6 are not kept: restored rows are numbered on from the list, here
    // 2 and 3.
    QCOMPARE(rowTexts(list, 1), (QStringList{"2", "13800138000", "中国移动", "广东", "广州", "http://127.0.0.1/a"}));
    QCOMPARE(rowTexts(list, 2), (QStringList{"3", "13700137000", "中国移动", "广东", "深圳", "http://127.0.0.1/c"}));
    // The status counts the rows added, not the three stored.
    QCOMPARE(rig.window.statusText(), fromAnsi(texts::restored(2)));

    // Restoring again adds nothing; the restored rows were not recorded a second time.
    action->trigger();
    QCOMPARE(list.model()->rowCount(), 3);
    QCOMPARE(store.findSession("latest")->rows, 3);
    QCOMPARE(store.listSessions().size(), std::size_t{2});
  }
};

QTEST_MAIN(SessionRestoreTest)
#include "session_restore_test.moc"
