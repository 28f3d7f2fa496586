/*
 * Chooses a canned reply by attempt number, keeping the replies and the counter behind a shared
 * pointer so that a const call on any copy advances the same count.
 */
#include "support/reply_sequence.h"

#include <mutex>

namespace zorvek::test {

Reply errorReply(int status, int retryAfterSeconds) {
  Reply reply;
  reply.status = status;
  reply.body = "<html>error " + std::to_string(status) + "</html>";
  // Zero still sends the header; only a negative value leaves it out.
  if (retryAfterSeconds >= 0) reply.headers.emplace_back("Retry-After", std::to_string(retryAfterSeconds));
  return reply;
}

struct ReplySequence::State {
  std::mutex mutex;
  std::vector<Reply> first;
  Reply then;
  std::size_t attempts = 0;
};

ReplySequence::ReplySequence(std::vector<Reply> first, Reply then) : state_(std::make_shared<State>()) {
  state_->first = std::move(first);
  state_->then = std::move(then);
}

ReplySequence ReplySequence::failingFirst(std::size_t failures, const Reply& failure, Reply then) {
  return ReplySequence(std::vector<Reply>(failures, failure), std::move(then));
}

Reply ReplySequence::operator()(const Request&) const {
  // Handlers run concurrently, so the lock gives each request its own attempt number.
  std::lock_guard lock(state_->mutex);
  std::size_t attempt = state_->attempts++;
  // With two entries in first, attempts 0 and 1 get those and attempt 2 onwards gets then.
  return attempt < state_->first.size() ? state_->first[attempt] : state_->then;
}

std::size_t ReplySequence::attempts() const {
  std::lock_guard lock(state_->mutex);
  return state_->attempts;
}

}  // namespace zorvek::test
