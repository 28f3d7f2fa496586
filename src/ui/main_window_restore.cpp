// The list and its session: "恢复上次结果" brings back the list of the last
// time, "打开会话…" loads or deletes any session of the store.
#include <QAction>
#include <QFont>
#include <QLabel>
#include <optional>

#include "session/session_recorder.h"
#include "text/texts.h"
#include "ui/list_session.h"
#include "ui/main_window.h"
#include "ui/qt_text.h"
#include "ui/result_list_view.h"
#include "ui/session_list_dialog.h"

namespace zorvek {

void MainWindow::setSessionStore(SessionStore* store, SessionRecorder* recorder) {
  sessionStore_ = store;
  recorder_ = recorder;
  listSession_.reset();
  if (!store || !recorder) return;
  listSession_ = std::make_unique<ListSession>(*store, *recorder, preferences_);
  if (const std::int64_t waiting = listSession_->unexportedPreviousRows(); waiting > 0) {
    statusLabel_->setText(fromAnsi(texts::unexportedRowsWaiting(waiting)));
    // The obvious next step stands out in its menu.
    QFont bold = restoreAction_->font();
    bold.setBold(true);
    restoreAction_->setFont(bold);
  }
}

void MainWindow::restoreLastSession() {
  if (!sessionStore_ || runActive()) return;  // the menu item is disabled during a run
  std::optional<SessionInfo> last = listSession_ ? listSession_->previous() : std::nullopt;
  // No list of the last time is known (it was kept before lists were): the latest session.
  if (!last && !(listSession_ && listSession_->current() > 0)) last = sessionStore_->latestSession();
  if (!last) {
    statusLabel_->setText(fromAnsi(texts::nothingToRestore()));
    return;
  }
  loadSession(*last);
  restoreAction_->setFont(QFont());
}

void MainWindow::openSessions() {
  if (!sessionStore_ || runActive()) return;
  auto* dialog = new SessionListDialog(*sessionStore_, listSession_ ? listSession_->current() : 0, desktop_, this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  connect(dialog, &SessionListDialog::loadRequested, this, &MainWindow::loadSession);
  dialog->open();
}

void MainWindow::loadSession(const SessionInfo& session) {
  if (!sessionStore_ || runActive()) return;
  // Into an empty list the session comes whole and becomes the list's; into a
  // list that has a session, its new rows join that session as well.
  const bool intoEmptyList = rows_.count() == 0;
  const SessionId listSession = listSession_ ? listSession_->current() : 0;
  const bool copy = !intoEmptyList && listSession > 0 && listSession != session.id;
  int appended = 0;
  sessionStore_->forEachRow(session.id, [&](const ResultRow& row) {
    if (rows_.findNumber(row[Number]) != -1) return;
    const int position = rows_.append(row[Number], row[Type], row[Province], row[City], row[SourceUrl]);
    if (copy) sessionStore_->rowAppended(listSession, rows_.rowAt(position));
    ++appended;
  });
  list_->rowsAppended(appended, appended > 0 ? appended - 1 : -1);
  if (intoEmptyList && listSession_) {
    // Rows deleted from now on leave that session, and later runs add to it.
    const bool previous = listSession_->previous() && listSession_->previous()->id == session.id;
    listSession_->adopt(session, previous ? listSession_->previousUnexported() : appended > 0);
  }
  statusLabel_->setText(fromAnsi(texts::restored(appended)));
}

}  // namespace zorvek
