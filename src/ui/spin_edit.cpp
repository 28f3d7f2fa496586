#include "ui/spin_edit.h"

#include <QApplication>
#include <QResizeEvent>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QToolButton>
#include <algorithm>

#include "text/ansi_text.h"
#include "ui/caption_fit.h"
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
  const int boxWidth = event->size().width();
  const int width = std::min(kButtonWidth, boxWidth / 3);
  const int height = event->size().height();
  const int upper = height / 2;
  up_->setGeometry(boxWidth - width, 0, width, upper);
  down_->setGeometry(boxWidth - width, upper, width, height - upper);
  setTextMargins(0, 0, width, 0);
  fitTwoDigits();
}

void SpinEdit::fitTwoDigits() {
  // The room the line edit leaves for text: inside the frame, less the
  // buttons and its fixed margin of 2 pixels on either side.
  QStyleOptionFrame option;
  initStyleOption(&option);
  const QRect contents = style()->subElementRect(QStyle::SE_LineEditContents, &option, this);
  const int room = contents.width() - textMargins().left() - textMargins().right() - 2 * 2;
  const QFont base = parentWidget() ? parentWidget()->font() : QApplication::font();
  setFont(fontFitting(base, QStringLiteral("00"), room));
}

}  // namespace zorvek
