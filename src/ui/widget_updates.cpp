#include "ui/widget_updates.h"

#include <QAction>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <algorithm>

#include "ui/qt_text.h"
#include "ui/result_list_view.h"

namespace zorvek {

void WidgetUpdates::statusText(const std::string& ansi) { w_.status->setText(fromAnsi(ansi)); }

void WidgetUpdates::progressMaximum(int maximum) {
  // The range keeps its minimum of 0; a negative maximum pulls the minimum
  // along, as QProgressBar requires minimum <= maximum.
  w_.progress->setRange(std::min(0, maximum), maximum);
}

void WidgetUpdates::progressPosition(int position) {
  // A position outside the range is clamped to it (QProgressBar would ignore it).
  setProgressValue(std::clamp(position, w_.progress->minimum(), w_.progress->maximum()));
}

void WidgetUpdates::progressStep() { progressSteps(1); }

void WidgetUpdates::progressSteps(int count) {
  const int minimum = w_.progress->minimum();
  const int maximum = w_.progress->maximum();
  int value = w_.progress->value();
  for (int i = 0; i < count; ++i) {
    // One step past the maximum starts over from the minimum.
    const int next = value < minimum ? minimum + 1 : value + 1;
    value = next > maximum ? minimum : next;
  }
  if (count > 0) setProgressValue(value);
}

void WidgetUpdates::progressToMaximum() {
  leaveBusyRange();  // a run with nothing to do then shows full, as finished
  setProgressValue(w_.progress->maximum());
}

void WidgetUpdates::leaveBusyRange() {
  // A range of 0 to 0 draws moving busy stripes, which would say that a run
  // goes on; 0 to 1 shows the same position without them.
  if (w_.progress->minimum() == 0 && w_.progress->maximum() == 0) w_.progress->setRange(0, 1);
}

void WidgetUpdates::setProgressValue(int value) {
  // QProgressBar repaints itself at once on every visible change, a whole
  // paint of the bar per update; with its updates off for the call, the
  // change is painted with the rest of the window on the next pass.
  const bool enabled = w_.progress->updatesEnabled();
  w_.progress->setUpdatesEnabled(false);
  w_.progress->setValue(value);
  w_.progress->setUpdatesEnabled(enabled);
  w_.progress->update();
}

void WidgetUpdates::logLine(const std::string& ansi) { appendLog(crlfToLf(fromAnsi(ansi))); }

void WidgetUpdates::logLines(const std::vector<std::string>& ansiLines) {
  // Each line converted on its own, as logLine would. The text box takes a
  // lone CR as a line end but CR LF as one: a line ending in CR followed by
  // one starting with LF ends its CR with LF, keeping both line ends.
  QString text;
  for (const std::string& line : ansiLines) {
    QString piece = crlfToLf(fromAnsi(line));
    if (text.endsWith(QLatin1Char('\r')) && piece.startsWith(QLatin1Char('\n'))) text.back() = QLatin1Char('\n');
    text += piece;
  }
  if (!text.isEmpty()) appendLog(text);
}

void WidgetUpdates::appendLog(const QString& text) {
  QScrollBar* bar = w_.log->verticalScrollBar();
  const bool atBottom = bar->value() == bar->maximum();
  QTextCursor end(w_.log->document());
  end.movePosition(QTextCursor::End);
  end.insertText(text);
  if (atBottom) bar->setValue(bar->maximum());
}

void WidgetUpdates::rowAppended(int, bool scrollTo) { w_.list->rowsAppended(1, scrollTo ? 0 : -1); }

void WidgetUpdates::rowsAppended(int count, int scrollTo) { w_.list->rowsAppended(count, scrollTo); }

void WidgetUpdates::rowRemoved(int position) { w_.list->resultModel().forgetRow(position); }

void WidgetUpdates::runButtons(bool running) {
  w_.start->setEnabled(!running);
  w_.stop->setEnabled(running);
  if (w_.clearList) w_.clearList->setEnabled(!running);
  if (!running) leaveBusyRange();
}

void WidgetUpdates::stopCaption(const std::string& ansi) { w_.stop->setText(fromAnsi(ansi)); }

}  // namespace zorvek
