/*
 * Keeps session changes in order as small records, with their texts end to end in one shared
 * string. Each add notes the string's size as the change's offset before appending, and lookups
 * work from that offset and the stored lengths. Records and string must therefore be cleared,
 * swapped and merged together.
 */
#include "session/recorded_changes.h"

#include <utility>

namespace zorvek {

void RecordedChanges::addRow(SessionId session, const ResultRow& row) {
  Change change;
  change.session = session;
  change.text = texts_.size();
  for (int c = 0; c < 6; ++c) {
    change.lengths[c] = static_cast<std::uint32_t>(row[c].size());
    texts_ += row[c];
  }
  changes_.push_back(change);
}

void RecordedChanges::addRemoval(SessionId session, std::string_view number) {
  Change change;
  change.kind = Kind::Remove;
  change.session = session;
  change.text = texts_.size();
  change.lengths[Number] = static_cast<std::uint32_t>(number.size());
  texts_ += number;
  changes_.push_back(change);
}

void RecordedChanges::addEnd(SessionId session, std::int64_t run, SessionEnd end, std::int64_t at) {
  Change change;
  change.kind = Kind::End;
  change.end = end;
  change.session = session;
  change.at = at;
  change.run = run;
  change.text = texts_.size();
  changes_.push_back(change);
}

// With text 10 and lengths 3, 2, 4, column 2 starts at 15 and spans 4 bytes. The view points into
// texts_, so use it before the next change to the list.
std::string_view RecordedChanges::column(const Change& change, int column) const {
  std::size_t start = change.text;
  for (int c = 0; c < column; ++c) start += change.lengths[c];
  return std::string_view(texts_).substr(start, change.lengths[column]);
}

void RecordedChanges::clear() {
  changes_.clear();
  texts_.clear();
}

void RecordedChanges::swap(RecordedChanges& other) noexcept {
  changes_.swap(other.changes_);
  texts_.swap(other.texts_);
}

void RecordedChanges::takeFrom(RecordedChanges& other) {
  // Read before the append: with 10 bytes here, other's offset 4 becomes 14.
  const std::size_t shift = texts_.size();
  texts_ += other.texts_;
  for (Change change : other.changes_) {
    change.text += shift;
    changes_.push_back(change);
  }
  other.clear();
}

}  // namespace zorvek
