// Placing a top-level window in the middle of the screen it is on.
#pragma once

#include <QSize>

class QWidget;

namespace zorvek {

// Moves `window` so that its outer rectangle (frame included), `outer` in size,
// stands in the middle of its screen.
void centreOnItsScreen(QWidget& window, QSize outer);

}  // namespace zorvek
