// Another writer on an SQLite file: a connection of its own that takes the
// write lock and holds it until released, as a second process would.
#pragma once

#include <sqlite3.h>

#include <filesystem>

namespace zorvek::test {

class HeldWriteLock {
 public:
  explicit HeldWriteLock(const std::filesystem::path& file) {
    if (sqlite3_open(file.c_str(), &db_) == SQLITE_OK) {
      held_ = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
  }
  ~HeldWriteLock() {
    release();
    sqlite3_close(db_);
  }
  HeldWriteLock(const HeldWriteLock&) = delete;
  HeldWriteLock& operator=(const HeldWriteLock&) = delete;

  bool held() const { return held_; }
  void release() {
    if (held_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    held_ = false;
  }

 private:
  sqlite3* db_ = nullptr;
  bool held_ = false;
};

}  // namespace zorvek::test
