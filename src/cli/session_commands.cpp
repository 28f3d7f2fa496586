#include "cli/session_commands.h"

#include <cstdio>

#include "cli/keyword_input.h"
#include "textweb/conversions.h"

namespace zorvek::cli {

std::string sessionsAsUtf8Lines(SessionStore& store, const std::map<std::string, CampaignProgress>* campaigns) {
  std::string out;
  for (const SessionInfo& session : store.listSessions()) {
    const std::string name = ansiToUtf8(session.name);
    out += std::to_string(session.id) + '\t' + name + '\t' + sessionTimeText(session.startedAt) + '\t' +
           sessionModeName(session.mode) + '\t' + std::to_string(session.rows) + '\t' + sessionEndName(session.end);
    if (campaigns) {
      auto found = campaigns->find(name);
      const CampaignProgress progress = found == campaigns->end() ? CampaignProgress{} : found->second;
      for (std::int64_t figure : {progress.done, progress.failed, progress.left, progress.workers}) {
        out += '\t' + std::to_string(figure);
      }
    }
    out += '\n';
  }
  return out;
}

std::optional<SessionInfo> chooseSession(SessionStore& store, const std::string& nameOrId) {
  if (nameOrId.empty()) return store.latestSession();
  return store.findSession(argumentToAnsi(nameOrId));
}

void printSessionRows(SessionStore& store, SessionId session, RowFormat format) {
  constexpr std::size_t kChunk = 1 << 20;
  std::string out;
  long long sequence = 0;
  store.forEachRow(session, [&](const ResultRow& row) {
    ResultRow numbered = row;
    numbered[Sequence] = std::to_string(++sequence);
    out += rowAsUtf8Line(numbered, format);
    if (out.size() >= kChunk) {
      std::fwrite(out.data(), 1, out.size(), stdout);
      out.clear();
    }
  });
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

}  // namespace zorvek::cli
