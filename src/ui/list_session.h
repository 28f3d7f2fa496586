// The one session that holds the window's list. A run that starts on an empty
// list starts a new session; later runs add to it as runs of their own, and
// deletions and 清空结果列表 leave it too, so the session is always what the
// list holds. The per-user file names it, with whether rows joined it since
// the last export, so that the next start can offer it back.
#pragma once

#include <optional>

#include "session/session_store.h"

namespace zorvek {

class SessionRecorder;
class UserPreferences;

class ListSession {
 public:
  // Reads which session the window's list had when the program last ended.
  ListSession(SessionStore& store, SessionRecorder& recorder, UserPreferences& preferences);

  // The list's session when the program last ended, as the store has it now.
  const std::optional<SessionInfo>& previous() const { return previous_; }
  // Rows of that session that were never exported (0 when all were, or it is gone).
  std::int64_t unexportedPreviousRows() const;

  // Before Start: the run adds to the list's session, or starts one when the list is empty.
  void runStarting(bool listEmpty);
  // After Start: a run that began a session makes it the list's.
  void runStarted();
  // The list now shows `session` (loaded into an empty list); `unexported`: whether any of its rows still wait for an export.
  void adopt(const SessionInfo& session, bool unexported);
  // The list's session, 0 while there is none.
  SessionId current() const { return current_ ? current_->id : 0; }
  // Whether the previous session had rows waiting for an export.
  bool previousUnexported() const { return previousUnexported_; }

  // Rows joined the list / every row of the list was exported.
  void rowsAdded();
  void exported();

 private:
  void remember(const SessionInfo& session, bool unexported);

  SessionStore& store_;
  SessionRecorder& recorder_;
  UserPreferences& preferences_;
  std::optional<SessionInfo> previous_;
  bool previousUnexported_ = false;
  std::optional<SessionInfo> current_;
  bool unexported_ = false;
};

}  // namespace zorvek
