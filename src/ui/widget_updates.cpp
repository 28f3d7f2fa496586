#include "ui/widget_updates.h"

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
  w_.progress->setValue(std::clamp(position, w_.progress->minimum(), w_.progress->maximum()));
}

void WidgetUpdates::progressStep() {
  // One step past the maximum starts over from the minimum.
  const int next = w_.progress->value() < w_.progress->minimum() ? w_.progress->minimum() + 1
                                                                   : w_.progress->value() + 1;
  w_.progress->setValue(next > w_.progress->maximum() ? w_.progress->minimum() : next);
}

void WidgetUpdates::progressToMaximum() { w_.progress->setValue(w_.progress->maximum()); }

void WidgetUpdates::logLine(const std::string& ansi) {
  QScrollBar* bar = w_.log->verticalScrollBar();
  const bool atBottom = bar->value() == bar->maximum();
  QTextCursor end(w_.log->document());
  end.movePosition(QTextCursor::End);
  end.insertText(crlfToLf(fromAnsi(ansi)));
  if (atBottom) bar->setValue(bar->maximum());
}

void WidgetUpdates::rowAppended(int, bool scrollTo) { w_.list->rowAppended(scrollTo); }

void WidgetUpdates::rowRemoved(int position) { w_.list->resultModel().forgetRow(position); }

void WidgetUpdates::runButtons(bool running) {
  w_.start->setEnabled(!running);
  w_.stop->setEnabled(running);
}

void WidgetUpdates::stopCaption(const std::string& ansi) { w_.stop->setText(fromAnsi(ansi)); }

}  // namespace zorvek
