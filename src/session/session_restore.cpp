/*
 * Picks the store backend from the settings, routes the store's reports to the window's log,
 * prunes old sessions and copies stored rows into a list. The observers hold the window by
 * reference and are called later, when the store has something to report.
 */
#include "session/session_restore.h"

#include "session/pg_session_store.h"
#include "session/sqlite_session_store.h"
#include "session/stored_text.h"
#include "text/texts.h"

namespace zorvek {

std::unique_ptr<SessionStore> openSessionStore(const SessionSettings& settings, std::string* error) {
  if (!settings.url.empty()) return PgSessionStore::open(settings.url, settings.file, error);
  // `error` stays untouched here, which tells recording that is off from a store that failed to
  // open.
  if (settings.file.empty()) return nullptr;
  return SqliteSessionStore::open(settings.file, error);
}

std::string sessionStoreLabel(const SessionSettings& settings) {
  return settings.url.empty() ? settings.file : serverLabel(settings.url);
}

void logServerReach(SessionStore& store, WindowUpdates& updates, std::string lostLine, std::string backLine) {
  store.setReachObserver([&updates, lost = std::move(lostLine), back = std::move(backLine)](bool reachable) {
    updates.logLine(reachable ? back : lost);
  });
}

void logSessionTrouble(SessionStore& store, WindowUpdates& updates, bool statusBarToo) {
  store.setTroubleObserver([&updates, statusBarToo](const std::string& reason) {
    const std::string text = texts::sessionRecordFailed(reason);
    updates.logLine(text + "\r\n");
    if (statusBarToo) updates.statusText(text);
  });
}

void forgetOldSessions(SessionStore& store, const SessionSettings& settings) {
  constexpr std::int64_t kDayMillis = 24LL * 60 * 60 * 1000;
  // The product needs 64 bits: 30 days are already 2,592,000,000 ms, more than a 32-bit int holds.
  if (settings.keepDays > 0) store.forgetSessionsEndedBefore(stored::nowMillis() - settings.keepDays * kDayMillis);
}

int restoreSessionInto(SessionStore& store, SessionId session, ResultList& rows) {
  int appended = 0;
  store.forEachRow(session, [&](const ResultRow& row) {
    // Checking the list itself also drops numbers it held before the restore. The stored sequence
    // in column 0 is not passed on.
    if (rows.findNumber(row[Number]) != -1) return;
    rows.append(row[Number], row[Type], row[Province], row[City], row[SourceUrl]);
    ++appended;
  });
  return appended;
}

}  // namespace zorvek
