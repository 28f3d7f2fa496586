// The main window's commands: the two modes, the keyword file, the menu
// commands and the export group's controls.
#include <QAction>
#include <QComboBox>
#include <QCheckBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>

#include "crawl/run_controller.h"
#include "session/session_restore.h"
#include "text/conversions.h"
#include "session/session_recorder.h"
#include "text/ansi_text.h"
#include "text/texts.h"
#include "ui/about_window.h"
#include "ui/desktop.h"
#include "ui/help.h"
#include "ui/list_session.h"
#include "ui/main_window.h"
#include "ui/qt_text.h"
#include "ui/result_list_view.h"
#include "ui/spin_edit.h"
#include "ui/widget_colours.h"

namespace zorvek {

namespace {

// An exclusive radio button cannot be cleared directly.
void clearRadio(QRadioButton* radio) {
  radio->setAutoExclusive(false);
  radio->setChecked(false);
  radio->setAutoExclusive(true);
}

}  // namespace

void MainWindow::applyKeywordMode() {
  for (QLineEdit* box : editsB_) box->setEnabled(false);
  listPagesOnlyBox_->setEnabled(false);
  groupB_->setEnabled(false);
  for (QLabel* each : labelsB_) setTextColour(each, kGrey);
  for (QLineEdit* box : editsB_) setBackgroundColour(box, kFace);
  groupA_->setEnabled(true);
  engineBox_->setEnabled(true);
  clearRadio(radioB_);
  pagesBox_->setEnabled(true);
  for (QWidget* each : {static_cast<QWidget*>(engineBox_), static_cast<QWidget*>(keywordBox_),
                        static_cast<QWidget*>(pagesBox_)}) {
    setBackgroundColour(each, kGreen);
  }
  for (QWidget* each : {static_cast<QWidget*>(keywordBox_), static_cast<QWidget*>(pagesBox_),
                        static_cast<QWidget*>(label1_), static_cast<QWidget*>(label2_)}) {
    setTextColour(each, kBlack);
  }
}

void MainWindow::applyNavigationMode() {
  clearRadio(radioA_);
  groupB_->setEnabled(true);
  for (QLineEdit* box : editsB_) box->setEnabled(true);
  listPagesOnlyBox_->setEnabled(true);
  groupA_->setEnabled(false);
  engineBox_->setEnabled(false);
  pagesBox_->setEnabled(false);
  for (QLabel* each : labelsB_) setTextColour(each, kBlack);
  for (QLineEdit* box : editsB_) setBackgroundColour(box, kWhite);
  for (QWidget* each : {static_cast<QWidget*>(keywordBox_), static_cast<QWidget*>(pagesBox_),
                        static_cast<QWidget*>(label1_), static_cast<QWidget*>(label2_)}) {
    setTextColour(each, kGrey);
  }
}

void MainWindow::restoreKeywords() {
  QFile file(keywordFile_);
  QByteArray bytes;
  if (file.open(QIODevice::ReadOnly)) bytes = file.readAll();  // missing or unreadable: no bytes
  const std::string_view ansi = text::untilZero(std::string_view(bytes.constData(), bytes.size()));
  keywordBox_->setPlainText(crlfToLf(fromAnsi(ansi)));
}

void MainWindow::storeKeywords() {
  const std::string ansi = toAnsi(lfToCrlf(keywordBox_->toPlainText()));
  QFile file(keywordFile_);
  // A file that cannot be written is not reported; the program ends all the same.
  if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    file.write(ansi.data(), static_cast<qint64>(ansi.size()));
  }
}

void MainWindow::startRun() {
  if (!controller_) return;
  // A template character that code page 936 cannot hold would reach the
  // server as "?", that is, another URL: refused before anything is fetched.
  if (!keywordMode() && controller_->state() == RunState::Idle &&
      fromAnsi(toAnsi(templateBox_->text())) != templateBox_->text()) {
    desktop_.message(fromAnsi(texts::templateNotInCodePage()), fromAnsi(texts::errorTitle()), kStyleError);
    templateBox_->setFocus(Qt::OtherFocusReason);
    return;
  }
  // Without its shared server a run could keep numbers other machines keep too.
  if (controller_->state() == RunState::Idle && !settings_.session.url.empty() &&
      (!sessionStore_ || !sessionStore_->reachable())) {
    desktop_.message(fromAnsi(texts::sessionServerUnreachable(utf8ToAnsi(sessionStoreLabel(settings_.session)))),
                     fromAnsi(texts::errorTitle()), kStyleError);
    return;
  }
  // A run on an empty list starts the list's session; later runs add to it.
  if (listSession_) listSession_->runStarting(rows_.count() == 0);
  applyNumberItems();
  controller_->startRun();
  if (listSession_) listSession_->runStarted();
}

void MainWindow::applyNumberItems() {
  // A run under way keeps the rules it started with.
  if (controller_->state() != RunState::Idle) return;
  HarvestContext& harvest = controller_->harvestContext();
  harvest.forms = allFormsItem_->isChecked() ? NumberForms::all() : NumberForms();
  harvest.wholeNumbers = wholeNumbersItem_->isChecked();
}

void MainWindow::stopRun() {
  // While idle there is nothing to stop, and the status of the last run stays.
  if (controller_ && controller_->state() == RunState::Running) controller_->stopRun();
}

void MainWindow::exitProgram() {
  stopRunForExit();
  exitAction_();
}

// A run still going ends with the program: a keyword driver still dispatching
// returns at once, and the transfers are cancelled.
void MainWindow::stopRunForExit() {
  if (!controller_ || controller_->state() != RunState::Running) return;
  // The run did not end by the user's choice: its session says it was interrupted.
  if (recorder_) recorder_->endRunsAsInterrupted();
  controller_->stopRun();
}

void MainWindow::showAbout() { AboutWindow::showFor(settings_.maker, this); }

void MainWindow::showHelp() { openHelp(desktop_, this); }

void MainWindow::clearResultList() {
  if (!clearAction_->isEnabled() || list_->resultModel().rowCount() == 0) return;
  if (!desktop_.ask(fromAnsi(texts::clearListQuestion()), fromAnsi(texts::clearListTitle()))) {
    return;
  }
  list_->clearRows();
  statusLabel_->setText(fromAnsi(texts::listCleared()));
}

void MainWindow::regionKindChosen(int index) {
  switch (static_cast<RegionKind>(index)) {
    case RegionKind::City:
      regionBox_->setEnabled(true);
      regionBox_->setText(fromAnsi(texts::cityPlaceholder()));
      break;
    case RegionKind::Province:
      regionBox_->setEnabled(true);
      regionBox_->setText(fromAnsi(texts::provincePlaceholder()));
      break;
    case RegionKind::Any:
      regionBox_->clear();
      regionBox_->setEnabled(false);
      break;
  }
}

void MainWindow::appendToken(const QString& token) {
  // At the end whatever the caret or selection; setText leaves the caret after it.
  lineTemplateBox_->setText(lineTemplateBox_->text() + token);
  lineTemplateBox_->end(false);
}

void MainWindow::exportClicked() {
  const bool everyRow = regionKind() == RegionKind::Any;
  // Only a file that took every row leaves nothing waiting for an export.
  if (exportRows(rows_, *this) == ExportOutcome::Written && everyRow && listSession_) listSession_->exported();
}

}  // namespace zorvek
