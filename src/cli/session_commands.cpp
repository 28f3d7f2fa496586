#include "cli/session_commands.h"


#include "cli/keyword_input.h"
#include "textweb/conversions.h"

namespace zorvek::cli {

std::string sessionsAsUtf8Lines(SessionStore& store) {
  std::string out;
  for (const SessionInfo& session : store.listSessions()) {
    out += std::to_string(session.id) + '\t' + ansiToUtf8(session.name) + '\t' + sessionTimeText(session.startedAt) +
           '\t' + sessionModeName(session.mode) + '\t' + std::to_string(session.rows) + '\t' +
           sessionEndName(session.end) + '\n';
  }
  return out;
}

std::optional<SessionInfo> chooseSession(SessionStore& store, const std::string& nameOrId) {
  if (nameOrId.empty()) return store.latestSession();
  return store.findSession(argumentToAnsi(nameOrId));
}

void printSessionRows(SessionStore& store, SessionId session, RowFormat format, OutputChannel& out) {
  // Small enough that a reader that goes away (`| head -1`) ends the read soon.
  constexpr std::size_t kChunk = 64 * 1024;
  std::string lines;
  long long sequence = 0;
  const bool readToTheEnd = store.forEachRowWhile(session, [&](const ResultRow& row) {
    ResultRow numbered = row;
    numbered[Sequence] = std::to_string(++sequence);
    lines += rowAsUtf8Line(numbered, format);
    if (lines.size() < kChunk) return true;
    const bool written = out.stillRead() && out.write(lines);
    lines.clear();
    return written;
  });
  if (readToTheEnd) out.write(lines);
}

}  // namespace zorvek::cli
