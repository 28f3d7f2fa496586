// Files the tests write as fixtures and read back, byte for byte.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace zorvek::test {

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Runs `sql` on an SQLite file as it is (made when missing).
inline void execSql(const std::filesystem::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  const std::string message = error ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << message;
}

// A new SQLite file made by running `sql` (the segment store keeps UTF-8).
inline void writeSqliteFile(const std::filesystem::path& file, const std::string& sql) {
  std::filesystem::remove(file);
  execSql(file, sql);
}

// The number-segment database the program reads: table `list` (num, lx, sf,
// cs) holding the rows that the SQL `rows` adds.
inline void writeSegmentFile(const std::filesystem::path& file, const std::string& rows) {
  writeSqliteFile(file, "create table list(num INTEGER PRIMARY KEY, lx, sf, cs);" + rows);
}

// The row of segment 1380013 (移动 广东 广州), the segment of most tests' numbers.
inline const std::string kCantonSegmentRow = "insert into list values(1380013, '移动', '广东', '广州');";

}  // namespace zorvek::test
