// The commands of the command line that read the session store.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "cli/output_channel.h"
#include "cli/row_output.h"
#include "export/export_command.h"
#include "session/session_store.h"
#include "session/work_queue.h"

namespace zorvek::cli {

// One line per session, newest first: id, name, start, mode, rows, ending; tab-separated, UTF-8.
// `campaigns` (by UTF-8 session name, from a shared server) adds four columns
// to every line: pages done, failed and left, and workers seen in the last minute.
std::string sessionsAsUtf8Lines(SessionStore& store,
                                const std::map<std::string, CampaignProgress>* campaigns = nullptr);

// The session named `name` (as typed), or with the id `id` (when not 0), or the latest when neither is given.
std::optional<SessionInfo> chooseSession(SessionStore& store, const std::string& name, SessionId id);

// The session's rows as they are read, each numbered by its place, as a
// restore into an empty list numbers it.
RowSource numberedRowsOf(SessionStore& store, SessionId session);

// Prints rows as a run prints its own, a piece at a time; as a row visitor it
// gives false once the output has failed or its reader has gone.
class RowPrinter {
 public:
  RowPrinter(OutputChannel& out, RowFormat format) : out_(out), format_(format) {}
  bool operator()(const ResultRow& row);
  void finish();  // writes the last piece

 private:
  OutputChannel& out_;
  const RowFormat format_;
  std::string piece_;
};

// Writes the session's rows to `out` without holding them all in memory;
// reading stops once the output has failed or its reader has gone.
void printSessionRows(SessionStore& store, SessionId session, RowFormat format, OutputChannel& out);

}  // namespace zorvek::cli
