#include "cli/session_commands.h"


#include "cli/keyword_input.h"
#include "cli/terminal_updates.h"
#include "textweb/conversions.h"

namespace zorvek::cli {

std::string sessionsAsUtf8Lines(SessionStore& store) {
  std::string out;
  for (const SessionInfo& session : store.listSessions()) {
    // Anyone may name a session: its name never breaks the columns or reaches the terminal raw.
    out += std::to_string(session.id) + '\t' + escapeControlBytes(session.name, ControlBytes::TabToo) + '\t' +
           sessionTimeText(session.startedAt) +
           '\t' + sessionModeName(session.mode) + '\t' + std::to_string(session.rows) + '\t' +
           sessionEndName(session.end) + '\n';
  }
  return out;
}

std::optional<SessionInfo> chooseSession(SessionStore& store, const std::string& name, SessionId id) {
  if (id > 0) return store.sessionWithId(id);
  if (name.empty()) return store.latestSession();
  return store.findSession(name);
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
