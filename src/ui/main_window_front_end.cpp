// The main window as the core's front end: control values for the runs (from
// a snapshot kept current on every edit) and the export's questions.
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>

#include "crawl/front_end.h"
#include "crawl/run_controller.h"
#include "text/texts.h"
#include "ui/desktop.h"
#include "ui/main_window.h"
#include "ui/qt_text.h"
#include "ui/spin_edit.h"

namespace zorvek {

// Carries control values from the window to the runs and the export. watchControls writes the
// present value of each control it watches into snapshot_ and connects its change signal, so the
// getters from keywordMode to followRelative answer without touching a widget. It must run once
// the boxes exist, since it reads them at once. The export's getters read their widgets directly
// instead, and so belong on the GUI thread. Messages and questions go out through desktop_.
void MainWindow::watchControls() {
  auto trackLine = [this](QLineEdit* box, std::string ControlValues::*field) {
    // The signal reports only later changes, so the text already in the box is stored first.
    snapshot_.set(field, toAnsi(box->text()));
    // field is captured by value because the handler outlives this call of trackLine.
    connect(box, &QLineEdit::textChanged, this, [this, field](const QString& text) { snapshot_.set(field, toAnsi(text)); });
  };
  trackLine(pagesBox_, &ControlValues::pagesText);
  // The snapshot holds the text after conversion; startRun therefore compares the box's own text
  // to find characters the code page cannot hold.
  trackLine(templateBox_, &ControlValues::listTemplateText);
  trackLine(startPageBox_, &ControlValues::startPageText);
  trackLine(endPageBox_, &ControlValues::endPageText);
  trackLine(stepBox_, &ControlValues::stepText);
  trackLine(linkFilterBox_, &ControlValues::linkFilterText);
  trackLine(pauseIntervalBox_, &ControlValues::pauseIntervalText);
  trackLine(pauseSecondsBox_, &ControlValues::pauseSecondsText);

  // The box separates lines with LF, the snapshot with CRLF, as storeKeywords writes them: "a",
  // LF, "b" is kept as "a", CR, LF, "b". The signal carries no text, so the whole box is read
  // again on each change.
  auto keywords = [this] { snapshot_.set(&ControlValues::keywordText, toAnsi(lfToCrlf(keywordBox_->toPlainText()))); };
  keywords();
  connect(keywordBox_, &QPlainTextEdit::textChanged, this, keywords);

  snapshot_.set(&ControlValues::keywordMode, radioA_->isChecked());
  // Clearing the button in applyNavigationMode also emits toggled, so keywordMode turns false
  // without a call of its own.
  connect(radioA_, &QRadioButton::toggled, this, [this](bool on) { snapshot_.set(&ControlValues::keywordMode, on); });
  snapshot_.set(&ControlValues::engineIndex, engineBox_->currentIndex());
  connect(engineBox_, &QComboBox::currentIndexChanged, this,
          [this](int index) { snapshot_.set(&ControlValues::engineIndex, index); });
  snapshot_.set(&ControlValues::listPagesOnly, listPagesOnlyBox_->isChecked());
  connect(listPagesOnlyBox_, &QCheckBox::toggled, this,
          [this](bool on) { snapshot_.set(&ControlValues::listPagesOnly, on); });
}

bool MainWindow::keywordMode() { return snapshot_.get(&ControlValues::keywordMode); }
std::string MainWindow::keywordText() { return snapshot_.get(&ControlValues::keywordText); }
std::string MainWindow::pagesText() { return snapshot_.get(&ControlValues::pagesText); }
int MainWindow::engineIndex() { return snapshot_.get(&ControlValues::engineIndex); }
std::string MainWindow::listTemplateText() { return snapshot_.get(&ControlValues::listTemplateText); }
std::string MainWindow::startPageText() { return snapshot_.get(&ControlValues::startPageText); }
std::string MainWindow::endPageText() { return snapshot_.get(&ControlValues::endPageText); }
std::string MainWindow::stepText() { return snapshot_.get(&ControlValues::stepText); }
bool MainWindow::listPagesOnly() { return snapshot_.get(&ControlValues::listPagesOnly); }
std::string MainWindow::linkFilterText() { return snapshot_.get(&ControlValues::linkFilterText); }
std::string MainWindow::pauseIntervalText() { return snapshot_.get(&ControlValues::pauseIntervalText); }
std::string MainWindow::pauseSecondsText() { return snapshot_.get(&ControlValues::pauseSecondsText); }
// The two link rules are not fed by watchControls.
bool MainWindow::followHttps() { return snapshot_.get(&ControlValues::followHttps); }
bool MainWindow::followRelative() { return snapshot_.get(&ControlValues::followRelative); }

// Pending handlers run before this returns, so a caller may find the snapshot or the run's state
// changed afterwards.
void MainWindow::processEvents() { QCoreApplication::processEvents(); }

void MainWindow::showMessage(const std::string& text, const std::string& title, int style) {
  // An empty title is replaced by the default one.
  desktop_.message(fromAnsi(text), fromAnsi(title.empty() ? texts::messageTitle() : title), style);
}

void MainWindow::focus(FocusTarget target) {
  switch (target) {
    case FocusTarget::KeywordBox:
      keywordBox_->setFocus(Qt::OtherFocusReason);
      break;
    case FocusTarget::EngineSelector:
      engineBox_->setFocus(Qt::OtherFocusReason);
      break;
    case FocusTarget::TemplateBox:
      templateBox_->setFocus(Qt::OtherFocusReason);
      break;
    case FocusTarget::StepBox:
      stepBox_->setFocus(Qt::OtherFocusReason);
      break;
    case FocusTarget::RegionBox:
      focusRegionBoxSelectAll();
      break;
    case FocusTarget::LineTemplateBox:
      focusTemplateBox();
      break;
  }
}

// False as long as setRunController has supplied no controller.
bool MainWindow::runActive() { return controller_ && controller_->state() == RunState::Running; }

// The order of the box's entries must match the values of RegionKind; regionKindChosen relies on
// the same cast.
RegionKind MainWindow::regionKind() { return static_cast<RegionKind>(regionKindBox_->currentIndex()); }

std::string MainWindow::regionText() { return toAnsi(regionBox_->text()); }

std::string MainWindow::lineTemplate() { return toAnsi(lineTemplateBox_->text()); }

void MainWindow::focusRegionBoxSelectAll() {
  regionBox_->setFocus(Qt::OtherFocusReason);
  // With everything selected, typing replaces the placeholder that regionKindChosen put in.
  regionBox_->selectAll();
}

// This is the export's line template, not templateBox_, which FocusTarget::TemplateBox selects.
void MainWindow::focusTemplateBox() { lineTemplateBox_->setFocus(Qt::OtherFocusReason); }

std::optional<std::string> MainWindow::askSavePath() {
  const QString proposed = lastSavePath_.isEmpty() ? fromAnsi(texts::exportFileName()) : lastSavePath_;
  const std::optional<QString> chosen = desktop_.saveFileName(proposed);
  // A cancelled dialog leaves lastSavePath_ as it was.
  if (!chosen) return std::nullopt;
  // Kept before anything is written, so the next export proposes this path even if the write
  // fails.
  lastSavePath_ = *chosen;
  // File names take Qt's encoding for the file system, not the toAnsi conversion used for the
  // other texts.
  return QFile::encodeName(*chosen).toStdString();
}

void MainWindow::statusText(const std::string& ansi) { statusLabel_->setText(fromAnsi(ansi)); }

void MainWindow::showWriteFailure(const std::string& text, const std::string& title) {
  desktop_.message(fromAnsi(text), fromAnsi(title), kStyleError);
}

}  // namespace zorvek
