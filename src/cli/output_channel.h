// Writing to a descriptor (stdout) straight, no buffer left behind, noting
// when its reader has gone (also between writes) or it cannot be written.
#pragma once

#include <string>
#include <string_view>

namespace zorvek::cli {

class OutputChannel {
 public:
  enum class State { Writing, ReaderGone, Failed };

  explicit OutputChannel(int fd = 1) : fd_(fd) {}

  // Writes all of `bytes`; false (and nothing more written from then on) once the output has failed.
  bool write(std::string_view bytes);
  // Looks whether a pipe's reader has gone without writing; false then.
  bool stillRead();

  State state() const { return state_; }
  const std::string& error() const { return error_; }  // why it failed (State::Failed)

 private:
  const int fd_;
  State state_ = State::Writing;
  std::string error_;
};

// True when the descriptor is open (a program started with `>&-` has no stdout).
bool descriptorOpen(int fd);

}  // namespace zorvek::cli
