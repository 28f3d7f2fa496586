// The commands of the command line that read the session store.
#pragma once

#include <optional>
#include <string>

#include "cli/output_channel.h"
#include "cli/row_output.h"
#include "session/session_store.h"

namespace zorvek::cli {

// One line per session, newest first: id, name, start, mode, rows, ending; tab-separated, UTF-8.
std::string sessionsAsUtf8Lines(SessionStore& store);

// The session named `name` (as typed), or with the id `id` (when not 0), or the latest when neither is given.
std::optional<SessionInfo> chooseSession(SessionStore& store, const std::string& name, SessionId id);

// Writes the session's rows to `out` as a run prints its rows, without
// holding them all in memory; each is numbered by its place, as a restore into
// an empty list numbers it. Reading stops once the output has failed or its reader has gone.
void printSessionRows(SessionStore& store, SessionId session, RowFormat format, OutputChannel& out);

}  // namespace zorvek::cli
