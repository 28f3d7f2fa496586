// The main window: controls, the layout rules, the modes, the keyword file,
// the Start refusals, the export group and the row menu.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QHeaderView>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QRadioButton>
#include <QScreen>
#include <QStatusBar>
#include <QTabWidget>
#include <QClipboard>
#include <QTest>
#include <QWindow>

#include <QTimer>
#include <QToolButton>
#include <sys/stat.h>

#include "ui/about_window.h"
#include "ui/qt_translations.h"
#include "ui/spin_edit.h"
#include "window_rig.h"

using namespace zorvek;
using namespace zorvek::test;

namespace {

// Makes file names unique within one test run. It is raised before use, so the first keyword file
// gets number 1. The export tests draw from the same counter for their own paths, so the numbers
// of the keyword files may have gaps.
int counter = 0;

// A keyword file of its own for every window.
QString freshKeywordFile() {
  // The name stays the same from one run of the program to the next, so a file left by an earlier
  // run can already stand at this path. Both removals below are there for that: the window loads
  // an existing keyword file into its box, and an old user settings file would change the menu's
  // check marks.
  const QString path = scratchPath(QStringLiteral("main_window_test_%1_zvgjz.txt").arg(++counter));
  QFile::remove(path);
  QFile::remove(path + QStringLiteral(".user.ini"));  // the rig's user settings file beside it
  return path;
}

// Gives the window an outer size (frame included where the platform has one).
void resizeOuter(MainWindow& window, int width, int height) {
  // resize() sets the size without the frame, so the frame's margins are taken off first. A window
  // that was never shown has no window handle yet, and its frame then counts as zero. With a frame
  // of 4 on each side, an outer width of 817 would become resize(809).
  const QMargins frame = window.windowHandle() ? window.windowHandle()->frameMargins() : QMargins();
  window.resize(width - frame.left() - frame.right(), height - frame.top() - frame.bottom());
  // Lets the resize be handled, with the events it leaves in the queue, before the caller reads
  // positions and sizes.
  QCoreApplication::processEvents();
}

// Builds a window and shows it, for the tests that need real sizes, focus or mouse input. The
// default argument is evaluated anew at each call, so two calls without an argument never share a
// keyword file. Tests of the file itself pass their own path.
WindowRig& shownRig(const QString& keywordFile = freshKeywordFile()) {
  WindowRig& rig = WindowRig::make(keywordFile);
  rig.window.show();
  QCoreApplication::processEvents();
  return rig;
}

// Reads the Disabled group by name, because the palette's current group would change with the
// widget's state. Asked for an enabled widget too, this gives the colour it would have when
// disabled, so the window has to set its mode colours for that group as well.
QColor colour(QWidget* widget, QPalette::ColorRole role) { return widget->palette().color(QPalette::Disabled, role); }

// The colours the mode test expects. Green stays behind the keyword controls in both modes, face
// and white are the navigation boxes when off and on, and grey and black are the text of an
// inactive and an active group.
const QColor green(199, 237, 204), grey(128, 128, 128), face(236, 233, 216), white(255, 255, 255), black(0, 0, 0);

// Finds a menu by its object name and an item in it by its exact visible text. The first match is
// returned, and nullptr when the menu or the item is not there. Callers that go straight on with
// the result rely on both names being unchanged in the window.
QAction* menuAction(MainWindow& window, const char* menu, const char* item) {
  auto* found = window.menuBar()->findChild<QMenu*>(QString::fromUtf8(menu));
  if (!found) return nullptr;
  for (QAction* action : found->actions()) {
    if (action->text() == QString::fromUtf8(item)) return action;
  }
  return nullptr;
}

}  // namespace

// Drives a real main window through its widgets and checks what the user would see. A test takes a
// WindowRig, finds controls by object name, sends clicks, keys or menu triggers, then reads the
// widgets, the files written and what rig.desktop recorded in place of real message boxes, file
// dialogs and opened addresses. A slot ending in _data runs before the slot of the same name and
// fills the table that QFETCH and QTEST read, one run for each row. Window updates can arrive
// through the event loop, so such checks use the QTRY forms, which keep handling events until the
// condition holds.
class MainWindowTest : public QObject {
  Q_OBJECT

 private slots:
  // Checks the window as its constructor leaves it. It is not shown here, so the layout rules that
  // follow a resize cannot have changed the places compared below.
  void controlsStartAsCreated() {
    WindowRig& rig = WindowRig::make(freshKeywordFile());
    MainWindow& w = rig.window;
    QCOMPARE(w.windowTitle(), QStringLiteral("Zorvek手机号码搜索器 V6.8 - Zorvek网络开发作品 http://www.zorvek.cn/    -  "));
    struct Place {
      const char* name;
      QRect rect;
    };
    // Each rectangle is relative to the control's own parent. 编辑框1 at (5, 30) is therefore not
    // left of 分组框2 at (8, 18).
    const Place places[] = {
        {"单选框1", {8, 4, 173, 16}},      {"分组框2", {8, 18, 190, 125}},   {"编辑框1", {5, 30, 180, 46}},
        {"组合框1", {5, 78, 180, 20}},     {"编辑框2", {103, 100, 64, 20}},  {"单选框2", {8, 149, 168, 16}},
        {"分组框3", {8, 163, 190, 202}},   {"编辑框3", {5, 25, 180, 20}},    {"编辑框9", {35, 174, 44, 20}},
        {"标签12", {168, 178, 11, 13}},    {"开始按钮", {8, 372, 84, 28}},   {"按钮5停止", {114, 372, 84, 28}},
        {"分组框1", {8, 407, 192, 167}},   {"编辑框12", {62, 36, 124, 20}},  {"序号按钮", {6, 102, 35, 21}},
        {"城市按钮", {151, 102, 35, 21}},  {"导出按钮", {102, 130, 84, 29}}, {"列表框1", {16, 560, 24, 48}},
    };
    for (const Place& each : places) QCOMPARE(rig.find<QWidget>(each.name)->geometry(), each.rect);
    QCOMPARE(rig.find<QTabWidget>("选择夹1")->pos(), QPoint(208, 1));
    QCOMPARE(rig.find<QTabWidget>("选择夹1")->tabText(0), QStringLiteral("手机信息"));
    // The list's parent is the tab control itself and not a page of it, as the next check proves.
    // Its top of 23 is thus counted from the top edge of the whole control, tab strip included.
    QCOMPARE(rig.find<QWidget>("超级列表框1")->pos(), QPoint(4, 23));
    QCOMPARE(rig.find<QWidget>("超级列表框1")->parentWidget(), rig.find<QWidget>("选择夹1"));

    QCOMPARE(rig.find<QPushButton>("开始按钮")->text(), QStringLiteral("开 始"));
    QCOMPARE(rig.find<QPushButton>("按钮5停止")->text(), QStringLiteral("停 止"));
    QVERIFY(rig.find<QPushButton>("开始按钮")->isEnabled());
    QVERIFY(!rig.find<QPushButton>("按钮5停止")->isEnabled());
    QCOMPARE(rig.find<QLineEdit>("编辑框2")->text(), QStringLiteral("2"));
    QCOMPARE(rig.find<QLineEdit>("编辑框3")->text(),
             QStringLiteral("http://www.zorvek-directory.cn/company/c-1031646_p-{page}_n-y.html"));
    QCOMPARE(rig.find<QLineEdit>("编辑框5")->text(), QStringLiteral("100"));
    QCOMPARE(rig.find<QLineEdit>("编辑框7")->text(), QStringLiteral("/contact/"));
    QCOMPARE(rig.find<QLineEdit>("编辑框8")->text(), QStringLiteral("{x}--{h}--{l}--{s}--{c}"));
    QVERIFY(!rig.find<QLineEdit>("编辑框12")->isEnabled());
    QVERIFY(!rig.find<QCheckBox>("选择框1")->isChecked());
    // isHidden() tells whether the widget itself was hidden. isVisible() would prove nothing here,
    // because it is false for every child of a window not yet shown.
    QVERIFY(rig.find<QListWidget>("列表框1")->isHidden());
    QCOMPARE(rig.find<QLabel>("超级链接框1")->text(), QStringLiteral("Zorvek新软件 "));
    QCOMPARE(w.statusText(), QStringLiteral("Zorvek网络开发"));

    auto* engines = rig.find<QComboBox>("组合框1");
    QCOMPARE(engines->count(), 7);
    QCOMPARE(engines->currentIndex(), 0);
    QCOMPARE(engines->itemText(0), QStringLiteral("1.百度(www.baidu.com)"));
    QCOMPARE(engines->itemText(6), QStringLiteral("7.中搜(www.zhongsou.com)"));
    auto* kinds = rig.find<QComboBox>("组合框2");
    QCOMPARE(kinds->count(), 3);
    QCOMPARE(kinds->itemText(2), QStringLiteral("城市"));
    QCOMPARE(kinds->currentIndex(), 0);

    auto* spin = rig.find<SpinEdit>("编辑框4");
    QCOMPARE(spin->minimum(), -32000);
    // 编辑框2 was read as a QLineEdit above and is a SpinEdit here; both lookups work because
    // SpinEdit is a line edit with a range added.
    QCOMPARE(rig.find<SpinEdit>("编辑框2")->maximum(), 100);
    QCOMPARE(rig.find<SpinEdit>("编辑框10")->maximum(), 1000);

    // The progress bar was moved into the status bar, keeping its size.
    auto* progress = rig.find<QProgressBar>("进度条1");
    QCOMPARE(progress->parentWidget(), w.statusBar());
    QCOMPARE(progress->size(), QSize(160, 16));
    QCOMPARE(progress->maximum(), 100);
    QCOMPARE(progress->value(), 0);

    QStringList startItems;
    for (QAction* action : w.menuBar()->findChild<QMenu*>(QStringLiteral("开始菜单"))->actions()) {
      // A separator becomes "-" in the list, so the one comparison below checks the items, their
      // order and their grouping together.
      startItems << (action->isSeparator() ? QStringLiteral("-") : action->text());
    }
    // 恢复上次结果 stands with the list's items, away from 退出.
    QCOMPARE(startItems, (QStringList{"开始", "停止", "-", "跟踪https链接", "跟踪相对链接", "-", "清空结果列表",
                                      "恢复上次结果", "打开会话…", "-", "退出"}));
    QVERIFY(menuAction(w, "搜索帮助", "关于"));
    QVERIFY(menuAction(w, "搜索帮助", "帮助"));
  }

  // The expected numbers follow from the outer size. The tab is 223 narrower and 83 lower than the
  // window: 817 - 223 = 594, 656 - 83 = 573. The list is 9 narrower and 215 lower than the tab,
  // giving 585 by 358. Column 5 is the list's width less 422, so 163. The log starts 3 below the
  // list: 23 + 358 + 3 = 384. The links stand 168 and 104 left of the outer right edge, at 649 and
  // 713. The other rows change one dimension by 100 to show which values follow it.
  void layoutRules_data() {
    QTest::addColumn<QSize>("outer");
    QTest::addColumn<QSize>("tab");
    QTest::addColumn<QSize>("list");
    QTest::addColumn<int>("column5");
    QTest::addColumn<int>("logWidth");
    QTest::addColumn<int>("logTop");
    QTest::addColumn<int>("link1");
    QTest::addColumn<int>("link2");
    QTest::newRow("initial") << QSize(817, 656) << QSize(594, 573) << QSize(585, 358) << 163 << 585 << 384 << 649
                             << 713;
    QTest::newRow("100 wider") << QSize(917, 656) << QSize(694, 573) << QSize(685, 358) << 263 << 685 << 384 << 749
                               << 813;
    QTest::newRow("100 taller") << QSize(817, 756) << QSize(594, 673) << QSize(585, 458) << 163 << 585 << 484 << 649
                                << 713;
  }

  void layoutRules() {
    QFETCH(QSize, outer);
    WindowRig& rig = shownRig();
    resizeOuter(rig.window, 700, 500);  // from another size, so the rules must run
    resizeOuter(rig.window, outer.width(), outer.height());
    // Confirms that the platform granted the size asked for. Otherwise the checks below would
    // blame the layout rules for a window of another size.
    QCOMPARE(rig.window.outerSize(), outer);
    auto* tab = rig.find<QWidget>("选择夹1");
    auto* list = rig.find<ResultListView>("超级列表框1");
    auto* log = rig.find<QWidget>("编辑框11");
    // QTEST compares with the named column of the current data row, which is why these columns are
    // not fetched at the top.
    QTEST(tab->size(), "tab");
    QTEST(list->size(), "list");
    QTEST(list->columnWidth(5), "column5");
    QTEST(log->width(), "logWidth");
    QTEST(log->y(), "logTop");
    QCOMPARE(log->height(), 184);
    QCOMPARE(log->x(), 4);
    QCOMPARE(tab->pos(), QPoint(208, 1));
    QTEST(rig.find<QWidget>("超级链接框1")->x(), "link1");
    QTEST(rig.find<QWidget>("超级链接框2")->x(), "link2");
    QCOMPARE(rig.find<QWidget>("超级链接框2")->y(), 4);
    QStatusBar* bar = rig.window.statusBar();
    auto* progress = rig.find<QProgressBar>("进度条1");
    // The bar is 160 by 16. It keeps 30 free at its right and 2 below it, counted from the status
    // bar's real size, so its place holds for any window width.
    QCOMPARE(progress->pos(), QPoint(bar->width() - 160 - 30, bar->height() - 16 - 2));
  }

  // Covers the list widths where the rule "width less 422" goes below zero. The result then works
  // as a code that asks for a fitted column, no longer as a width.
  void column5FitsItsCellsBelowTheRule() {
    WindowRig& rig = shownRig();
    rig.addRow("13800130001", "中国移动", "广东", "广州", "h");  // a cell narrower than the title
    auto* list = rig.find<ResultListView>("超级列表框1");
    // The cast is needed because sizeHintForColumn() is public in QAbstractItemView but protected
    // in the table view. The call is virtual, so the table's own version still runs.
    const int cells = static_cast<QAbstractItemView*>(list)->sizeHintForColumn(5);
    const int title = list->horizontalHeader()->sectionSizeHint(5);
    // Were the cell as wide as the title, the two fitted widths would be equal and the checks
    // below could not tell the cases apart.
    QVERIFY2(cells < title, "the fixture needs a cell narrower than the title");

    // The list is 232 narrower than the window, so this gives it a width of 421, and 421 - 422 is
    // -1. One pixel less, further down, gives -2.
    resizeOuter(rig.window, 232 + 421, 656);
    QCOMPARE(list->width(), 421);
    QCOMPARE(list->columnWidth(5), cells);  // -1: the longest cell
    resizeOuter(rig.window, 232 + 420, 656);
    QCOMPARE(list->width(), 420);
    QCOMPARE(list->columnWidth(5), title);  // -2: the longest cell or the title

    // Now the cell is wider than the title. At a list width of 410 the rule gives -12, and the
    // column must fit the longest cell there too. The resize is what makes the rule run again with
    // the new row.
    rig.addRow("13800130002", "中国移动", "广东", "广州", "http://a-much-longer-address.example.cn/with/a/path");
    resizeOuter(rig.window, 232 + 410, 656);
    QCOMPARE(list->columnWidth(5), static_cast<QAbstractItemView*>(list)->sizeHintForColumn(5));
    QVERIFY(list->columnWidth(5) > title);
  }

  // Sizes that the rules would make negative must end at zero. For 200 by 250 the list would get
  // 200 - 232 = -32 by 250 - 298 = -48, and the tab a width of 200 - 223 = -23.
  void narrowWindowGivesZeroSizes() {
    WindowRig& rig = shownRig();
    // The window has a minimum size of its own, which would stop the resize long before the sizes
    // reach zero.
    rig.window.setMinimumSize(0, 0);
    resizeOuter(rig.window, 200, 250);
    if (rig.window.outerSize().width() > 200) QSKIP("the platform keeps the window wider than 200");
    QCOMPARE(rig.find<QWidget>("超级列表框1")->width(), 0);
    QCOMPARE(rig.find<QWidget>("超级列表框1")->height(), 0);
    QCOMPARE(rig.find<QWidget>("选择夹1")->width(), 0);
  }

  // Switches from keyword mode to navigation mode and back. The same checks run before and after,
  // so anything the first switch fails to undo on the way back shows up.
  void modesSetEnablesAndColours() {
    WindowRig& rig = shownRig();
    auto* radioA = rig.find<QRadioButton>("单选框1");
    auto* radioB = rig.find<QRadioButton>("单选框2");
    const char* editsB[] = {"编辑框3", "编辑框4", "编辑框5", "编辑框6", "编辑框7", "编辑框9", "编辑框10"};
    const char* labelsB[] = {"标签3", "标签4", "标签5", "标签6", "标签7", "标签9", "标签10", "标签11", "标签12"};

    // QVERIFY and QCOMPARE leave only this lambda when they fail. The failure is recorded and the
    // test fails, but the lines after the call still run.
    auto checkKeywordMode = [&] {
      QVERIFY(radioA->isChecked());
      QVERIFY(!radioB->isChecked());
      QVERIFY(rig.window.keywordMode());
      QVERIFY(rig.find<QGroupBox>("分组框2")->isEnabled());
      QVERIFY(!rig.find<QGroupBox>("分组框3")->isEnabled());
      QVERIFY(rig.find<QComboBox>("组合框1")->isEnabled());
      QVERIFY(rig.find<QLineEdit>("编辑框2")->isEnabled());
      QVERIFY(!rig.find<QCheckBox>("选择框1")->isEnabled());
      for (const char* name : {"编辑框1", "编辑框2", "组合框1"}) QCOMPARE(colour(rig.find<QWidget>(name), QPalette::Base), green);
      // A style may paint a combo box from the Button role instead of Base, so both have to carry
      // the green.
      QCOMPARE(colour(rig.find<QWidget>("组合框1"), QPalette::Button), green);
      for (const char* name : {"编辑框1", "编辑框2"}) QCOMPARE(colour(rig.find<QWidget>(name), QPalette::Text), black);
      for (const char* name : {"标签1", "标签2"}) QCOMPARE(colour(rig.find<QWidget>(name), QPalette::WindowText), black);
      for (const char* name : editsB) {
        QVERIFY(!rig.find<QLineEdit>(name)->isEnabled());
        QCOMPARE(colour(rig.find<QWidget>(name), QPalette::Base), face);
      }
      for (const char* name : labelsB) QCOMPARE(colour(rig.find<QWidget>(name), QPalette::WindowText), grey);
    };

    checkKeywordMode();
    rig.find<QLineEdit>("编辑框4")->setText(QStringLiteral("7"));  // kept across mode changes

    QTest::mouseClick(radioB, Qt::LeftButton);
    QVERIFY(radioB->isChecked());
    QVERIFY(!radioA->isChecked());
    QVERIFY(!rig.window.keywordMode());
    QVERIFY(!rig.find<QGroupBox>("分组框2")->isEnabled());
    QVERIFY(rig.find<QGroupBox>("分组框3")->isEnabled());
    QVERIFY(!rig.find<QComboBox>("组合框1")->isEnabled());
    QVERIFY(!rig.find<QLineEdit>("编辑框2")->isEnabled());
    // Never disabled by itself: only its group is.
    QVERIFY(rig.find<QPlainTextEdit>("编辑框1")->isEnabledTo(rig.find<QGroupBox>("分组框2")));
    QVERIFY(rig.find<QCheckBox>("选择框1")->isEnabled());
    // Grey text, background unchanged (still green).
    for (const char* name : {"编辑框1", "编辑框2"}) {
      QCOMPARE(colour(rig.find<QWidget>(name), QPalette::Text), grey);
      QCOMPARE(colour(rig.find<QWidget>(name), QPalette::Base), green);
    }
    for (const char* name : {"标签1", "标签2"}) QCOMPARE(colour(rig.find<QWidget>(name), QPalette::WindowText), grey);
    for (const char* name : editsB) {
      QVERIFY(rig.find<QLineEdit>(name)->isEnabled());
      QCOMPARE(colour(rig.find<QWidget>(name), QPalette::Base), white);
    }
    for (const char* name : labelsB) QCOMPARE(colour(rig.find<QWidget>(name), QPalette::WindowText), black);

    QTest::mouseClick(radioA, Qt::LeftButton);
    checkKeywordMode();
    QCOMPARE(rig.find<QLineEdit>("编辑框4")->text(), QStringLiteral("7"));
    // The value must reach the code that starts a run as well, not just stay visible in the box.
    QCOMPARE(rig.window.startPageText(), std::string("7"));
  }

  void keywordFileLoadsUpToTheZeroByte() {
    const QString path = freshKeywordFile();
    // The length is given because a zero byte would otherwise end the literal at once. The 5 bytes
    // are the zero and the word tail, which must not appear in the box.
    writeBytes(path, gbk("手机\r\n号码\r\nabc") + QByteArray("\0tail", 5));
    WindowRig& rig = WindowRig::make(path);
    // The CR LF pairs of the file are single line feeds inside the edit box. The next check covers
    // the way back.
    QCOMPARE(rig.find<QPlainTextEdit>("编辑框1")->toPlainText(), QStringLiteral("手机\n号码\nabc"));
    // The core gets the text as code page 936 with CR LF.
    QCOMPARE(QByteArray::fromStdString(rig.window.keywordText()), gbk("手机\r\n号码\r\nabc"));
  }

  // freshKeywordFile() only returns a path and removes what was there, so the window is built with
  // no file to read.
  void missingKeywordFileGivesAnEmptyBox() {
    WindowRig& rig = WindowRig::make(freshKeywordFile());
    QCOMPARE(rig.find<QPlainTextEdit>("编辑框1")->toPlainText(), QString());
  }

  // The empty row asks for a file of zero bytes, not for a file left alone or deleted. The last
  // row shows that a line end after the final keyword is kept and not trimmed: "abc\n" becomes the
  // five bytes of "abc\r\n".
  void escapeSavesTheKeywordFile_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QByteArray>("saved");
    QTest::newRow("two keywords") << QStringLiteral("手机\n号码") << gbk("手机\r\n号码");
    QTest::newRow("empty box") << QString() << QByteArray();
    QTest::newRow("trailing line end") << QStringLiteral("abc\n") << QByteArray("abc\r\n");
  }

  void escapeSavesTheKeywordFile() {
    QFETCH(QString, typed);
    QFETCH(QByteArray, saved);
    const QString path = freshKeywordFile();
    // Old content makes a save that never happened visible, even in the empty row, where a missing
    // file could pass for an empty one.
    writeBytes(path, "old");
    WindowRig& rig = shownRig(path);
    rig.find<QPlainTextEdit>("编辑框1")->setPlainText(typed);
    auto* start = rig.find<QPushButton>("开始按钮");
    start->setFocus();
    // The key goes to the start button, so the test shows that Escape closes and saves without the
    // focus being in the keyword box.
    QTest::keyClick(start, Qt::Key_Escape);
    QCOMPARE(rig.closes, 1);
    QVERIFY(QFile::exists(path));
    QCOMPARE(readBytes(path), saved);
    // The next start shows the same lines.
    WindowRig& next = WindowRig::make(path);
    // Reads the saved bytes back through a second window, which proves that saving and loading
    // undo each other, the trailing line end included.
    QCOMPARE(next.find<QPlainTextEdit>("编辑框1")->toPlainText(), typed);
  }

  // Leaving by the menu takes another path than Escape. The rig counts the two apart, and only the
  // one counted in closes writes the keyword file.
  void exitDoesNotSaveTheKeywordFile() {
    const QString path = freshKeywordFile();
    writeBytes(path, gbk("旧的"));
    WindowRig& rig = shownRig(path);
    rig.find<QPlainTextEdit>("编辑框1")->setPlainText(QStringLiteral("新的"));
    menuAction(rig.window, "开始菜单", "退出")->trigger();
    QCOMPARE(rig.exits, 1);
    QCOMPARE(rig.closes, 0);
    QCOMPARE(readBytes(path), gbk("旧的"));
  }

  // An empty keyword box and an empty address template share one message but send the focus to
  // different boxes. The third row has an address, so it passes the check for empty text and is
  // refused for the absent {page}.
  void refusedStart_data() {
    QTest::addColumn<bool>("keywordMode");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("focused");
    QTest::newRow("empty keyword box") << true << QString() << fromAnsi(texts::fillInKeywords())
                                       << "编辑框1";
    QTest::newRow("empty URL template") << false << QString() << fromAnsi(texts::fillInKeywords())
                                        << "编辑框3";
    QTest::newRow("template without {page}") << false << "http://127.0.0.1:1/list?p=1"
                                             << fromAnsi(texts::noPageVariable())
                                             << "编辑框3";
  }

  void refusedStart() {
    // The message is not fetched, because QTEST reads that column by itself.
    QFETCH(bool, keywordMode);
    QFETCH(QString, text);
    QFETCH(QString, focused);
    WindowRig& rig = shownRig();
    if (keywordMode) {
      rig.find<QPlainTextEdit>("编辑框1")->setPlainText(text);
    } else {
      QTest::mouseClick(rig.find<QRadioButton>("单选框2"), Qt::LeftButton);
      rig.find<QLineEdit>("编辑框3")->setText(text);
    }
    // The focus starts on the button, so finding it in the edit box afterwards proves that the
    // refusal moved it there.
    rig.find<QPushButton>("开始按钮")->setFocus();
    QTest::mouseClick(rig.find<QPushButton>("开始按钮"), Qt::LeftButton);
    QCoreApplication::processEvents();
    QCOMPARE(static_cast<int>(rig.desktop.messages.size()), 1);
    QTEST(rig.desktop.messages[0].text, "message");
    QCOMPARE(rig.desktop.messages[0].title, fromAnsi(texts::errorTitle()));
    QCOMPARE(rig.desktop.messages[0].style, 17);
    // focusWidget() gives the child that holds the focus inside this window, even when the
    // platform has not made the window active.
    QCOMPARE(rig.window.focusWidget(), rig.find<QWidget>(focused.toUtf8().constData()));
    // A refusal must leave nothing half started: the controller stays idle and the buttons stay as
    // they were before the click.
    QCOMPARE(rig.controller.state(), RunState::Idle);
    QVERIFY(rig.find<QPushButton>("开始按钮")->isEnabled());
    QVERIFY(!rig.find<QPushButton>("按钮5停止")->isEnabled());
  }

  // The two link items of navigation mode: checkable, read by the crawl, kept
  // in the user's settings file, which wins over the installation's default.
  void linkItemsAreTheUsersLastChoice() {
    const QString folder = scratchPath(QStringLiteral("link-items"));
    QDir(folder).removeRecursively();  // the user file's folder is made when it is first written
    const QString keywordFile = folder + QStringLiteral("/zvgjz.txt");
    AppSettings installation = WindowRig::defaultSettings();
    // With this default the two items start out opposite, so the triggers below cover both
    // directions: https goes from off to on, the relative links from on to off.
    installation.links.followRelative = true;

    WindowRig& first = WindowRig::make(keywordFile, installation);
    QAction* https = menuAction(first.window, "开始菜单", "跟踪https链接");
    QAction* relative = menuAction(first.window, "开始菜单", "跟踪相对链接");
    QVERIFY(https && relative);
    QVERIFY(https->isCheckable() && relative->isCheckable());
    QVERIFY(!https->isChecked());
    QVERIFY(relative->isChecked());  // the installation's default
    QVERIFY(!first.window.followHttps());
    QVERIFY(first.window.followRelative());
    https->trigger();
    relative->trigger();
    QVERIFY(first.window.followHttps());
    QVERIFY(!first.window.followRelative());

    // The second window gets the same installation settings, in which following relative links is
    // still on. Finding it off can only come from the user's file that the first window wrote.
    WindowRig& next = WindowRig::make(keywordFile, installation);
    QVERIFY(menuAction(next.window, "开始菜单", "跟踪https链接")->isChecked());
    QVERIFY(!menuAction(next.window, "开始菜单", "跟踪相对链接")->isChecked());
    QVERIFY(next.window.followHttps());
    QVERIFY(!next.window.followRelative());
    QVERIFY(QFile::exists(keywordFile + QStringLiteral(".user.ini")));
  }

  // An engine's place in the selector is its section number, and the label shows that number plus
  // one. Section 2 gets only a new name here and keeps its host.
  void enginesFromTheSettingsJoinTheSelector() {
    AppSettings settings = WindowRig::defaultSettings();
    settings.engines.sections[2].values["name"] = {"name", "雅虎"};
    settings.engines.sections[8].values["name"] = {"name", "新引擎"};
    settings.engines.sections[8].values["host"] = {"host", "127.0.0.1:9008"};
    WindowRig& rig = WindowRig::make(freshKeywordFile(), settings);
    auto* engines = rig.find<QComboBox>("组合框1");
    // The highest section is 8, so there are nine entries. The unused number 7 keeps an entry of
    // its own; without it, section 8 would stand at index 7 and the index would no longer name the
    // section.
    QCOMPARE(engines->count(), 9);
    QCOMPARE(engines->itemText(0), QStringLiteral("1.百度(www.baidu.com)"));
    QCOMPARE(engines->itemText(2), QStringLiteral("3.雅虎(www.yahoo.cn)"));
    QCOMPARE(engines->itemText(7), QStringLiteral("8.[engine7] 未设置"));  // a number without a section
    QCOMPARE(engines->itemText(8), QStringLiteral("9.新引擎(127.0.0.1:9008)"));
  }

  void startRefusesAnEngineWithAMissingKey() {
    AppSettings settings = WindowRig::defaultSettings();
    // Setting one value creates section 7 with a host and nothing else, so it can be chosen in the
    // selector but not searched with.
    settings.engines.sections[7].values["host"] = {"host", "127.0.0.1:9"};
    WindowRig& rig = WindowRig::make(freshKeywordFile(), settings);
    rig.window.show();
    // With a keyword in the box, the refusal for an empty box cannot be the message that is
    // counted below.
    rig.find<QPlainTextEdit>("编辑框1")->setPlainText(QStringLiteral("k"));
    rig.find<QComboBox>("组合框1")->setCurrentIndex(7);
    rig.find<QPushButton>("开始按钮")->setFocus();
    QTest::mouseClick(rig.find<QPushButton>("开始按钮"), Qt::LeftButton);
    QCoreApplication::processEvents();
    QCOMPARE(static_cast<int>(rig.desktop.messages.size()), 1);
    QCOMPARE(rig.desktop.messages[0].text, QStringLiteral("搜索引擎设置有误:[engine7] 缺少 queryPath"));
    QCOMPARE(rig.desktop.messages[0].title, fromAnsi(texts::errorTitle()));
    QCOMPARE(rig.desktop.messages[0].style, 16);
    QCOMPARE(rig.window.focusWidget(), rig.find<QWidget>("组合框1"));
    QCOMPARE(rig.controller.state(), RunState::Idle);
  }


  // The text grows from "ab" to "ab{x}", then "ab{x}{h}", and so on, with the cursor left after
  // the last token each time.
  void tokenButtonsAppendAtTheEnd() {
    WindowRig& rig = shownRig();
    auto* box = rig.find<QLineEdit>("编辑框8");
    box->setText(QStringLiteral("ab"));
    box->setCursorPosition(0);
    const std::pair<const char*, const char*> tokens[] = {
        {"序号按钮", "{x}"}, {"号码按钮", "{h}"}, {"类型按钮", "{l}"}, {"省份按钮", "{s}"}, {"城市按钮", "{c}"}};
    QString expected = QStringLiteral("ab");
    for (const auto& [button, token] : tokens) {
      // A selection at the front is set before each click. A button that replaced the selection or
      // inserted at the cursor would lose the "a" or put its token in the wrong place.
      box->setSelection(0, 1);
      QTest::mouseClick(rig.find<QPushButton>(button), Qt::LeftButton);
      expected += QString::fromUtf8(token);
      QCOMPARE(box->text(), expected);
      QCOMPARE(box->cursorPosition(), expected.size());
    }
  }

  // Index 1 is the province filter, index 2 the city filter, and index 0 exports without a filter,
  // with the region box emptied and disabled. Going from 2 to 1 shows that one placeholder
  // replaces the other.
  void regionKindBoxSetsThePlaceholders() {
    WindowRig& rig = shownRig();
    auto* kinds = rig.find<QComboBox>("组合框2");
    auto* region = rig.find<QLineEdit>("编辑框12");
    kinds->setCurrentIndex(2);
    QVERIFY(region->isEnabled());
    QCOMPARE(region->text(), fromAnsi(texts::cityPlaceholder()));
    kinds->setCurrentIndex(1);
    QCOMPARE(region->text(), fromAnsi(texts::provincePlaceholder()));
    // Every release of the left button selects the whole text.
    QTest::mouseClick(region, Qt::LeftButton, {}, QPoint(5, 5));
    QCOMPARE(region->selectedText(), region->text());
    // The box already has the focus and its selection is dropped, so the second click proves that
    // selecting the text is not tied to the focus arriving.
    region->deselect();
    QTest::mouseClick(region, Qt::LeftButton, {}, QPoint(40, 5));
    QCOMPARE(region->selectedText(), region->text());
    kinds->setCurrentIndex(0);
    QVERIFY(!region->isEnabled());
    QCOMPARE(region->text(), QString());
  }

  // Each row breaks one condition for an export. An empty "focused" means that the focus stays on
  // the export button.
  void exportGuards_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("region");
    QTest::addColumn<QString>("lineTemplate");
    QTest::addColumn<bool>("withRows");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("title");
    QTest::addColumn<int>("style");
    QTest::addColumn<QString>("focused");
    const QString title = fromAnsi(texts::messageTitle());
    QTest::newRow("no rows") << 0 << QString() << "{h}" << false << fromAnsi(texts::exportNoRows())
                             << fromAnsi(texts::exportNoRowsTitle()) << 64 << "";
    QTest::newRow("province placeholder left") << 1 << fromAnsi(texts::provincePlaceholder()) << "{h}" << true
                                               << fromAnsi(texts::provinceNotEntered()) << title << 64 << "编辑框12";
    QTest::newRow("city placeholder left") << 2 << fromAnsi(texts::cityPlaceholder()) << "{h}" << true
                                           << fromAnsi(texts::cityNotEntered()) << title << 64 << "编辑框12";
    // The test's rows are in 广州 and 杭州. Both contain 州 but neither begins with it, so this check
    // refuses although the text occurs in both.
    QTest::newRow("no city begins with the text") << 2 << "州"
                                                  << "{h}" << true << fromAnsi(texts::noRowsInRegion(toAnsi("州")))
                                                  << title << 64 << "";
    QTest::newRow("empty template") << 0 << QString() << QString() << true << fromAnsi(texts::exportNoLineTemplate())
                                    << title << 64 << "编辑框8";
  }

  void exportGuards() {
    QFETCH(int, kind);
    QFETCH(QString, region);
    QFETCH(QString, lineTemplate);
    QFETCH(bool, withRows);
    QFETCH(QString, focused);
    WindowRig& rig = shownRig();
    if (withRows) {
      rig.addRow("13800130001", "中国移动", "广东", "广州", "http://a.cn/");
      rig.addRow("13800130002", "中国移动", "浙江", "杭州", "http://b.cn/");
    }
    // The kind has to be set before the region, because changing it writes a placeholder or an
    // empty text into the region box and would wipe what the row asks for.
    rig.find<QComboBox>("组合框2")->setCurrentIndex(kind);
    rig.find<QLineEdit>("编辑框12")->setText(region);
    rig.find<QLineEdit>("编辑框8")->setText(lineTemplate);
    rig.find<QPushButton>("导出按钮")->setFocus();
    // The file dialog would answer with this path. If a guard let the export through, the file
    // would appear and the check at the end would catch it.
    rig.desktop.savePath = scratchPath(QStringLiteral("never-written.txt"));
    QFile::remove(*rig.desktop.savePath);
    const QString statusBefore = rig.window.statusText();

    QTest::mouseClick(rig.find<QPushButton>("导出按钮"), Qt::LeftButton);

    QCOMPARE(static_cast<int>(rig.desktop.messages.size()), 1);
    QTEST(rig.desktop.messages[0].text, "message");
    QTEST(rig.desktop.messages[0].title, "title");
    QTEST(rig.desktop.messages[0].style, "style");
    const QString expectedFocus = focused.isEmpty() ? QStringLiteral("导出按钮") : focused;
    QCOMPARE(rig.window.focusWidget(), rig.find<QWidget>(expectedFocus.toUtf8().constData()));
    if (focused == QStringLiteral("编辑框12")) {
      // The whole placeholder is selected along with the focus, so the user can type over it.
      QCOMPARE(rig.find<QLineEdit>("编辑框12")->selectedText(), region);
    }
    QVERIFY(rig.desktop.proposals.empty());  // refused before the dialog
    QVERIFY(!QFile::exists(*rig.desktop.savePath));
    QCOMPARE(rig.window.statusText(), statusBefore);
  }

  void exportCancelledWritesNothing() {
    WindowRig& rig = shownRig();
    rig.addRow("13800130001", "中国移动", "广东", "广州", "http://a.cn/");
    // An empty savePath stands for a dialog the user cancelled. The dialog did open, which the one
    // recorded proposal shows, and the status text is still the one from the start.
    rig.desktop.savePath.reset();
    QTest::mouseClick(rig.find<QPushButton>("导出按钮"), Qt::LeftButton);
    QCOMPARE(rig.desktop.proposals, (std::vector<QString>{fromAnsi(texts::exportFileName())}));
    QCOMPARE(rig.window.statusText(), QStringLiteral("Zorvek网络开发"));
  }

  void exportWritesTheExactBytes_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("region");
    QTest::addColumn<QString>("lineTemplate");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("number template") << 0 << QString() << "{h}" << QByteArray("13800130001\r\n13900130002\r\n");
    QTest::newRow("default template")
        << 0 << QString() << "{x}--{h}--{l}--{s}--{c}"
        << gbk("1--13800130001--中国移动--广东--江门\r\n2--13900130002--中国联通--江西--九江\r\n");
    // The check asks that a city begins with 江; the rows exported contain it anywhere.
    QTest::newRow("city containing the text") << 2 << "江"
                                              << "{c}" << gbk("江门\r\n九江\r\n");
    // {x} is the row's number in the list, not a count of the lines written. The only row in 江西 is
    // the second, so using {x} twice gives "22".
    QTest::newRow("province filter") << 1 << "江西"
                                     << "{x}{x}" << QByteArray("22\r\n");
  }

  void exportWritesTheExactBytes() {
    QFETCH(int, kind);
    QFETCH(QString, region);
    QFETCH(QString, lineTemplate);
    QFETCH(QByteArray, bytes);
    WindowRig& rig = shownRig();
    rig.addRow("13800130001", "中国移动", "广东", "江门", "http://a.cn/");
    rig.addRow("13900130002", "中国联通", "江西", "九江", "http://b.cn/");
    rig.find<QComboBox>("组合框2")->setCurrentIndex(kind);
    rig.find<QLineEdit>("编辑框12")->setText(region);
    rig.find<QLineEdit>("编辑框8")->setText(lineTemplate);
    // The path holds a space and Chinese characters, so it also tests the conversion to the code
    // page used for the status text.
    const QString path = scratchPath(QStringLiteral("导出 %1.txt").arg(++counter));
    // The number template writes two lines of 13 bytes, 26 in all and fewer than stand here. A
    // file that was not cut to its new length would end in the old text.
    writeBytes(path, "previous content that is longer than the export");
    rig.desktop.savePath = path;

    QTest::mouseClick(rig.find<QPushButton>("导出按钮"), Qt::LeftButton);

    QVERIFY(rig.desktop.messages.empty());
    QCOMPARE(readBytes(path), bytes);
    QCOMPARE(rig.window.statusText(), fromAnsi(texts::exported(toAnsi(path))));
    // The next export opens the dialog on the path chosen last.
    QTest::mouseClick(rig.find<QPushButton>("导出按钮"), Qt::LeftButton);
    QCOMPARE(rig.desktop.proposals, (std::vector<QString>{fromAnsi(texts::exportFileName()), path}));
  }

  // The export runs while rows are deleted (events run between its rows): the
  // file holds the rows of the moment it started, none skipped.
  void exportDuringADeletionWritesEveryRow() {
    WindowRig& rig = shownRig();
    for (int i = 1; i <= 6; ++i) {
      // The temporary byte array lives until the end of the whole statement, so the pointer from
      // constData() is valid during the call. The numbers run from 13800130001 to 13800130006.
      rig.addRow(QByteArray("1380013000" + QByteArray::number(i)).constData(), "中国移动", "广东", "广州", "http://a.cn/");
    }
    rig.find<QLineEdit>("编辑框8")->setText(QStringLiteral("{x}"));
    const QString path = scratchPath(QStringLiteral("during deletion %1.txt").arg(++counter));
    rig.desktop.savePath = path;
    ResultListView& list = rig.window.resultView();
    // Indexes 0 and 2 are the rows numbered 1 and 3. An export reading the live list would lose
    // rows or shift their numbers once these are gone.
    list.selectionModel()->select(list.model()->index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    list.selectionModel()->select(list.model()->index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // The deletion is asked for while the export's first row is being written.
    QTimer::singleShot(0, &list, [&list] { list.deleteSelectedRows(); });
    QTest::mouseClick(rig.find<QPushButton>("导出按钮"), Qt::LeftButton);
    QCOMPARE(readBytes(path), QByteArray("1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n"));
    // The deletion may finish after the export returns, so the check waits for it. Two of the six
    // rows go, and four stay.
    QTRY_COMPARE(list.model()->rowCount(), 4);
  }

  // A file that cannot be written is named in an error box with the reason;
  // a pipe is refused at once instead of blocking the window.
  void exportFailureIsShown_data() {
    QTest::addColumn<bool>("pipe");
    QTest::newRow("missing folder") << false;
    // Opening a pipe for writing normally waits until something opens it for reading. Nothing does
    // here, so an export that simply opened the path would hang the test.
    QTest::newRow("a pipe without a reader") << true;
  }

  void exportFailureIsShown() {
    QFETCH(bool, pipe);
    WindowRig& rig = shownRig();
    rig.addRow("13800130001", "中国移动", "广东", "广州", "http://a.cn/");
    QString path = scratchPath(QStringLiteral("no-such-folder/numbers.txt"));
    if (pipe) {
      path = scratchPath(QStringLiteral("pipe %1").arg(++counter));
      // mkfifo() fails when the path exists, and a pipe from an earlier run may still be there.
      QFile::remove(path);
      QCOMPARE(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    }
    rig.desktop.savePath = path;
    QTest::mouseClick(rig.find<QPushButton>("导出按钮"), Qt::LeftButton);
    QCOMPARE(static_cast<int>(rig.desktop.messages.size()), 1);
    QCOMPARE(rig.desktop.messages[0].style, 16);
    QCOMPARE(rig.desktop.messages[0].title, fromAnsi(texts::exportFailedTitle()));
    // Both cases share the frame of the message and its title. Only the reason differs, and the
    // text must name the path that was chosen.
    const std::string& reason = pipe ? texts::notARegularFile() : texts::noSuchFolder();
    QCOMPARE(rig.desktop.messages[0].text, fromAnsi(texts::exportFailed(toAnsi(path), reason)));
    QCOMPARE(rig.window.statusText(), QStringLiteral("Zorvek网络开发"));
  }

  // "questions" counts the confirmations shown and "rowsLeft" the rows out of two that remain. The
  // running row has an answer of yes, so only the active run can be what keeps its rows.
  void clearResultList_data() {
    QTest::addColumn<bool>("running");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<int>("questions");
    QTest::addColumn<int>("rowsLeft");
    QTest::newRow("idle, confirmed") << false << true << 1 << 0;
    QTest::newRow("idle, declined") << false << false << 1 << 2;
    QTest::newRow("running: not available") << true << true << 0 << 2;
  }

  // Smaller than its minimum the window does not go: the list and the log keep room.
  void theWindowKeepsAMinimumSize() {
    WindowRig& rig = shownRig();
    resizeOuter(rig.window, 300, 200);
    QVERIFY(rig.window.width() >= 640);
    QVERIFY(rig.window.height() >= 480);
    auto* list = rig.find<QWidget>("超级列表框1");
    QVERIFY(list->width() > 300);
    QVERIFY(list->height() > 100);
    QVERIFY(rig.find<QWidget>("编辑框11")->geometry().bottom() <= rig.find<QWidget>("选择夹1")->height());
  }

  // 停止 is greyed while no run is active, and choosing it then leaves the status as it was.
  void stopFromTheMenuWhileIdle() {
    WindowRig& rig = shownRig();
    rig.addRow("13800130001", "中国移动", "广东", "广州", "http://a.cn/");
    QAction* stop = menuAction(rig.window, "开始菜单", "停止");
    QVERIFY(!stop->isEnabled());
    // Sets the buttons as a run would, without starting one. The change may arrive through the
    // event loop, hence the waiting checks.
    rig.window.windowUpdates().runButtons(true);
    QTRY_VERIFY(stop->isEnabled());
    rig.window.windowUpdates().runButtons(false);
    QTRY_VERIFY(!stop->isEnabled());
    // A text that differs from the start text, so that any status written by the stop below would
    // be noticed.
    rig.window.statusText(utf8ToAnsi("查找页面完毕"));
    // Called directly because a disabled menu action ignores trigger(), and the command has to
    // hold on its own.
    rig.window.stopRun();
    QCoreApplication::processEvents();
    QCOMPARE(rig.window.statusText(), QStringLiteral("查找页面完毕"));
    QVERIFY(rig.find<QPushButton>("开始按钮")->isEnabled());
    QVERIFY(!rig.find<QPushButton>("按钮5停止")->isEnabled());
  }

  // The row menu's 复制手机号码 copies every selected number, as Ctrl+C does.
  void copyNumberTakesEverySelectedRow() {
    WindowRig& rig = shownRig();
    rig.addRow("13800130001", "中国移动", "广东", "广州", "http://a.cn/");
    rig.addRow("13900130002", "中国联通", "江西", "九江", "http://b.cn/");
    rig.addRow("13700130003", "中国移动", "广东", "广州", "http://c.cn/");
    ResultListView& list = rig.window.resultView();
    // Leaves out the middle row, so copying a range from first to last would give one number too
    // many. The expected text has the numbers in list order with a line feed between them and none
    // at the end.
    for (int row : {0, 2}) {
      list.selectionModel()->select(list.model()->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    QAction* copy = nullptr;
    for (QAction* action : rig.window.findChild<QMenu*>(QStringLiteral("右键菜单"))->actions()) {
      if (action->text() == QStringLiteral("复制手机号码")) copy = action;
    }
    QVERIFY(copy);
    copy->trigger();
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("13800130001\n13700130003"));
  }

  void clearResultList() {
    QFETCH(bool, running);
    QFETCH(bool, answer);
    WindowRig& rig = shownRig();
    rig.addRow("13800130001", "中国移动", "广东", "广州", "http://a.cn/");
    rig.addRow("13900130002", "中国联通", "江西", "九江", "http://b.cn/");
    QAction* clear = menuAction(rig.window, "开始菜单", "清空结果列表");
    QVERIFY(clear->isEnabled());
    rig.window.windowUpdates().runButtons(running);
    QTRY_COMPARE(clear->isEnabled(), !running);
    rig.desktop.answerYes = answer;
    rig.window.clearResultList();  // as the menu item does; refused by the command itself during a run

    // The cast matters: QTEST needs the same type as the column, which was declared int.
    QTEST(static_cast<int>(rig.desktop.questions.size()), "questions");
    if (!rig.desktop.questions.empty()) {
      QCOMPARE(rig.desktop.questions[0].title, fromAnsi(texts::clearListTitle()));
    }
    QTEST(rig.window.resultView().model()->rowCount(), "rowsLeft");
    // The view's model and the row store behind it must agree. Clearing just one of them would
    // leave numbers that are kept but not shown, or the reverse.
    QTEST(rig.rows.count(), "rowsLeft");
    // Only the confirmed row gets here; in the other two both rows are still in the list.
    if (rig.rows.count() == 0) {
      // The status bar no longer counts the rows that went.
      QCOMPARE(rig.window.statusText(), fromAnsi(texts::listCleared()));
      // A list cleared starts over: the next row found is number 1.
      rig.addRow("13700130003", "中国移动", "广东", "广州", "http://c.cn/");
      QCOMPARE(rig.window.resultView().model()->index(0, 0).data().toString(), QStringLiteral("1"));
    }
    // Takes the run state back and checks that the item returns with it, so it is greyed for the
    // run only.
    rig.window.windowUpdates().runButtons(false);
    QTRY_VERIFY(clear->isEnabled());
  }

  void helpWithoutAViewerOrPagesSaysSo() {
    WindowRig& rig = shownRig();
    // The desktop now reports that nothing could be opened. The attempt is still recorded, which
    // lets the test check the file name before the error box.
    rig.desktop.opens = false;
    menuAction(rig.window, "搜索帮助", "帮助")->trigger();
    QCOMPARE(static_cast<int>(rig.desktop.opened.size()), 1);
    QVERIFY(rig.desktop.opened[0].toLocalFile().endsWith(QStringLiteral("/软件教程.chm")));
    // The tests have no help pages beside them.
    QCOMPARE(static_cast<int>(rig.desktop.messages.size()), 1);
    QCOMPARE(rig.desktop.messages[0].style, 16);
  }

  // Captions and the pause boxes' default values show whole at their places.
  void captionsAndValuesFitTheirPlaces() {
    WindowRig& rig = shownRig();
    // Puts the window in navigation mode, where the group with the pause boxes is the active one.
    rig.window.applyNavigationMode();
    for (const char* name : {"标签4", "超级链接框1", "超级链接框2", "标签9"}) {
      auto* label = rig.find<QLabel>(name);
      // The text is trimmed because the first link's caption ends in a space, which may run past
      // the label without anything visible being cut.
      QVERIFY2(label->fontMetrics().horizontalAdvance(label->text().trimmed()) <= label->width(), name);
    }
    QCOMPARE(rig.find<QLabel>("标签4")->geometry(), QRect(85, 9, 98, 17));
    QCOMPARE(rig.find<QLabel>("超级链接框1")->geometry().size(), QSize(66, 12));
    for (const char* name : {"编辑框9", "编辑框10"}) {
      auto* box = rig.find<SpinEdit>(name);
      QCOMPARE(box->text(), QStringLiteral("10"));
      // The default and a value of three digits show whole.
      for (const QString& value : {QStringLiteral("10"), QStringLiteral("120")}) {
        box->setText(value);
        // Moves the caret behind the last digit without selecting. A line edit scrolls to keep its
        // caret in view, so a value too wide for the box would push its first digit out on the
        // left.
        box->end(false);
        // Not scrolled: the first digit stands at the start, the caret after the last left of the buttons.
        QCOMPARE(box->cursorPositionAt(QPoint(3, 10)), 0);
        // The input method query is the public way to the caret's rectangle; the line edit's own
        // cursorRect() is protected.
        const QRect caret = box->inputMethodQuery(Qt::ImCursorRectangle).toRect();
        QVERIFY2(caret.center().x() < box->upButton()->x(), qPrintable(QString::fromUtf8(name) + value));
      }
      box->setText(QStringLiteral("10"));
    }
    // The status text has the bar's whole height for its line.
    auto* status = rig.find<QLabel>("状态文本");
    QCOMPARE(status->height(), rig.window.statusBar()->height());
    QVERIFY(status->fontMetrics().height() <= status->contentsRect().height());
  }

  // translate() gives back the English source text when no translator knows it, so a missing
  // catalogue or context fails the comparison. Each of the two texts is looked up in its own
  // context.
  void qtDialogsSpeakChinese() {
    QVERIFY(installQtChineseTranslations(*QCoreApplication::instance()));
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("取消"));
    QCOMPARE(QCoreApplication::translate("QFileDialog", "Save As"), QStringLiteral("另存为"));
  }

  void rowMenuOnAnEmptyList() {
    WindowRig& rig = shownRig();
    auto* list = rig.find<ResultListView>("超级列表框1");
    const QPoint inside(30, 40);
    const QPoint global = list->viewport()->mapToGlobal(inside);
    // The event is built by hand and sent to the viewport, which is the part of the list that
    // receives the mouse. It carries the global point too, since the menu opens 3 right of and 3
    // below it.
    QContextMenuEvent click(QContextMenuEvent::Mouse, inside, global);
    QApplication::sendEvent(list->viewport(), &click);
    auto* menu = rig.find<QMenu>("右键菜单");
    QTRY_VERIFY(menu->isVisible());
    QCOMPARE(menu->pos(), global + QPoint(3, 3));
    QStringList items;
    for (QAction* action : menu->actions()) items << action->text();
    QCOMPARE(items, (QStringList{"复制手机号码", "打开来源网址", "删除所选号码"}));
    // Closes the popup before the items are triggered, so no open menu holds the mouse or the
    // keyboard.
    menu->hide();
    // Each item does nothing on an empty list.
    for (QAction* action : menu->actions()) action->trigger();
    QCOMPARE(list->model()->rowCount(), 0);
    QVERIFY(rig.desktop.opened.empty());
  }

  void aboutOpensOneWindowThatIsNotModal() {
    WindowRig& rig = shownRig();
    // Counts the visible about windows only, as one that was closed may still exist as an object.
    auto openAbouts = [] {
      int count = 0;
      for (QWidget* each : QApplication::topLevelWidgets()) {
        if (qobject_cast<AboutWindow*>(each) && each->isVisible()) ++count;
      }
      return count;
    };
    menuAction(rig.window, "搜索帮助", "关于")->trigger();
    QTRY_COMPARE(openAbouts(), 1);
    // With no modal widget, the main window stays usable while the about window is open.
    QVERIFY(!QApplication::activeModalWidget());
    menuAction(rig.window, "搜索帮助", "关于")->trigger();
    QCOMPARE(openAbouts(), 1);
    for (QWidget* each : QApplication::topLevelWidgets()) {
      // The about window is a top-level window of its own, so it is closed here instead of staying
      // on screen for the tests that follow.
      if (qobject_cast<AboutWindow*>(each)) each->close();
    }
  }

  // The rig's desktop records the addresses instead of opening them, and the comparison also fixes
  // their order: one entry for each click.
  void linksOpenTheMakersAddresses() {
    WindowRig& rig = shownRig();
    QTest::mouseClick(rig.find<QWidget>("超级链接框1"), Qt::LeftButton);
    QTest::mouseClick(rig.find<QWidget>("超级链接框2"), Qt::LeftButton);
    QCOMPARE(rig.desktop.opened,
             (std::vector<QUrl>{QUrl("http://www.zorvek.cn/"), QUrl("http://www.zorvek.cn/sms.html")}));
  }

  void doubleClickOnTheBackgroundCentres() {
    WindowRig& rig = shownRig();
    // Moves the window to a known corner first, so that reaching the centre is a real change.
    rig.window.move(5, 7);
    QTRY_COMPARE(rig.window.pos(), QPoint(5, 7));
    QWidget* background = rig.window.centralWidget();
    // The groups end at x = 8 + 192 = 200 and the tab starts at 208, so x = 204 falls into the gap
    // where no control takes the click.
    QTest::mouseDClick(background, Qt::LeftButton, {}, QPoint(204, 390));  // between the groups and the tab
    const QRect screen = rig.window.screen()->geometry();
    const QSize outer = rig.window.outerSize();
    QTRY_COMPARE(rig.window.pos(), QPoint(screen.x() + (screen.width() - outer.width()) / 2,
                                          screen.y() + (screen.height() - outer.height()) / 2));
  }

  void dragByTheBackgroundMovesTheWindow() {
    WindowRig& rig = shownRig();
    rig.window.move(20, 30);
    QTRY_COMPARE(rig.window.pos(), QPoint(20, 30));
    QWidget* background = rig.window.centralWidget();
    QTest::mousePress(background, Qt::LeftButton, {}, QPoint(204, 390));
    // For a move, the button that changed is NoButton and the held buttons are passed separately;
    // the left one there makes this a drag. The pointer goes from (204, 390) to (214, 405), so the
    // window at (20, 30) must end 10 right and 15 down, at (30, 45).
    QMouseEvent drag(QEvent::MouseMove, QPointF(214, 405), background->mapToGlobal(QPointF(214, 405)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(background, &drag);
    // The point is relative to the widget, which has moved by now, so on the screen the release
    // lies beyond the drag's end. The place expected below holds only if the release itself moves
    // nothing.
    QTest::mouseRelease(background, Qt::LeftButton, {}, QPoint(214, 405));
    QTRY_COMPARE(rig.window.pos(), QPoint(30, 45));
  }
};

// Provides main() with the application object that widgets need and runs every test slot. The moc
// include after it is needed because a class with Q_OBJECT is defined in this source file and not
// in a header.
QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
