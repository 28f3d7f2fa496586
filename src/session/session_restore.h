// Opening the configured session store, and loading a session's rows back into a result store.
#pragma once

#include <memory>
#include <string>

#include "crawl/app_settings.h"
#include "harvest/result_list.h"
#include "harvest/window_updates.h"
#include "session/session_store.h"

namespace zorvek {

// The store named by the settings: the shared server when a url is set, else
// the file. nullptr when recording is off (neither is set) or the store
// cannot be opened (`error` then says why).
std::unique_ptr<SessionStore> openSessionStore(const SessionSettings& settings, std::string* error = nullptr);
// The store as messages name it: the file, or the server without its password.
std::string sessionStoreLabel(const SessionSettings& settings);

// A store on a server says in the run's log (code page 936 lines) when it
// loses its server and when it reaches it again. Before any run; `updates`
// outlives the store.
void logServerReach(SessionStore& store, WindowUpdates& updates, std::string lostLine, std::string backLine);

// Rows the store cannot keep are said once in the run's log (and, with
// `statusBarToo`, in the status bar): the catalogue's text with the store's
// reason. Before any run; `updates` outlives the store.
void logSessionTrouble(SessionStore& store, WindowUpdates& updates, bool statusBarToo);

// Deletes the sessions whose latest run ended more than `[session] keepDays`
// ago (none when it is 0). At the start of a program that records runs.
void forgetOldSessions(SessionStore& store, const SessionSettings& settings);

// Appends the session's rows, in their order, whose numbers the list does not
// hold yet; each is numbered as it is appended now. Gives the rows appended.
int restoreSessionInto(SessionStore& store, SessionId session, ResultList& rows);

}  // namespace zorvek
