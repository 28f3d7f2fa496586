/*
 * Sends the rows appended to a growing list to the output, with written_ marking where the next
 * call starts.
 */
#include "cli/row_stream.h"

#include <csignal>

namespace zorvek::cli {

RowStream::RowStream(const ResultList& rows, RowFormat format, int fd) : rows_(rows), format_(format), out_(fd) {}

void RowStream::writeNew() {
  if (!out_.stillRead()) return;
  const int count = rows_.count();
  if (count <= written_) return;
  std::string out;
  // With 3 written and a count of 5, rows 3 and 4 go out.
  for (int r = written_; r < count; ++r) out += rowAsUtf8Line(rows_.rowAt(r), format_);
  written_ = count;
  out_.write(out);
}

void ignoreBrokenPipeSignal() {
#ifdef SIGPIPE
  std::signal(SIGPIPE, SIG_IGN);
#endif
}

}  // namespace zorvek::cli
