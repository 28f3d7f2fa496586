/*
 * Runs the stock release handling first, so selectAll() has the last word on the selection.
 */
#include "ui/select_on_release_edit.h"

#include <QMouseEvent>

namespace zorvek {

void SelectOnReleaseEdit::mouseReleaseEvent(QMouseEvent* event) {
  QLineEdit::mouseReleaseEvent(event);
  if (event->button() == Qt::LeftButton) selectAll();
}

}  // namespace zorvek
