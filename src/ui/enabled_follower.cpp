/*
 * Mirrors a widget's enabled state onto an action through an event filter that is a child of the
 * action, so the filter is deleted with it.
 */
#include "ui/enabled_follower.h"

#include <QAction>
#include <QEvent>
#include <QWidget>

namespace zorvek {

namespace {

class EnabledFollower : public QObject {
 public:
  EnabledFollower(QAction* action, QWidget* widget) : QObject(action), action_(action), widget_(widget) {
    widget->installEventFilter(this);
    action->setEnabled(widget->isEnabled());
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == widget_ && event->type() == QEvent::EnabledChange) action_->setEnabled(widget_->isEnabled());
    // The event is not consumed, so the widget still handles its own change.
    return false;
  }

 private:
  QAction* action_;
  QWidget* widget_;
};

}  // namespace

void followEnabledState(QAction* action, QWidget* widget) { new EnabledFollower(action, widget); }

}  // namespace zorvek
