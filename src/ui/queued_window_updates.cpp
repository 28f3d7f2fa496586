#include "ui/queued_window_updates.h"

#include <QMetaObject>

namespace zorvek {

QueuedWindowUpdates::QueuedWindowUpdates(QObject& receiver, WindowUpdates& target)
    : receiver_(&receiver), target_(&target) {}

void QueuedWindowUpdates::detach() {
  std::lock_guard lock(mutex_);
  receiver_ = nullptr;
  target_ = nullptr;
}

void QueuedWindowUpdates::post(std::function<void(WindowUpdates&)> update) {
  std::lock_guard lock(mutex_);
  if (!receiver_) return;
  // One queued call per update: Qt keeps events posted to one receiver in
  // posting order, also when the poster is the receiver's own thread, so
  // Start's and Stop's updates queue behind the workers' ones.
  QMetaObject::invokeMethod(
      receiver_,
      [this, update = std::move(update)] {
        WindowUpdates* target = nullptr;
        {
          std::lock_guard lock(mutex_);
          target = target_;
        }
        if (target) update(*target);
      },
      Qt::QueuedConnection);
}

void QueuedWindowUpdates::statusText(const std::string& ansi) {
  post([ansi](WindowUpdates& t) { t.statusText(ansi); });
}
void QueuedWindowUpdates::progressMaximum(int maximum) {
  post([maximum](WindowUpdates& t) { t.progressMaximum(maximum); });
}
void QueuedWindowUpdates::progressPosition(int position) {
  post([position](WindowUpdates& t) { t.progressPosition(position); });
}
void QueuedWindowUpdates::progressStep() {
  post([](WindowUpdates& t) { t.progressStep(); });
}
void QueuedWindowUpdates::progressToMaximum() {
  post([](WindowUpdates& t) { t.progressToMaximum(); });
}
void QueuedWindowUpdates::logLine(const std::string& ansi) {
  post([ansi](WindowUpdates& t) { t.logLine(ansi); });
}
void QueuedWindowUpdates::rowAppended(int position, bool scrollTo) {
  post([position, scrollTo](WindowUpdates& t) { t.rowAppended(position, scrollTo); });
}
void QueuedWindowUpdates::rowRemoved(int position) {
  post([position](WindowUpdates& t) { t.rowRemoved(position); });
}
void QueuedWindowUpdates::runButtons(bool running) {
  post([running](WindowUpdates& t) { t.runButtons(running); });
}
void QueuedWindowUpdates::stopCaption(const std::string& ansi) {
  post([ansi](WindowUpdates& t) { t.stopCaption(ansi); });
}

}  // namespace zorvek
