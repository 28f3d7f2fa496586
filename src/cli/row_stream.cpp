#include "cli/row_stream.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#ifndef _WIN32
#include <poll.h>
#include <unistd.h>
#else
#include <io.h>
#endif

namespace zorvek::cli {

RowStream::RowStream(const ResultList& rows, RowFormat format, int fd) : rows_(rows), format_(format), fd_(fd) {}

void RowStream::writeNew() {
  if (state_ != State::Writing) return;
  if (readerGone()) {
    state_ = State::ReaderGone;
    return;
  }
  const int count = rows_.count();
  if (count <= written_) return;
  std::string out;
  for (int r = written_; r < count; ++r) out += rowAsUtf8Line(rows_.rowAt(r), format_);
  written_ = count;
  writeAll(out);
}

bool RowStream::readerGone() const {
#ifdef _WIN32
  return false;
#else
  // The write end of a pipe whose reader has closed polls as an error at
  // once, without waiting for a row to write.
  pollfd watched{fd_, 0, 0};
  return ::poll(&watched, 1, 0) == 1 && (watched.revents & POLLERR) != 0;
#endif
}

void RowStream::writeAll(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
#ifdef _WIN32
    const auto n = _write(fd_, bytes.data() + done, static_cast<unsigned>(bytes.size() - done));
#else
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
#endif
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EPIPE) {
      state_ = State::ReaderGone;
    } else {
      state_ = State::Failed;
      error_ = n < 0 ? std::strerror(errno) : "nothing written";
    }
    return;
  }
}

void ignoreBrokenPipeSignal() {
#ifdef SIGPIPE
  std::signal(SIGPIPE, SIG_IGN);
#endif
}

}  // namespace zorvek::cli
