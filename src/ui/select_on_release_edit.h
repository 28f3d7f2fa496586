// A line edit that selects its whole text whenever the left button is released
// over it, so typing replaces a placeholder text at once.
#pragma once

#include <QLineEdit>

namespace zorvek {

class SelectOnReleaseEdit : public QLineEdit {
  Q_OBJECT
 public:
  using QLineEdit::QLineEdit;

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
};

}  // namespace zorvek
