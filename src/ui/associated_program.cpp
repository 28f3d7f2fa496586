#include "ui/associated_program.h"

#include <QMimeDatabase>
#include <QProcess>
#include <QStandardPaths>

namespace zorvek {

bool hasAssociatedProgram(const QString& path) {
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
  // ---- Freedesktop: the default application of the file's MIME type. ----
  const QString query = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
  if (query.isEmpty()) return false;
  const QString type = QMimeDatabase().mimeTypeForFile(path).name();
  QProcess process;
  process.start(query, {QStringLiteral("query"), QStringLiteral("default"), type});
  if (!process.waitForFinished(3000)) {
    process.kill();
    process.waitForFinished(1000);
    return false;
  }
  return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0 &&
         !process.readAllStandardOutput().trimmed().isEmpty();
#else
  // ---- Windows, macOS: the shell opens what it has an association for. ----
  Q_UNUSED(path);
  return true;
#endif
}

}  // namespace zorvek
