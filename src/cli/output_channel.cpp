/*
 * Writes bytes straight to a descriptor and keeps in state_ whether that still works. write()
 * loops until all bytes are out, stillRead() asks between writes, and once either leaves Writing
 * nothing sets it back, so later calls return false without touching the descriptor.
 */
#include "cli/output_channel.h"

#include <cerrno>
#include <cstring>

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#else
#include <io.h>
#endif

namespace zorvek::cli {

bool OutputChannel::stillRead() {
  if (state_ != State::Writing) return false;
#ifndef _WIN32
  // The write end of a pipe whose reader has closed polls as an error at
  // once, without waiting for something to write.
  pollfd watched{fd_, 0, 0};
  // Timeout 0 makes the poll return at once, and POLLERR is reported even though no events are
  // requested.
  if (::poll(&watched, 1, 0) == 1 && (watched.revents & POLLERR) != 0) state_ = State::ReaderGone;
#endif
  return state_ == State::Writing;
}

bool OutputChannel::write(std::string_view bytes) {
  std::size_t done = 0;
  while (state_ == State::Writing && done < bytes.size()) {
#ifdef _WIN32
    const auto n = _write(fd_, bytes.data() + done, static_cast<unsigned>(bytes.size() - done));
#else
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
#endif
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EPIPE) {
      state_ = State::ReaderGone;
    } else {
      state_ = State::Failed;
      error_ = n < 0 ? std::strerror(errno) : "nothing written";
    }
  }
  return state_ == State::Writing;
}

bool descriptorOpen(int fd) {
#ifdef _WIN32
  return _get_osfhandle(fd) != -1;
#else
  // Only EBADF counts as closed; another fcntl failure still means open.
  return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF;
#endif
}

}  // namespace zorvek::cli
