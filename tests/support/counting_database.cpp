/*
 * Keeps segment records in a map next to a log of what was asked, so a test can check how its
 * database was used. Records can be set whether the database is open or closed, but lookups reach
 * them only while it is open. One mutex guards the map, the log, the flag and the counters, and
 * the getters return copies.
 */
#include "support/counting_database.h"

#include <utility>

namespace zorvek::test {

void CountingDatabase::set(const std::string& segment, SegmentInfo info) {
  std::lock_guard<std::mutex> guard(mutex_);
  segments_[segment] = std::move(info);
}

void CountingDatabase::open() {
  std::lock_guard<std::mutex> guard(mutex_);
  open_ = true;
  ++opens_;
}

void CountingDatabase::close() {
  std::lock_guard<std::mutex> guard(mutex_);
  open_ = false;
  ++closes_;
}

bool CountingDatabase::isOpen() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return open_;
}

SegmentInfo CountingDatabase::lookup(std::string_view segment) {
  std::lock_guard<std::mutex> guard(mutex_);
  // Logged before the open check, so a lookup made while closed still counts although it gets a
  // default SegmentInfo.
  lookups_.emplace_back(segment);
  if (!open_) return {};
  auto found = segments_.find(segment);
  return found == segments_.end() ? SegmentInfo{} : found->second;
}

int CountingDatabase::lookupCount() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return static_cast<int>(lookups_.size());
}

std::vector<std::string> CountingDatabase::lookups() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return lookups_;
}

int CountingDatabase::openCount() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return opens_;
}

int CountingDatabase::closeCount() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return closes_;
}

void CountingDatabase::resetCounts() {
  std::lock_guard<std::mutex> guard(mutex_);
  lookups_.clear();
  // The segments and the open flag stay as they are, so counting can restart without reopening.
  opens_ = closes_ = 0;
}

}  // namespace zorvek::test
