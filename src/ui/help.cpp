#include "ui/help.h"

#include <QDesktopServices>
#include <QString>
#include <QUrl>

#include "textweb/app_paths.h"

namespace zorvek {

std::string helpFilePath() { return pathBesideProgram(kHelpFileName); }

void openHelpFile() {
  QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(helpFilePath())));
}

}  // namespace zorvek
