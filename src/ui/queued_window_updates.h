// Window updates from any thread, carried out on the receiver's thread in the
// order they were made. Posting never waits for that thread. Updates made on
// several threads keep the order in which they were posted; the core posts its
// workers' updates under the run lock, so that is the order they were made in.
#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <mutex>

#include "harvest/window_updates.h"

namespace zorvek {

class QueuedWindowUpdates : public WindowUpdates {
 public:
  // `target` applies each update on `receiver`'s thread; both must outlive the
  // posted updates or be cut off with detach() first.
  QueuedWindowUpdates(QObject& receiver, WindowUpdates& target);

  void statusText(const std::string& ansi) override;
  void progressMaximum(int maximum) override;
  void progressPosition(int position) override;
  void progressStep() override;
  void progressToMaximum() override;
  void logLine(const std::string& ansi) override;
  void rowAppended(int position, bool scrollTo) override;
  void rowRemoved(int position) override;
  void runButtons(bool running) override;
  void stopCaption(const std::string& ansi) override;

  // After this, updates are dropped and those already queued do nothing.
  void detach();

 private:
  void post(std::function<void(WindowUpdates&)> update);

  std::mutex mutex_;
  QObject* receiver_;
  WindowUpdates* target_;
};

}  // namespace zorvek
