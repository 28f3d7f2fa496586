// The help pages in a window of our own, for desktops without a viewer of
// compiled help files: the same HTML pages the help file is compiled from.
#pragma once

#include <QWidget>

class QTextBrowser;
class QUrl;

namespace zorvek {

class Desktop;

class HelpWindow : public QWidget {
  Q_OBJECT
 public:
  static constexpr const char* kStartPage = "index.html";

  // Built hidden, showing the start page of `pagesDir`; deletes itself when closed.
  HelpWindow(Desktop& desktop, const QString& pagesDir, QWidget* owner);

  // Brings the help window already open for `owner` to the front (on its start
  // page), or opens a new one. Returns the shown window.
  static HelpWindow* showFor(Desktop& desktop, QWidget* owner, const QString& pagesDir);

  QTextBrowser* browser() const { return browser_; }
  void showStartPage();

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  // Pages of the folder open here; web addresses go to the browser.
  void follow(const QUrl& link);

  Desktop& desktop_;
  QString pagesDir_;
  QTextBrowser* browser_;
};

}  // namespace zorvek
