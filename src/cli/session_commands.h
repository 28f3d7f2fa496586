// The commands of the command line that read the session store.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "cli/row_output.h"
#include "session/session_store.h"
#include "session/work_queue.h"

namespace zorvek::cli {

// One line per session, newest first: id, name, start, mode, rows, ending; tab-separated, UTF-8.
// `campaigns` (by UTF-8 session name, from a shared server) adds four columns
// to every line: pages done, failed and left, and workers seen in the last minute.
std::string sessionsAsUtf8Lines(SessionStore& store,
                                const std::map<std::string, CampaignProgress>* campaigns = nullptr);

// The session named by `nameOrId` (UTF-8, as typed), or the latest when it is empty.
std::optional<SessionInfo> chooseSession(SessionStore& store, const std::string& nameOrId);

// Writes the session's rows to stdout as a run prints its rows, without
// holding them all in memory; each is numbered by its place, as a restore into
// an empty list numbers it.
void printSessionRows(SessionStore& store, SessionId session, RowFormat format);

}  // namespace zorvek::cli
