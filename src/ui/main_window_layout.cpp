// The main window's geometry: the layout rules on every size change, centring,
// dragging by the background, and the keys that close it.
#include <QCloseEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QStatusBar>
#include <QTabWidget>
#include <QWindow>
#include <algorithm>

#include "ui/link_label.h"
#include "ui/main_window.h"
#include "ui/result_list_view.h"
#include "ui/screen_centre.h"

namespace zorvek {

namespace {

constexpr QSize kOuterSize(817, 656);

int atLeastZero(int value) { return std::max(0, value); }

QMargins frameMarginsOf(const QWidget* window) {
  const QWindow* handle = window->windowHandle();
  return handle ? handle->frameMargins() : QMargins();
}

}  // namespace

QSize MainWindow::outerSize() const {
  const QMargins frame = frameMarginsOf(this);
  return size().grownBy(frame);
}

void MainWindow::showCentred() {
  show();
  centreOnScreen();
}

void MainWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  fitOuterSizeOnce();
}

void MainWindow::moveEvent(QMoveEvent* event) {
  QMainWindow::moveEvent(event);
  fitOuterSizeOnce();
}

void MainWindow::fitOuterSizeOnce() {
  // The platform knows the frame only once the window manager has framed the
  // shown window (often after the first show event): the client area is then
  // shrunk once, so the outer size is the intended 817 x 656, and centred again.
  const QMargins frame = frameMarginsOf(this);
  if (outerSizeFixed_ || !isVisible() || frame.isNull()) return;
  outerSizeFixed_ = true;
  resize(kOuterSize.shrunkBy(frame));
  // The rules read the outer size, which the frame just changed: when the
  // window manager keeps the client size (no resize event follows), the
  // layout made without the frame would leave a band above the status bar.
  applyLayout();
  centreOnScreen();
}

void MainWindow::centreOnScreen() {
  if (!isVisible()) return;
  if (isMinimized() || isMaximized()) showNormal();
  centreOnItsScreen(*this, outerSize());
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  applyLayout();
}

void MainWindow::applyLayout() {
  const QSize outer = outerSize();
  const int w = outer.width();
  const int h = outer.height();
  tabs_->resize(atLeastZero(w - 223), atLeastZero(h - 83));
  list_->resize(atLeastZero(w - 232), atLeastZero(h - 298));

  const int column = list_->width() - 422;
  if (column >= 0) {
    list_->setColumnWidth(5, column);
  } else {
    // -1 fits the longest cell; -2 or less fits the longest cell or the title.
    const int cells = static_cast<QAbstractItemView*>(list_)->sizeHintForColumn(5);
    const int title = column == -1 ? 0 : list_->horizontalHeader()->sectionSizeHint(5);
    list_->setColumnWidth(5, atLeastZero(std::max(cells, title)));
  }

  logBox_->setGeometry(logBox_->x(), list_->height() + 26, list_->width(), logBox_->height());
  link1_->move(list_->width() - link1_->width() + 130, link1_->y());
  link2_->move(list_->width() - link2_->width() + 215, link2_->y());
  placeProgressBar();
}

void MainWindow::placeStatusText() {
  const QStatusBar* bar = statusBar();
  statusLabel_->setGeometry(2, 0, std::max(0, bar->width() - 2), bar->height());
}

void MainWindow::placeProgressBar() {
  const QStatusBar* bar = statusBar();
  progress_->move(bar->width() - progress_->width() - 30, bar->height() - progress_->height() - 2);
  progress_->raise();
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
  // Reaches here only when the focused control did not take the key itself.
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    close();
    return;
  }
  QMainWindow::keyPressEvent(event);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  storeKeywords();
  event->accept();
  stopRunForExit();
  closeAction_();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == background_) return backgroundMouseEvent(event);
  if (watched == statusBar() && event->type() == QEvent::Resize) {
    placeStatusText();
    placeProgressBar();
  }
  return QMainWindow::eventFilter(watched, event);
}

bool MainWindow::backgroundMouseEvent(QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonDblClick:
      if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        dragOffset_.reset();
        centreOnScreen();
        return true;
      }
      break;
    case QEvent::MouseButtonPress: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() == Qt::LeftButton) {
        dragOffset_ = mouse->globalPosition().toPoint() - pos();
        return true;
      }
      break;
    }
    case QEvent::MouseMove: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (dragOffset_ && (mouse->buttons() & Qt::LeftButton)) {
        move(mouse->globalPosition().toPoint() - *dragOffset_);
        return true;
      }
      break;
    }
    case QEvent::MouseButtonRelease:
      dragOffset_.reset();
      break;
    default:
      break;
  }
  return false;
}

}  // namespace zorvek
