/*
 * Lists sessions, picks one and prints its rows through an output channel. For printing,
 * numberedRowsOf walks the store and numbers the rows, while RowPrinter gathers their lines into
 * pieces and writes them; its false return travels back through the visitor to the store's walk.
 */
#include "cli/session_commands.h"

#include <functional>


#include "cli/keyword_input.h"
#include "cli/terminal_updates.h"
#include "text/conversions.h"

namespace zorvek::cli {

std::string sessionsAsUtf8Lines(SessionStore& store, const std::map<std::string, CampaignProgress>* campaigns) {
  std::string out;
  for (const SessionInfo& session : store.listSessions()) {
    // Anyone may name a session: its name never breaks the columns or reaches the terminal raw.
    out += std::to_string(session.id) + '\t' + escapeControlBytes(session.name, ControlBytes::TabToo) + '\t' +
           sessionTimeText(session.startedAt) + '\t' + sessionModeName(session.mode) + '\t' +
           std::to_string(session.rows) + '\t' + sessionEndName(session.end);
    // A null map leaves these four columns out; a session missing from the map gets a default
    // CampaignProgress.
    if (campaigns) {
      auto found = campaigns->find(session.name);
      const CampaignProgress progress = found == campaigns->end() ? CampaignProgress{} : found->second;
      for (std::int64_t figure : {progress.done, progress.failed, progress.left, progress.workers}) {
        out += '\t' + std::to_string(figure);
      }
    }
    out += '\n';
  }
  return out;
}

std::optional<SessionInfo> chooseSession(SessionStore& store, const std::string& name, SessionId id) {
  // A positive id wins over the name; 0 or less falls through to it.
  if (id > 0) return store.sessionWithId(id);
  if (name.empty()) return store.latestSession();
  return store.findSession(name);
}

RowSource numberedRowsOf(SessionStore& store, SessionId session) {
  return [&store, session](const RowVisitor& visit) {
    // Counted inside the call, so each walk numbers from 1 again; the store is captured by
    // reference and must outlive the returned source.
    long long sequence = 0;
    ResultRow numbered;  // its texts keep their room from row to row
    return store.forEachRowWhile(session, [&](const ResultRow& row) {
      numbered = row;
      numbered[Sequence] = std::to_string(++sequence);
      return visit(numbered);
    });
  };
}

bool RowPrinter::operator()(const ResultRow& row) {
  // Small enough that a reader that goes away (`| head -1`) ends the read soon.
  constexpr std::size_t kPiece = 64 * 1024;
  piece_ += rowAsUtf8Line(row, format_);
  if (piece_.size() < kPiece) return true;
  const bool written = out_.stillRead() && out_.write(piece_);
  piece_.clear();
  return written;
}

void RowPrinter::finish() {
  out_.write(piece_);
  piece_.clear();
}

void printSessionRows(SessionStore& store, SessionId session, RowFormat format, OutputChannel& out) {
  RowPrinter print(out, format);
  // Passed by reference because finish() must flush the tail gathered in this very printer; a copy
  // would keep it to itself.
  if (numberedRowsOf(store, session)(std::ref(print))) print.finish();
}

}  // namespace zorvek::cli
