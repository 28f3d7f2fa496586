// The rows of a run on stdout while it runs: the main thread writes the rows
// appended since its last look, straight to the descriptor (no buffer left
// behind), and notes when the reader has gone (also between rows) or the
// output cannot be written.
#pragma once

#include <string>

#include "cli/output_channel.h"
#include "cli/row_output.h"
#include "harvest/result_list.h"

namespace zorvek::cli {

class RowStream {
 public:
  using State = OutputChannel::State;

  RowStream(const ResultList& rows, RowFormat format, int fd = 1);

  // Main thread: writes the rows appended since the last call, in store order.
  // Once the output has failed nothing more is written.
  void writeNew();

  // Rows were appended since the last write (and the output still takes them).
  bool pending() const { return out_.state() == State::Writing && rows_.count() > written_; }
  State state() const { return out_.state(); }
  // Why the output failed (State::Failed).
  const std::string& error() const { return out_.error(); }

 private:
  const ResultList& rows_;
  const RowFormat format_;
  OutputChannel out_;
  int written_ = 0;  // rows already on the output
};

// SIGPIPE ignored, so a reader that goes away shows as EPIPE on the next write.
void ignoreBrokenPipeSignal();

}  // namespace zorvek::cli
