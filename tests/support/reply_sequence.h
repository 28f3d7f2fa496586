// Replies that change from one attempt to the next, for retry tests: a route
// whose first answers are errors (429 with Retry-After, 503) and then a page.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "support/loopback_server.h"

namespace zorvek::test {

// An error reply; a Retry-After header (seconds) when retryAfterSeconds >= 0.
Reply errorReply(int status, int retryAfterSeconds = -1);

// A route handler that answers the n-th request with first[n] while there is
// one, and with `then` ever after. Copies share one count of attempts, so a
// copy handed to LoopbackServer::route counts for the original.
class ReplySequence {
 public:
  ReplySequence(std::vector<Reply> first, Reply then);
  // The first `failures` answers are `failure`, then `then`.
  static ReplySequence failingFirst(std::size_t failures, const Reply& failure, Reply then);

  Reply operator()(const Request& request) const;
  std::size_t attempts() const;  // requests answered so far

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace zorvek::test
