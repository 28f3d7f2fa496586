#include "harvest/result_list.h"

#include <algorithm>

namespace zorvek {

namespace {

bool matches(const std::string& cell, std::string_view text, bool prefix) {
  if (prefix) return std::string_view(cell).starts_with(text);
  return cell == text;
}

}  // namespace

int ResultList::count() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(rows_.size());
}

int ResultList::findNumber(std::string_view number) const {
  std::lock_guard lock(mutex_);
  // Heterogeneous lookup is not available for unordered_map in C++20 without a
  // transparent hash; one short key copy is cheap next to the hash itself.
  auto found = byNumber_.find(std::string(number));
  if (found == byNumber_.end() || found->second.empty()) return -1;
  return found->second.front();  // positions are kept in ascending order
}

int ResultList::findFirst(int column, std::string_view text, bool prefix) const {
  if (column < 0 || column > 5) return -1;
  if (column == Number && !prefix) return findNumber(text);
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    if (matches(rows_[i][column], text, prefix)) return static_cast<int>(i);
  }
  return -1;
}

int ResultList::append(std::string number, std::string type, std::string province,
                       std::string city, std::string sourceUrl) {
  std::lock_guard lock(mutex_);
  const int position = static_cast<int>(rows_.size());
  ResultRow row;
  // Numbered once, here, with the new count; never renumbered afterwards.
  row[Sequence] = std::to_string(position + 1);
  row[Number] = std::move(number);
  row[Type] = std::move(type);
  row[Province] = std::move(province);
  row[City] = std::move(city);
  row[SourceUrl] = std::move(sourceUrl);
  byNumber_[row[Number]].push_back(position);
  rows_.push_back(std::move(row));
  if (observer_) observer_->rowAppended(rows_.back());
  return position;
}

ResultRow ResultList::rowAt(int position) const {
  std::lock_guard lock(mutex_);
  if (position < 0 || position >= static_cast<int>(rows_.size())) return {};
  return rows_[position];
}

void ResultList::removeAt(int position) {
  std::lock_guard lock(mutex_);
  if (position < 0 || position >= static_cast<int>(rows_.size())) return;
  auto entry = byNumber_.find(rows_[position][Number]);
  if (entry != byNumber_.end()) {
    auto& positions = entry->second;
    positions.erase(std::remove(positions.begin(), positions.end(), position), positions.end());
    if (positions.empty()) byNumber_.erase(entry);
  }
  if (observer_) observer_->rowRemoved(rows_[position]);
  rows_.erase(rows_.begin() + position);
  reindexFrom(position);
}

// Every row from `position` on has moved up by one. Removals are rare and made
// by the user, so a linear pass here keeps findNumber a single hash probe.
void ResultList::reindexFrom(int position) {
  for (int i = position; i < static_cast<int>(rows_.size()); ++i) {
    auto& positions = byNumber_[rows_[i][Number]];
    // Rows are visited in ascending order, so the old position i + 1 is still
    // unique in the list and the list stays sorted after the decrement.
    auto old = std::find(positions.begin(), positions.end(), i + 1);
    if (old != positions.end()) *old = i;
  }
}

}  // namespace zorvek
