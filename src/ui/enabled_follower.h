// Keeps an action enabled exactly while a widget is, e.g. a menu item that is
// available only while the Start button is (the window is idle).
#pragma once

class QAction;
class QWidget;

namespace zorvek {

void followEnabledState(QAction* action, QWidget* widget);

}  // namespace zorvek
