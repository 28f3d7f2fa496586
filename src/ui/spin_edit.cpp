#include "ui/spin_edit.h"

#include <QResizeEvent>
#include <QToolButton>
#include <algorithm>

#include "textweb/ansi_text.h"
#include "ui/qt_text.h"

namespace zorvek {

namespace {

constexpr int kButtonWidth = 16;

QToolButton* makeArrow(Qt::ArrowType arrow, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setArrowType(arrow);
  button->setAutoRepeat(true);
  // The click must not take the focus first: the step gives it to the box.
  button->setFocusPolicy(Qt::NoFocus);
  button->setCursor(Qt::ArrowCursor);
  return button;
}

}  // namespace

SpinEdit::SpinEdit(long long minimum, long long maximum, QWidget* parent)
    : QLineEdit(parent),
      minimum_(minimum),
      maximum_(maximum),
      up_(makeArrow(Qt::UpArrow, this)),
      down_(makeArrow(Qt::DownArrow, this)) {
  up_->setObjectName(QStringLiteral("up"));
  down_->setObjectName(QStringLiteral("down"));
  connect(up_, &QToolButton::clicked, this, &SpinEdit::stepUp);
  connect(down_, &QToolButton::clicked, this, &SpinEdit::stepDown);
}

void SpinEdit::stepUp() {
  const long long value = text::readWholeNumber(toAnsi(text()));
  // Checked before adding so the saturated extremes cannot overflow.
  if (value >= maximum_) return writeValue(minimum_);
  writeValue(value + 1 < minimum_ ? maximum_ : value + 1);
}

void SpinEdit::stepDown() {
  const long long value = text::readWholeNumber(toAnsi(text()));
  if (value <= minimum_) return writeValue(maximum_);
  writeValue(value - 1 > maximum_ ? minimum_ : value - 1);
}

void SpinEdit::writeValue(long long value) {
  setText(QString::fromStdString(text::decimal(value)));
  selectAll();
  setFocus(Qt::OtherFocusReason);
}

void SpinEdit::resizeEvent(QResizeEvent* event) {
  QLineEdit::resizeEvent(event);
  // Narrow boxes (24 pixels) keep two thirds of their width for the text.
  const int width = std::min(kButtonWidth, event->size().width() / 3);
  const int height = event->size().height();
  const int upper = height / 2;
  up_->setGeometry(event->size().width() - width, 0, width, upper);
  down_->setGeometry(event->size().width() - width, upper, width, height - upper);
  setTextMargins(0, 0, width, 0);
}

}  // namespace zorvek
