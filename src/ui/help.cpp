/*
 * Tries the desktop's viewer first and falls back to the HTML pages in a HelpWindow. A null result
 * means either that the viewer took the file or that an error box was shown.
 */
#include "ui/help.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include "crawl/front_end.h"
#include "text/app_paths.h"
#include "ui/desktop.h"
#include "ui/help_window.h"

namespace zorvek {

std::string helpFilePath() { return pathBesideProgram(kHelpFileName); }

QString helpPagesDir() { return QString::fromStdString(pathBesideProgram(kHelpPagesFolder)); }

HelpWindow* openHelp(Desktop& desktop, QWidget* owner, const QString& pagesDir) {
  if (desktop.openUrl(QUrl::fromLocalFile(QString::fromStdString(helpFilePath())))) return nullptr;
  const QString start = QDir(pagesDir).filePath(QString::fromLatin1(HelpWindow::kStartPage));
  // Checked before a window is made, so a missing start page gives a message instead of an empty
  // window.
  if (!QFileInfo(start).isFile()) {
    desktop.message(QStringLiteral("无法打开帮助：系统中没有可以打开帮助文件的程序，\n帮助页面也不存在：\n%1")
                        .arg(QDir::toNativeSeparators(start)),
                    QStringLiteral("帮助"), kStyleError);
    return nullptr;
  }
  return HelpWindow::showFor(desktop, owner, pagesDir);
}

}  // namespace zorvek
