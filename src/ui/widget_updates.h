// Window updates applied directly to the widgets, on the user-interface thread.
#pragma once

#include <QString>

#include "ui/window_update_runs.h"

class QAction;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace zorvek {

class ResultListView;

struct UpdatedWidgets {
  QLabel* status = nullptr;
  QProgressBar* progress = nullptr;
  QPlainTextEdit* log = nullptr;
  ResultListView* list = nullptr;
  QPushButton* start = nullptr;
  QPushButton* stop = nullptr;
  QAction* clearList = nullptr;  // usable only while idle
};

class WidgetUpdates : public WindowUpdateRuns {
 public:
  explicit WidgetUpdates(UpdatedWidgets widgets) : w_(widgets) {}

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

  void rowsAppended(int count, int scrollTo) override;
  void logLines(const std::vector<std::string>& ansiLines) override;
  void progressSteps(int count) override;

 private:
  // One insertion at the end of the log box, which keeps every line.
  void appendLog(const QString& text);
  void setProgressValue(int value);
  void leaveBusyRange();

  UpdatedWidgets w_;
};

}  // namespace zorvek
