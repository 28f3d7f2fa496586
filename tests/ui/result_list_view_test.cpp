// The result list over the store: the model's contract, the row actions and
// the selection they read.
#include <QAbstractItemModelTester>
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QTest>
#include <cstdlib>

#include "fake_desktop.h"
#include "list_rig.h"
#include "text/conversions.h"
#include "ui/result_list_model.h"
#include "ui/result_list_view.h"
#include "ui/qt_text.h"

using namespace zorvek;
using zorvek::test::FakeDesktop;
using zorvek::test::ListRig;
using zorvek::test::numberFor;

class ResultListViewTest : public QObject {
  Q_OBJECT

 private slots:
  // Past 99,999 rows the sequences have six digits: 序号 and 手机号码 still show whole.
  void sequenceAndNumberColumnsFitSixDigitSequences() {
    zorvek::test::ListRig rig(0);
    for (int i = 0; i < 123'456; ++i) rig.rows.append(std::to_string(13000000000LL + i), "", "", "", "");
    rig.view.rowsAppended(123'456, -1);
    rig.view.scrollToBottom();
    QCOMPARE(rig.view.model()->index(123'455, 0).data().toString(), QStringLiteral("123456"));
    QVERIFY2(rig.view.columnWidth(0) >= static_cast<QAbstractItemView&>(rig.view).sizeHintForColumn(0), qPrintable(QString::number(rig.view.columnWidth(0))));
    QVERIFY(rig.view.columnWidth(1) >= static_cast<QAbstractItemView&>(rig.view).sizeHintForColumn(1));
  }

  void modelFollowsTheStoreUnderTheTester() {
    ResultList rows;
    ResultListModel model(rows);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    for (int i = 0; i < 20; ++i) {
      rows.append(numberFor(i + 1), utf8ToAnsi("中国联通"), utf8ToAnsi("江苏"), utf8ToAnsi("南京"), "http://a.cn/");
      QCOMPARE(model.showAppendedRows(1), 1);
      QCOMPARE(model.rowCount(), i + 1);
    }
    QCOMPARE(model.showAppendedRows(1), 0);  // nothing left to announce
    model.removeStoreRow(0);
    model.removeStoreRow(18);
    model.removeStoreRow(18);  // past the end: nothing
    QCOMPARE(model.rowCount(), 18);
    QCOMPARE(rows.count(), 18);
    for (int row = 0; row < model.rowCount(); ++row) {
      QCOMPARE(model.index(row, 1).data().toString().toStdString(), rows.rowAt(row)[Number]);
    }
  }

  void rowsAnnouncedInRunsUnderTheTester() {
    ResultList rows;
    ResultListModel model(rows);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    for (int i = 0; i < 7; ++i) rows.append(numberFor(i + 1), "t", "p", "c", "http://a.cn/");
    QCOMPARE(model.showAppendedRows(4), 4);
    // More announced than the store holds unshown: only the rows it holds.
    QCOMPARE(model.showAppendedRows(5), 3);
    QCOMPARE(model.showAppendedRows(1), 0);
    QCOMPARE(model.rowCount(), rows.count());
    for (int row = 0; row < model.rowCount(); ++row)
      QCOMPARE(model.index(row, 1).data().toString().toStdString(), rows.rowAt(row)[Number]);
  }

  void rowRemovedFromTheStoreFirstIsForgotten() {
    ResultList rows;
    ResultListModel model(rows);
    for (int i = 0; i < 4; ++i) {
      rows.append(numberFor(i + 1), "t", "p", "c", "http://a.cn/");
      model.showAppendedRows(1);
    }
    QCOMPARE(model.index(1, 1).data().toString().toStdString(), numberFor(2));  // fills the row cache
    rows.removeAt(1);
    model.forgetRow(1);
    QCOMPARE(model.rowCount(), 3);
    QCOMPARE(model.index(1, 1).data().toString().toStdString(), numberFor(3));
  }

  void cellsShowTheStoreInUnicode() {
    ListRig rig(1, {"http://example.cn/页"});
    QCOMPARE(rig.model.columnCount(), 6);
    const QStringList expected = {"1", QString::fromStdString(numberFor(1)), "中国移动", "广东", "广州",
                                  "http://example.cn/页"};
    for (int column = 0; column < 6; ++column) QCOMPARE(rig.model.index(0, column).data().toString(), expected[column]);
    const QStringList titles = {"序号", "手机号码", "类型", "省份", "城市", "来源网址"};
    const int widths[] = {50, 100, 110, 70, 70, 100};
    for (int column = 0; column < 6; ++column) {
      QCOMPARE(rig.model.headerData(column, Qt::Horizontal).toString(), titles[column]);
      // 序号 may take from 手机号码 what its digits need; the two keep their width together.
      if (column >= 2) QCOMPARE(rig.view.columnWidth(column), widths[column]);
    }
    QVERIFY(rig.view.columnWidth(0) >= widths[0]);
    QCOMPARE(rig.view.columnWidth(0) + rig.view.columnWidth(1), widths[0] + widths[1]);
    QVERIFY(!(rig.model.flags(rig.model.index(0, 0)) & Qt::ItemIsEditable));
    QCOMPARE(rig.view.selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(rig.view.selectionMode(), QAbstractItemView::ExtendedSelection);
    QVERIFY(rig.view.showGrid());
    QCOMPARE(rig.view.palette().color(QPalette::Base), QColor(199, 237, 204));
    QCOMPARE(rig.view.palette().color(QPalette::Text), QColor(0, 0, 0));
    // Without the focus the selection is drawn as the background.
    QCOMPARE(rig.view.palette().color(QPalette::Inactive, QPalette::Highlight), QColor(199, 237, 204));
  }

  void selectionIsDrawnOnlyWithTheFocus() {
    QWidget window;
    FakeDesktop desktop;
    ResultList rows;
    ResultListModel model(rows);
    auto* view = new ResultListView(model, desktop, &window);
    auto* other = new QLineEdit(&window);
    view->setGeometry(0, 0, 400, 200);
    other->setGeometry(0, 210, 100, 20);
    rows.append(numberFor(1), "t", "p", "c", "http://a.cn/");
    view->rowsAppended(1, -1);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    view->selectionModel()->select(model.index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);

    // A pixel in the empty right part of the selected row's first cell.
    const QRect cell = view->visualRect(model.index(0, 0));
    auto pixel = [&] {
      return view->viewport()->grab().toImage().pixelColor(cell.right() - 3, cell.center().y());
    };
    other->setFocus();
    QTRY_VERIFY(other->hasFocus());
    QCOMPARE(pixel(), QColor(199, 237, 204));
    view->setFocus();
    QTRY_VERIFY(view->hasFocus());
    // With the focus the row shows the highlight (the style may shade it slightly).
    const QColor shown = pixel(), highlight = view->palette().color(QPalette::Active, QPalette::Highlight);
    QVERIFY(std::abs(shown.red() - highlight.red()) + std::abs(shown.green() - highlight.green()) +
                std::abs(shown.blue() - highlight.blue()) <= 12);
  }

  void currentSelectionIsTheLowestSelectedRow() {
    ListRig rig(8);
    QCOMPARE(rig.view.currentSelection(), -1);
    rig.select({7, 2, 5});
    QCOMPARE(rig.view.selectedCount(), 3);
    QCOMPARE(rig.view.currentSelection(), 2);
  }

  void deleteSelectedRows_data() {
    QTest::addColumn<int>("count");
    QTest::addColumn<QList<int>>("selected");
    QTest::addColumn<QStringList>("remaining");
    QTest::newRow("one row") << 5 << QList<int>{1} << QStringList{"1", "3", "4", "5"};
    QTest::newRow("three adjacent rows") << 6 << QList<int>{1, 2, 3} << QStringList{"1", "5", "6"};
    // With gaps, exactly the selected rows go; the rows between them stay.
    QTest::newRow("a selection with a gap") << 6 << QList<int>{1, 4} << QStringList{"1", "3", "4", "6"};
    QTest::newRow("several gaps") << 8 << QList<int>{0, 2, 3, 7} << QStringList{"2", "5", "6", "7"};
    QTest::newRow("the last row and one far above") << 10 << QList<int>{9, 0} << QStringList{"2", "3", "4", "5", "6", "7", "8", "9"};
    QTest::newRow("nothing selected") << 3 << QList<int>{} << QStringList{"1", "2", "3"};
    QTest::newRow("every row") << 3 << QList<int>{0, 1, 2} << QStringList{};
  }

  void deleteSelectedRows() {
    QFETCH(int, count);
    QFETCH(QList<int>, selected);
    QFETCH(QStringList, remaining);
    ListRig rig(count);
    rig.select(selected);
    rig.view.deleteSelectedRows();
    QCOMPARE(rig.sequences(), remaining);
    QCOMPARE(rig.rows.count(), remaining.size());
    // View and store agree row for row.
    for (int row = 0; row < rig.model.rowCount(); ++row) {
      QCOMPARE(rig.model.index(row, 0).data().toString().toStdString(), rig.rows.rowAt(row)[Sequence]);
    }
  }

  void deletionLetsQueuedUpdatesRunBetweenSteps() {
    ListRig rig(4);
    rig.select({0, 1});
    // A row appended by a worker while the deletion runs arrives between its steps.
    rig.rows.append(numberFor(99), "x", "y", "z", "http://late.cn/");
    QMetaObject::invokeMethod(&rig.view, [&rig] { rig.view.rowsAppended(1, 0); }, Qt::QueuedConnection);
    rig.view.deleteSelectedRows();
    QCOMPARE(rig.sequences(), (QStringList{"3", "4", "5"}));
  }

  // The user changes the selection while the deletion lets events run: each
  // step takes the selection of its moment, and no unselected row goes.
  void deletionFollowsASelectionChangedMeanwhile() {
    ListRig rig(8);
    rig.select({1, 5});
    QMetaObject::invokeMethod(&rig.view, [&rig] { rig.select({0}); }, Qt::QueuedConnection);
    rig.view.deleteSelectedRows();
    QCOMPARE(rig.sequences(), (QStringList{"2", "3", "4", "5", "7", "8"}));
  }

  void copyNumber() {
    ListRig rig(8);
    QApplication::clipboard()->setText(QStringLiteral("before"));
    rig.view.copyNumber();  // nothing selected: the clipboard keeps its text
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("before"));
    rig.select({2, 5, 7});
    rig.view.copyNumber();
    QCOMPARE(QApplication::clipboard()->text(), QString::fromStdString(numberFor(3)));  // eleven digits, no line end
  }

  // Ctrl+C copies every selected row's number, top to bottom, one per line;
  // the menu's copy keeps to the first row alone.
  void ctrlCCopiesEverySelectedNumber() {
    ListRig rig(8);
    QApplication::clipboard()->setText(QStringLiteral("before"));
    QTest::keySequence(&rig.view, QKeySequence::Copy);  // nothing selected: the clipboard keeps its text
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("before"));
    rig.select({5, 1, 3});
    rig.view.setCurrentIndex(rig.model.index(5, 2));  // the stock view would copy this one cell
    rig.select({5, 1, 3});
    QTest::keySequence(&rig.view, QKeySequence::Copy);
    QCOMPARE(QApplication::clipboard()->text(),
             QString::fromStdString(numberFor(2) + "\n" + numberFor(4) + "\n" + numberFor(6)));
    rig.view.copyNumber();
    QCOMPARE(QApplication::clipboard()->text(), QString::fromStdString(numberFor(2)));
  }

  // Some engines' links carry blanks at their ends, which would open as %20.
  void openSourceUrlTrimsEdgeBlanks_data() {
    QTest::addColumn<QString>("stored");
    QTest::newRow("trailing blank") << "http://example.cn/a.html ";
    QTest::newRow("leading and trailing blanks") << "  http://example.cn/a.html  ";
    QTest::newRow("tab, CR and LF") << "\thttp://example.cn/a.html\r\n";
    QTest::newRow("full-width blanks") << QString::fromUtf8("\u3000http://example.cn/a.html\u3000\u3000");
    QTest::newRow("all of them mixed") << QString::fromUtf8(" \u3000\thttp://example.cn/a.html\r \u3000\n");
  }

  void openSourceUrlTrimsEdgeBlanks() {
    QFETCH(QString, stored);
    ListRig rig(1, {stored.toStdString()});
    QCOMPARE(rig.rows.rowAt(0)[SourceUrl], utf8ToAnsi(stored.toStdString()));  // the store keeps the blanks
    rig.select({0});
    rig.view.openSourceUrl();
    QCOMPARE(static_cast<int>(rig.desktop.opened.size()), 1);
    QCOMPARE(rig.desktop.opened.front().toString(), QStringLiteral("http://example.cn/a.html"));
  }

  void trimEdgeBlanksKeepsInnerBlanks() {
    QCOMPARE(trimEdgeBlanks(QString::fromUtf8(" a b\u3000c\t")), QString::fromUtf8("a b\u3000c"));
    QCOMPARE(trimEdgeBlanks(QString::fromUtf8(" \u3000\r\n\t")), QString());
    // Only the blanks named: a no-break space is not one of them.
    QCOMPARE(trimEdgeBlanks(QString::fromUtf8("\u00A0a")), QString::fromUtf8("\u00A0a"));
  }

  void openSourceUrlWithoutABrowserSaysSo() {
    ListRig rig(2);
    rig.desktop.opens = false;
    rig.select({1});
    rig.view.openSourceUrl();
    QCOMPARE(static_cast<int>(rig.desktop.messages.size()), 1);
    QCOMPARE(rig.desktop.messages[0].style, 16);
    QVERIFY(rig.desktop.messages[0].text.contains(QStringLiteral("http://example.cn/1")));
    QVERIFY(rig.desktop.messages[0].text.contains(QStringLiteral("浏览器")));
  }

  void openSourceUrlOnlyForWebAddresses_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("opened");
    QTest::newRow("http") << "http://example.cn/a?b=1" << true;
    QTest::newRow("https") << "https://example.cn/" << true;
    QTest::newRow("upper-case scheme") << "HTTP://example.cn/" << true;
    QTest::newRow("a local file") << "file:///etc/passwd" << false;
    QTest::newRow("a bare path") << "/usr/bin/xterm" << false;
    QTest::newRow("another scheme") << "javascript:alert(1)" << false;
  }

  void openSourceUrlOnlyForWebAddresses() {
    QFETCH(QString, url);
    QFETCH(bool, opened);
    ListRig rig(2, {url.toStdString(), "http://other.cn/"});
    rig.view.openSourceUrl();  // nothing selected: nothing opens
    QVERIFY(rig.desktop.opened.empty());
    rig.select({0});
    rig.view.openSourceUrl();
    QCOMPARE(static_cast<int>(rig.desktop.opened.size()), opened ? 1 : 0);
    if (opened) QCOMPARE(rig.desktop.opened.front(), QUrl(url));
  }

  void rightClickAnywhereAsksForTheRowMenu() {
    ListRig rig(0);
    QList<QPoint> asked;
    connect(&rig.view, &ResultListView::rowMenuRequested, this, [&asked](const QPoint& at) { asked << at; });
    const QPoint inside(40, 60);
    QContextMenuEvent click(QContextMenuEvent::Mouse, inside, rig.view.viewport()->mapToGlobal(inside));
    QApplication::sendEvent(rig.view.viewport(), &click);
    QCOMPARE(asked.size(), 1);
    QCOMPARE(asked.front(), rig.view.viewport()->mapToGlobal(inside));
  }
};

QTEST_MAIN(ResultListViewTest)
#include "result_list_view_test.moc"
