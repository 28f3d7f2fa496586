#include "ui/desktop.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

#include "crawl/front_end.h"
#include "ui/associated_program.h"

namespace zorvek {

void Desktop::openInBrowser(const QUrl& url) {
  if (openUrl(url)) return;
  message(QStringLiteral("无法打开网址：\n%1\n\n系统中没有找到可以打开网址的网页浏览器。").arg(url.toString()),
          QStringLiteral("打开网址"), kStyleError);
}

void QtDesktop::message(const QString& text, const QString& title, int style) {
  // No owner: application-modal, as the platform's task-modal box without a window.
  QMessageBox box;
  box.setWindowTitle(title);
  box.setText(text);
  box.setIcon(style == kStyleInformation ? QMessageBox::Information : QMessageBox::Critical);
  box.setStandardButtons(style == kStyleErrorOkCancel ? QMessageBox::Ok | QMessageBox::Cancel
                                                      : QMessageBox::Ok);
  box.setWindowModality(Qt::ApplicationModal);
  box.exec();
}

bool QtDesktop::ask(const QString& text, const QString& title) {
  QMessageBox box;
  box.setWindowTitle(title);
  box.setText(text);
  box.setIcon(QMessageBox::Question);
  box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
  box.setDefaultButton(QMessageBox::No);
  box.setWindowModality(Qt::ApplicationModal);
  return box.exec() == QMessageBox::Yes;
}

std::optional<QString> QtDesktop::saveFileName(const QString& proposed) {
  QFileDialog dialog;
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setNameFilters({QStringLiteral("文本文档 (*.txt)"), QStringLiteral("所有文件 (*.*)")});
  dialog.setDefaultSuffix(QStringLiteral("txt"));  // added to a name typed without one
  dialog.selectFile(proposed);                      // confirming a replace is the dialog's default
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().front();
}

bool QtDesktop::openUrl(const QUrl& url) {
  if (url.isLocalFile()) {
    // The desktop's opener would start for any file and hand it to whatever
    // it finds (often a web browser that cannot show it): ask first.
    const QString path = url.toLocalFile();
    if (!QFileInfo(path).isFile() || !hasAssociatedProgram(path)) return false;
  }
  return QDesktopServices::openUrl(url);
}

}  // namespace zorvek
