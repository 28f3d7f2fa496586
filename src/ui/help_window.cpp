/*
 * Shows HTML pages in a QTextBrowser with buttons for the start page, back and forward. showFor()
 * reuses the owner's window or builds one, and both ways end on the start page. Clicked links come
 * to follow(), which loads local pages here and passes web addresses to the desktop; a change of
 * page also sets the window title.
 */
#include "ui/help_window.h"

#include <QDir>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPushButton>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include "ui/desktop.h"

namespace zorvek {

HelpWindow::HelpWindow(Desktop& desktop, const QString& pagesDir, QWidget* owner)
    : QWidget(owner, Qt::Window), desktop_(desktop), pagesDir_(pagesDir), browser_(new QTextBrowser(this)) {
  setObjectName(QStringLiteral("helpWindow"));
  setWindowTitle(QStringLiteral("Zorvek软件教程"));
  setAttribute(Qt::WA_DeleteOnClose);
  resize(760, 560);

  auto* home = new QPushButton(QStringLiteral("目录"), this);
  auto* back = new QPushButton(QStringLiteral("后退"), this);
  auto* forward = new QPushButton(QStringLiteral("前进"), this);
  home->setObjectName(QStringLiteral("homeButton"));
  back->setObjectName(QStringLiteral("backButton"));
  forward->setObjectName(QStringLiteral("forwardButton"));
  // There is no history yet; the browser's availability signals connected below switch these
  // buttons on.
  back->setEnabled(false);
  forward->setEnabled(false);
  connect(home, &QPushButton::clicked, this, &HelpWindow::showStartPage);
  connect(back, &QPushButton::clicked, browser_, &QTextBrowser::backward);
  connect(forward, &QPushButton::clicked, browser_, &QTextBrowser::forward);
  connect(browser_, &QTextBrowser::backwardAvailable, back, &QWidget::setEnabled);
  connect(browser_, &QTextBrowser::forwardAvailable, forward, &QWidget::setEnabled);

  browser_->setObjectName(QStringLiteral("helpBrowser"));
  // The browser then only reports a click through anchorClicked(), which leaves the choice of
  // target to follow().
  browser_->setOpenLinks(false);
  browser_->setSearchPaths({pagesDir_});
  connect(browser_, &QTextBrowser::anchorClicked, this, &HelpWindow::follow);
  connect(browser_, &QTextBrowser::sourceChanged, this, [this] {
    const QString title = browser_->documentTitle();
    setWindowTitle(title.isEmpty() ? QStringLiteral("Zorvek软件教程") : title + QStringLiteral(" - Zorvek软件教程"));
  });

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(home);
  buttons->addWidget(back);
  buttons->addWidget(forward);
  buttons->addStretch(1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(buttons);
  layout->addWidget(browser_, 1);
  // Comes last so that the title handler is already connected when the first page loads.
  showStartPage();
}

HelpWindow* HelpWindow::showFor(Desktop& desktop, QWidget* owner, const QString& pagesDir) {
  // Without an owner there is nothing to search, so each such call builds a new window.
  HelpWindow* window = owner ? owner->findChild<HelpWindow*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
  if (window) {
    // A reused window keeps the folder it was built with; pagesDir counts only for a new one.
    window->showStartPage();
  } else {
    window = new HelpWindow(desktop, pagesDir, owner);
  }
  window->show();
  window->raise();
  window->activateWindow();
  return window;
}

void HelpWindow::showStartPage() {
  browser_->setSource(QUrl::fromLocalFile(QDir(pagesDir_).filePath(QString::fromLatin1(kStartPage))));
}

void HelpWindow::follow(const QUrl& link) {
  const QUrl target = browser_->source().resolved(link);
  // Targets of other schemes, such as mailto, match neither branch and do nothing.
  if (target.isLocalFile()) {
    browser_->setSource(target);
  } else if (target.scheme() == QLatin1String("http") || target.scheme() == QLatin1String("https")) {
    desktop_.openInBrowser(target);
  }
}

void HelpWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    close();
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace zorvek
