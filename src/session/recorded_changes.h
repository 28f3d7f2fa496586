// Changes recorded for the SQLite store's writer, packed: one small entry per
// change and the texts of all of them side by side in one buffer. Recording a
// row copies its bytes and, once the buffers have grown, allocates nothing.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "session/session_store.h"

namespace zorvek {

class RecordedChanges {
 public:
  enum class Kind : std::uint8_t { Append, Remove, End };
  struct Change {
    Kind kind = Kind::Append;
    SessionEnd end = SessionEnd::Interrupted;  // End
    SessionId session = 0;
    std::int64_t at = 0;   // End: milliseconds since the epoch
    std::int64_t run = 0;  // End: the run that ends
    std::size_t text = 0;  // where the change's columns start in the text buffer
    // Append: the six columns of the row; Remove: only column 1, the number.
    std::array<std::uint32_t, 6> lengths{};
  };

  void addRow(SessionId session, const ResultRow& row);
  void addRemoval(SessionId session, std::string_view number);
  void addEnd(SessionId session, std::int64_t run, SessionEnd end, std::int64_t at);

  const std::vector<Change>& changes() const { return changes_; }
  // Column `column` of `change`; valid until the changes are cleared or added to.
  std::string_view column(const Change& change, int column) const;

  bool empty() const { return changes_.empty(); }
  std::size_t size() const { return changes_.size(); }
  std::size_t textBytes() const { return texts_.size(); }

  void clear();  // keeps the buffers' room
  void swap(RecordedChanges& other) noexcept;
  // Adds `other`'s changes after these, and clears `other`.
  void takeFrom(RecordedChanges& other);

 private:
  std::vector<Change> changes_;
  std::string texts_;
};

}  // namespace zorvek
