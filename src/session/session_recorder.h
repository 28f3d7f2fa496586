// Records every run in the session store: the run's start and end, and each
// row appended to or removed from the result store. It also hands the harvest
// the numbers the session already holds, so a run that adds to a named
// session skips them.
#pragma once

#include <atomic>
#include <string>

#include "crawl/run_controller.h"
#include "harvest/known_numbers.h"
#include "harvest/number_claims.h"
#include "harvest/result_list_observer.h"
#include "session/session_store.h"

namespace zorvek {

class SessionRecorder : public RunObserver, public ResultListObserver, public NumberClaims {
 public:
  // `sessionName` (UTF-8): the session every run adds to; empty: each run starts a session of its own.
  explicit SessionRecorder(SessionStore& store, std::string sessionName = {});

  // Hooks the recorder into the controller, its harvest and the store it fills. Before the first run.
  void attach(RunController& controller, ResultList& rows);
  // Removals are recorded in `session` from now on (the window after it restored that session).
  void adopt(SessionId session) { session_ = session; }
  SessionId currentSession() const { return session_; }
  // The session later runs add to (code page 936); empty: each run starts a session of its own.
  // Between runs, on the thread that starts them.
  void setSessionName(std::string name) { sessionName_ = std::move(name); }
  // The program is closing: a run that ends from now on is recorded as interrupted, not stopped.
  void endRunsAsInterrupted() { closing_ = true; }

  // Begins the session of the next run now rather than at its start, so that
  // a front end can refuse the run when the store cannot record it; false then.
  bool beginNextRun(FrontEnd& controls);

  void runStarting(RunNumber run, FrontEnd& controls) override;
  void runEnded(RunNumber run, RunEnd end) override;
  void rowAppended(const ResultRow& row) override;
  void rowRemoved(const ResultRow& row) override;
  PageClaim claim(const std::vector<ResultRow>& rows) override;
  void settle(std::uint64_t claim) override;

 private:
  SessionStore& store_;
  std::string sessionName_;
  KnownNumbers known_;
  std::atomic<SessionId> session_{0};
  // Appends are recorded only during a run; rows restored into the list are not.
  std::atomic<bool> recording_{false};
  bool begun_ = false;  // the next run's session is begun already (user-interface thread only)
  std::atomic<bool> closing_{false};
};

}  // namespace zorvek
