#include "ui/screen_centre.h"

#include <QScreen>
#include <QWidget>

namespace zorvek {

void centreOnItsScreen(QWidget& window, QSize outer) {
  const QScreen* screen = window.screen();
  if (!screen) return;
  const QRect area = screen->geometry();
  const QPoint topLeft(area.x() + (area.width() - outer.width()) / 2,
                       area.y() + (area.height() - outer.height()) / 2);
  // For a top-level window, pos() and move() are the outer rectangle's corner.
  if (window.pos() != topLeft) window.move(topLeft);
}

}  // namespace zorvek
