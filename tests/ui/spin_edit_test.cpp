// The edit boxes with spin buttons: whole-number steps that wrap at the range
// ends, any text accepted, the result selected and focused.
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/spin_edit.h"

using zorvek::SpinEdit;

// Each row of the step table is played on a box beside a second edit that holds the focus: a text
// is set, one button is clicked, and text, selection and focus are checked. A step reads the whole
// number at the start of the text and moves it by one. A result above the range becomes the
// minimum, one below it the maximum. A separate test checks where the buttons sit.
class SpinEditTest : public QObject {
  Q_OBJECT

 private slots:
  void steps_data() {
    // QFETCH needs the exact column type, hence the LL suffix on the limits.
    QTest::addColumn<qlonglong>("minimum");
    QTest::addColumn<qlonglong>("maximum");
    QTest::addColumn<QString>("before");
    QTest::addColumn<bool>("up");
    QTest::addColumn<QString>("after");
    // The pages box (1 to 100) wraps both ways.
    QTest::newRow("pages up at the maximum") << 1LL << 100LL << "100" << true << "1";
    QTest::newRow("pages down at the minimum") << 1LL << 100LL << "1" << false << "100";
    QTest::newRow("pages up inside") << 1LL << 100LL << "2" << true << "3";
    // 0 - 1 = -1 lies below 1, so the box shows 100. The next case gives 0 + 1 = 1, which is in
    // range.
    QTest::newRow("no number reads 0, below the range") << 1LL << 100LL << "abc" << false << "100";
    QTest::newRow("no number reads 0, up into the range") << 1LL << 100LL << "abc" << true << "1";
    QTest::newRow("leading digits only") << 1LL << 100LL << "42abc" << true << "43";
    QTest::newRow("whole number, the decimal part dropped") << 1LL << 100LL << "7.9" << true << "8";
    // 4999 is still above 100. The side on which the result leaves the range decides, not the
    // button.
    QTest::newRow("far above the range wraps to the minimum") << 1LL << 100LL << "5000" << false << "1";
    QTest::newRow("page boxes: negative up") << -32000LL << 32000LL << "-7" << true << "-6";
    QTest::newRow("page boxes: up at the maximum") << -32000LL << 32000LL << "32000" << true << "-32000";
    QTest::newRow("page boxes: down at the minimum") << -32000LL << 32000LL << "-32000" << false << "32000";
    QTest::newRow("pause boxes: down from 0") << 0LL << 1000LL << "0" << false << "1000";
    // The digits exceed 64 bits, and one more step up must not turn the value negative, which
    // would wrap to 1000 instead of 0.
    QTest::newRow("huge text saturates without overflow") << 0LL << 1000LL << "99999999999999999999999" << true
                                                        << "0";
    QTest::newRow("full-width digits count as ASCII") << 0LL << 1000LL << "１２" << true << "13";
  }

  void steps() {
    QFETCH(qlonglong, minimum);
    QFETCH(qlonglong, maximum);
    QFETCH(QString, before);
    QFETCH(bool, up);
    QFETCH(QString, after);

    QWidget owner;
    auto* box = new SpinEdit(minimum, maximum, &owner);
    auto* other = new QLineEdit(&owner);
    box->setGeometry(0, 0, 101, 20);
    other->setGeometry(0, 30, 101, 20);
    owner.show();
    // The focus starts elsewhere, so the last check proves that the click moved it.
    other->setFocus();
    box->setText(before);  // any text is accepted as typed

    QTest::mouseClick(up ? box->upButton() : box->downButton(), Qt::LeftButton);

    QCOMPARE(box->text(), after);
    QCOMPARE(box->selectedText(), after);
    QCOMPARE(owner.focusWidget(), box);
  }

  void buttonsSitAtTheRightEdge() {
    SpinEdit box(0, 1000);
    box.resize(101, 20);
    // Qt holds back a hidden widget's resize event until it is shown, so the geometry is read only
    // after this.
    box.show();
    // QRect::right() is the last pixel inside: 100 for a width of 101. Likewise the bottom is 19
    // for a height of 20.
    QCOMPARE(box.upButton()->geometry().right(), 100);
    QCOMPARE(box.downButton()->geometry().right(), 100);
    QCOMPARE(box.upButton()->geometry().top(), 0);
    QCOMPARE(box.downButton()->geometry().bottom(), 19);
    // A 24-pixel box keeps most of its width for the text.
    box.resize(24, 20);
    QCOMPARE(box.upButton()->width(), 8);
  }
};

QTEST_MAIN(SpinEditTest)
#include "spin_edit_test.moc"
