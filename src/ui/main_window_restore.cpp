// "恢复上次结果": the rows of the latest recorded session back into the list.
#include <QLabel>
#include <optional>

#include "session/session_recorder.h"
#include "session/session_restore.h"
#include "textweb/texts.h"
#include "ui/main_window.h"
#include "ui/qt_text.h"
#include "ui/result_list_view.h"

namespace zorvek {

void MainWindow::restoreLastSession() {
  if (!sessionStore_ || runActive()) return;  // the menu item is disabled during a run
  const std::optional<SessionInfo> latest = sessionStore_->latestSession();
  if (!latest) {
    statusLabel_->setText(fromAnsi(texts::nothingToRestore()));
    return;
  }
  // Numbers the list holds already are skipped; the others are numbered as they join the list.
  const int appended = restoreSessionInto(*sessionStore_, latest->id, rows_);
  // Rows deleted from now on leave the restored session too.
  if (recorder_) recorder_->adopt(latest->id);
  list_->rowsAppended(appended, appended > 0 ? appended - 1 : -1);
  statusLabel_->setText(fromAnsi(texts::restored(appended)));
}

}  // namespace zorvek
