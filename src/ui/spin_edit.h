// An edit box with up/down buttons at its right edge that still accepts any
// text: a stock QSpinBox would refuse what is not a number.
#pragma once

#include <QLineEdit>

class QToolButton;

namespace zorvek {

class SpinEdit : public QLineEdit {
  Q_OBJECT
 public:
  SpinEdit(long long minimum, long long maximum, QWidget* parent = nullptr);

  long long minimum() const { return minimum_; }
  long long maximum() const { return maximum_; }

  // The text read as a whole number, plus or minus one, wrapped at the range
  // ends, written back in decimal, selected, and the box focused.
  void stepUp();
  void stepDown();

  QToolButton* upButton() const { return up_; }
  QToolButton* downButton() const { return down_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void writeValue(long long value);
  // A font in which two digits fit the text room (narrower only in narrow boxes).
  void fitTwoDigits();

  long long minimum_;
  long long maximum_;
  QToolButton* up_;
  QToolButton* down_;
};

}  // namespace zorvek
