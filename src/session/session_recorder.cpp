/*
 * Turns run and list events into calls on the session store. Starting a run begins a session and
 * loads its stored numbers into the set the harvest skips by. Appends are passed on only while a
 * run records, removals whenever a session is current, and the end of the run is written once.
 */
#include "session/session_recorder.h"

#include <utility>

namespace zorvek {

SessionRecorder::SessionRecorder(SessionStore& store, std::string sessionName)
    : store_(store), sessionName_(std::move(sessionName)) {}

void SessionRecorder::attach(RunController& controller, ResultList& rows) {
  controller.setRunObserver(this);
  controller.harvestContext().sessionNumbers = &known_;
  if (store_.arbitratesNumbers()) controller.harvestContext().claims = this;
  rows.setObserver(this);
}

bool SessionRecorder::beginNextRun(FrontEnd& controls) {
  SessionStart start;
  start.name = sessionName_;
  if (controls.keywordMode()) {
    start.mode = SessionMode::Keywords;
    start.inputs = controls.keywordText();
    start.pageRange = controls.pagesText();
  } else {
    start.mode = SessionMode::Navigation;
    start.inputs = controls.listTemplateText();
    // Start 1, end 10 and step 2 are stored as "1-10 step 2".
    start.pageRange = controls.startPageText() + "-" + controls.endPageText() + " step " + controls.stepText();
  }
  const SessionId session = store_.beginSession(start);
  // No run is active yet, so no harvest reads the numbers while they change.
  known_.replace(session > 0 ? store_.numbersOf(session) : std::unordered_set<std::string>{});
  session_ = session;
  // Set on failure too, so runStarting does not try again; session_ is then 0 and the run goes
  // unrecorded.
  begun_ = true;
  return session > 0;
}

void SessionRecorder::runStarting(RunNumber, FrontEnd& controls) {
  if (!begun_) beginNextRun(controls);
  begun_ = false;
  recording_ = session_ > 0;
}

void SessionRecorder::runEnded(RunNumber, RunEnd end) {
  // Reading and clearing the flag in one step keeps a repeated call, or the end of an unrecorded
  // run, from writing an ending.
  if (!recording_.exchange(false)) return;
  // closing_ is tested first, so even a run that reports Completed is then stored as Interrupted.
  const SessionEnd ending = closing_                  ? SessionEnd::Interrupted
                            : end == RunEnd::Completed ? SessionEnd::Completed
                                                       : SessionEnd::Stopped;
  store_.endSession(session_, ending);
}

void SessionRecorder::rowAppended(const ResultRow& row) {
  if (recording_) store_.rowAppended(session_, row);
}

void SessionRecorder::rowRemoved(const ResultRow& row) {
  if (session_ > 0) store_.rowRemoved(session_, row[Number]);
}

PageClaim SessionRecorder::claim(const std::vector<ResultRow>& rows) {
  // Outside a recorded run the page keeps all its numbers, and claim 0 makes settle do nothing.
  if (!recording_) return {numbersOfRows(rows), 0};
  PageClaim answer = store_.claimNumbers(session_, rows);
  // Numbers other processes keep: later pages that carry them skip them without asking.
  for (const ResultRow& row : rows) {
    if (answer.mine.count(row[Number]) == 0) known_.insert(row[Number]);
  }
  return answer;
}

void SessionRecorder::settle(std::uint64_t claim) {
  if (claim != 0) store_.settleClaim(claim);
}

}  // namespace zorvek
