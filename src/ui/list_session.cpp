/*
 * Tracks which stored session the list belongs to and whether its rows still wait for an export,
 * and keeps both in the user's preferences. The constructor looks up the session that was saved
 * there last. Around a run, runStarting() comes first to give the recorder its session name, then
 * runStarted() takes over the session the recorder opened.
 */
#include "ui/list_session.h"

#include <QString>
#include <algorithm>

#include "session/session_recorder.h"
#include "ui/qt_text.h"
#include "ui/user_preferences.h"

namespace zorvek {

namespace {

const QString kIdKey = QStringLiteral("list/sessionId");
const QString kNameKey = QStringLiteral("list/sessionName");
const QString kUnexportedKey = QStringLiteral("list/unexported");

// The session with that id and name; the name guards against a store that changed since.
std::optional<SessionInfo> sessionNamed(SessionStore& store, SessionId id, const QString& name) {
  const std::vector<SessionInfo> sessions = store.listSessions();
  const auto found = std::find_if(sessions.begin(), sessions.end(), [&](const SessionInfo& each) {
    return each.id == id && fromAnsi(each.name) == name;
  });
  if (found == sessions.end()) return std::nullopt;
  return *found;
}

}  // namespace

ListSession::ListSession(SessionStore& store, SessionRecorder& recorder, UserPreferences& preferences)
    : store_(store), recorder_(recorder), preferences_(preferences) {
  const QVariant id = preferences_.value(kIdKey);
  if (!id.isValid()) return;
  previous_ = sessionNamed(store_, id.toLongLong(), preferences_.value(kNameKey).toString());
  // A session that is gone from the store has nothing left to export, whatever the saved flag
  // says.
  previousUnexported_ = previous_ && preferences_.flag(kUnexportedKey, false);
}

std::int64_t ListSession::unexportedPreviousRows() const {
  return previous_ && previousUnexported_ ? previous_->rows : 0;
}

void ListSession::runStarting(bool listEmpty) {
  const bool newSession = listEmpty || !current_;
  // An empty name stands for a new session; current_ stays as it was until runStarted().
  recorder_.setSessionName(newSession ? std::string() : current_->name);
  if (newSession) unexported_ = false;
}

void ListSession::runStarted() {
  const SessionId session = recorder_.currentSession();
  // Either no session is being recorded or the run went on with the list's own, so there is
  // nothing new to remember.
  if (session <= 0 || session == current()) return;
  const std::vector<SessionInfo> sessions = store_.listSessions();
  const auto found =
      std::find_if(sessions.begin(), sessions.end(), [&](const SessionInfo& each) { return each.id == session; });
  // Start lets events run, so rows of the run may have joined the list already.
  if (found != sessions.end()) remember(*found, unexported_);
}

void ListSession::adopt(const SessionInfo& session, bool unexported) {
  recorder_.adopt(session.id);
  remember(session, unexported);
}

void ListSession::rowsAdded() {
  if (unexported_) return;
  unexported_ = true;
  // Until remember() has run, the saved keys still name the previous session, so its flag is left
  // alone; remember() writes unexported_ later.
  if (current_) preferences_.setFlag(kUnexportedKey, true);
}

void ListSession::exported() {
  if (!unexported_) return;
  unexported_ = false;
  preferences_.setFlag(kUnexportedKey, false);
}

void ListSession::remember(const SessionInfo& session, bool unexported) {
  current_ = session;
  unexported_ = unexported;
  // The three keys are written together so that they describe the same session.
  preferences_.setValue(kIdKey, static_cast<qlonglong>(session.id));
  preferences_.setValue(kNameKey, fromAnsi(session.name));
  preferences_.setFlag(kUnexportedKey, unexported);
}

}  // namespace zorvek
