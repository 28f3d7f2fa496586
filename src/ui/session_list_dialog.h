// 打开会话…: the sessions of the store, newest first (name, start, rows, how
// the latest run ended), from which one is loaded into the list or deleted.
#pragma once

#include <QDialog>
#include <vector>

#include "session/session_store.h"

class QPushButton;
class QTableWidget;

namespace zorvek {

class Desktop;

class SessionListDialog : public QDialog {
  Q_OBJECT
 public:
  // `listSession`: the session the list shows, which cannot be deleted under it.
  SessionListDialog(SessionStore& store, SessionId listSession, Desktop& desktop, QWidget* parent = nullptr);

  QTableWidget& table() { return *table_; }
  // Reads the sessions anew.
  void refresh();
  void loadChosen();
  void deleteChosen();

 signals:
  void loadRequested(const zorvek::SessionInfo& session);

 private:
  const SessionInfo* chosen() const;
  void followChoice();

  SessionStore& store_;
  const SessionId listSession_;
  Desktop& desktop_;
  std::vector<SessionInfo> sessions_;
  QTableWidget* table_ = nullptr;
  QPushButton* loadButton_ = nullptr;
  QPushButton* deleteButton_ = nullptr;
};

}  // namespace zorvek
