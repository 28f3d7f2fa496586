// Sorting the result list by a click on a column title, and the row actions
// on a sorted list: each acts on the rows the user sees selected.
#include <QAbstractItemModelTester>
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <map>

#include "list_rig.h"

using namespace zorvek;
using zorvek::test::ListRig;
using zorvek::test::RowTexts;

namespace {

// Sequences 1..5; provinces in pinyin order 北京 < 广东 < 河南 < 浙江, 广东 twice.
const RowTexts kRows[] = {
    {"13800000005", "中国移动", "广东", "广州", "http://a.cn/1"},
    {"13800000003", "中国联通", "浙江", "杭州", "http://a.cn/2"},
    {"13800000004", "中国电信", "河南", "郑州", "http://a.cn/3"},
    {"13800000001", "中国移动", "广东", "深圳", "http://a.cn/4"},
    {"13800000002", "中国联通", "北京", "北京", "http://a.cn/5"},
};

struct SortRig : ListRig {
  SortRig() : ListRig(0) {
    for (const RowTexts& row : kRows) add(row);
  }
  void clickTitle(int column) {
    QHeaderView* header = view.horizontalHeader();
    const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
  }
  // Each view row shows the texts of the store row that carries its sequence.
  bool rowsShowTheirStoreRows() const {
    std::map<QString, ResultRow> bySequence;
    for (int p = 0; p < rows.count(); ++p) bySequence[QString::fromStdString(rows.rowAt(p)[Sequence])] = rows.rowAt(p);
    for (int row = 0; row < model.rowCount(); ++row) {
      const ResultRow& stored = bySequence.at(model.index(row, 0).data().toString());
      for (int column = 1; column < 6; ++column) {
        if (model.index(row, column).data().toString().toStdString() != ansiToUtf8(stored[column])) return false;
      }
    }
    return true;
  }
};

}  // namespace

class ResultListSortTest : public QObject {
  Q_OBJECT

 private slots:
  void titleClicksSort_data() {
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("clicks");
    QTest::addColumn<QStringList>("sequences");
    QTest::newRow("unsorted: the order found") << 3 << 0 << QStringList{"1", "2", "3", "4", "5"};
    // Equal texts keep the order in which they were found.
    QTest::newRow("province, ascending by pinyin") << 3 << 1 << QStringList{"5", "1", "4", "3", "2"};
    QTest::newRow("province, descending") << 3 << 2 << QStringList{"2", "3", "1", "4", "5"};
    QTest::newRow("a third click gives back the order found") << 3 << 3 << QStringList{"1", "2", "3", "4", "5"};
    QTest::newRow("number, ascending") << 1 << 1 << QStringList{"4", "5", "2", "3", "1"};
    QTest::newRow("type, ascending") << 2 << 1 << QStringList{"3", "2", "5", "1", "4"};
    QTest::newRow("sequence, descending") << 0 << 2 << QStringList{"5", "4", "3", "2", "1"};
  }

  void titleClicksSort() {
    QFETCH(int, column);
    QFETCH(int, clicks);
    SortRig rig;
    for (int i = 0; i < clicks; ++i) rig.clickTitle(column);
    QTEST(rig.sequences(), "sequences");
    QVERIFY(rig.rowsShowTheirStoreRows());
    QCOMPARE(rig.rows.count(), 5);  // the store keeps its order
    QCOMPARE(rig.rows.rowAt(0)[Number], std::string("13800000005"));
  }

  // Sequences compare as numbers: 10 comes after 9, not after 1.
  void sequenceSortsAsNumbers() {
    ListRig rig(12);
    rig.view.sortByColumn(0, Qt::DescendingOrder);
    QCOMPARE(rig.sequences(), (QStringList{"12", "11", "10", "9", "8", "7", "6", "5", "4", "3", "2", "1"}));
  }

  // Rows found while sorted join at their sorted places; removals take the
  // right rows; the model keeps its contract throughout.
  void sortedListFollowsTheStore() {
    SortRig rig;
    QAbstractItemModelTester tester(&rig.model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    rig.clickTitle(3);
    rig.add({"13800000006", "中国移动", "湖北", "武汉", "http://a.cn/6"});  // 河南 < 湖北 < 浙江
    rig.add({"13800000007", "中国移动", "广东", "佛山", "http://a.cn/7"});  // after the other 广东 rows
    QCOMPARE(rig.sequences(), (QStringList{"5", "1", "4", "7", "3", "6", "2"}));
    rig.rows.removeAt(2);  // 河南, seq 3, removed by the store: the view follows
    rig.view.resultModel().forgetRow(2);
    QCOMPARE(rig.sequences(), (QStringList{"5", "1", "4", "7", "6", "2"}));
    QVERIFY(rig.rowsShowTheirStoreRows());
    rig.clickTitle(3);
    rig.clickTitle(3);  // back to the order found
    QCOMPARE(rig.sequences(), (QStringList{"1", "2", "4", "5", "6", "7"}));
  }

  // A batch of rows reaches a sorted view as one insertion and one change of
  // layout, however many rows it holds, and lands as one-by-one insertion would.
  void aBatchJoinsASortedListAtOnce_data() {
    QTest::addColumn<int>("column");
    QTest::addColumn<QStringList>("sequences");
    // Numbers 6..9 fall between and around the others.
    QTest::newRow("by number") << 1 << QStringList{"9", "8", "4", "5", "2", "3", "1", "6", "7"};
    // 广东 rows found later follow the 广东 rows found before, in the order found.
    QTest::newRow("by province") << 3 << QStringList{"5", "8", "1", "4", "6", "9", "3", "7", "2"};
  }
  void aBatchJoinsASortedListAtOnce() {
    QFETCH(int, column);
    QFETCH(QStringList, sequences);
    SortRig rig;
    QAbstractItemModelTester tester(&rig.model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    rig.clickTitle(column);
    const QString selectedNumber = rig.model.index(2, 1).data().toString();
    rig.select({2});
    const RowTexts batch[] = {{"13800000006", "中国移动", "广东", "广州", "http://a.cn/6"},
                              {"13800000007", "中国移动", "湖北", "武汉", "http://a.cn/7"},
                              {"13800000000", "中国联通", "北京", "北京", "http://a.cn/8"},
                              {"13700000000", "中国电信", "广东", "深圳", "http://a.cn/9"}};
    // In the store, not yet announced: the next update announces them together.
    for (const RowTexts& row : batch) {
      rig.rows.append(row.number, utf8ToAnsi(row.type), utf8ToAnsi(row.province), utf8ToAnsi(row.city), row.url);
    }
    QSignalSpy inserted(&rig.model, &QAbstractItemModel::rowsInserted);
    QSignalSpy laidOut(&rig.model, &QAbstractItemModel::layoutChanged);

    rig.view.rowsAppended(4, 3);

    QCOMPARE(inserted.size(), 1);
    QCOMPARE(laidOut.size(), 1);
    QCOMPARE(rig.sequences(), sequences);
    QVERIFY(rig.rowsShowTheirStoreRows());
    const QList<int> selected = rig.view.selectedViewRows();
    QCOMPARE(selected.size(), 1);
    QCOMPARE(rig.model.index(selected[0], 1).data().toString(), selectedNumber);
    // Each view row and its store position still answer for each other.
    for (int row = 0; row < rig.model.rowCount(); ++row) QCOMPARE(rig.model.viewRow(rig.model.storePosition(row)), row);
  }

  // New rows scroll an unsorted view to the newest row; a sorted view stays where it is.
  void onlyTheOrderFoundFollowsTheNewestRow_data() {
    QTest::addColumn<int>("clicks");
    QTest::addColumn<bool>("scrolls");
    QTest::newRow("order found") << 0 << true;
    QTest::newRow("sorted by number") << 1 << false;
  }
  void onlyTheOrderFoundFollowsTheNewestRow() {
    QFETCH(int, clicks);
    QFETCH(bool, scrolls);
    SortRig rig;
    for (int i = 0; i < clicks; ++i) rig.clickTitle(1);
    rig.view.scrollToTop();
    for (int i = 0; i < 200; ++i) {
      rig.rows.append(std::to_string(13900000000LL + i), "", "", "", "http://a.cn/");
    }
    rig.view.rowsAppended(200, 199);
    QCOMPARE(rig.view.verticalScrollBar()->value() > 0, scrolls);
  }

  void selectionStaysWithItsRowsWhenSorted() {
    SortRig rig;
    rig.select({0, 4});  // sequences 1 and 5
    rig.clickTitle(3);
    QList<QString> selected;
    for (int row : rig.view.selectedViewRows()) selected << rig.model.index(row, 0).data().toString();
    QCOMPARE(selected, (QList<QString>{"5", "1"}));
  }

  void rowActionsActOnTheRowsShown() {
    SortRig rig;
    rig.clickTitle(3);
    rig.clickTitle(3);  // 浙江 2, 河南 3, 广东 1, 广东 4, 北京 5
    rig.select({3, 1});
    rig.view.copyNumber();
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("13800000004"));  // 河南, the topmost shown
    rig.view.copySelectedNumbers();
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("13800000004\n13800000001"));
    rig.view.openSourceUrl();
    QCOMPARE(rig.desktop.opened, (std::vector<QUrl>{QUrl("http://a.cn/3")}));
    rig.view.deleteSelectedRows();
    QCOMPARE(rig.sequences(), (QStringList{"2", "1", "5"}));
    QCOMPARE(rig.rows.count(), 3);
    QVERIFY(rig.rowsShowTheirStoreRows());
  }
};

QTEST_MAIN(ResultListSortTest)
#include "result_list_sort_test.moc"
