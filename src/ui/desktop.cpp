#include "ui/desktop.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>

#include "crawl/front_end.h"

namespace zorvek {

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

void QtDesktop::openUrl(const QUrl& url) { QDesktopServices::openUrl(url); }

}  // namespace zorvek
