#include "session/session_restore.h"

#include "session/sqlite_session_store.h"

namespace zorvek {

std::unique_ptr<SessionStore> openSessionStore(const SessionSettings& settings, std::string* error) {
  if (settings.file.empty()) return nullptr;
  return SqliteSessionStore::open(settings.file, error);
}

int restoreSessionInto(SessionStore& store, SessionId session, ResultList& rows) {
  int appended = 0;
  store.forEachRow(session, [&](const ResultRow& row) {
    if (rows.findNumber(row[Number]) != -1) return;
    rows.append(row[Number], row[Type], row[Province], row[City], row[SourceUrl]);
    ++appended;
  });
  return appended;
}

}  // namespace zorvek
