// The number-segment database: type, province and city of a 7-digit segment.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zorvek {

struct SegmentInfo {
  std::string type, province, city;  // code page 936; empty when there is no answer
  bool operator==(const SegmentInfo&) const = default;
};

class SegmentDatabase {
 public:
  virtual ~SegmentDatabase() = default;
  // Opens the store; failures are silent and leave it closed.
  virtual void open() = 0;
  virtual void close() = 0;
  virtual bool isOpen() const = 0;
  // `segment` is seven ASCII digits. Empty fields when closed or on any failure.
  virtual SegmentInfo lookup(std::string_view segment) = 0;
  // Whether the store can serve a run: opened on a connection of its own and
  // asked once for a row of `list` with the four columns. The reason when it
  // cannot (code page 936, naming the file); nothing when it can. Called
  // while the store is closed, before a run starts.
  virtual std::optional<std::string> probe() { return std::nullopt; }
};

struct DatabaseSettings {
  std::string file;        // full path of the store (default: "pavix.px" beside the program)
  std::string password;    // never logged or shown
  std::string odbcDriver;  // empty: the built-in SQLite store; otherwise this ODBC driver
};

// The SQLite file store, read-only, one prepared statement.
std::unique_ptr<SegmentDatabase> makeSqliteSegmentDatabase(const DatabaseSettings& settings);
// The ODBC route, connecting without prompting.
std::unique_ptr<SegmentDatabase> makeOdbcSegmentDatabase(const DatabaseSettings& settings);
// Chooses the route by the settings.
std::unique_ptr<SegmentDatabase> makeSegmentDatabase(const DatabaseSettings& settings);

// True when `segment` is exactly seven ASCII digits: the only text a lookup accepts.
bool isSegment(std::string_view segment);

// The ODBC connection string for `file`, `password` and `driver` (code page 936 texts).
std::string buildConnectionString(std::string_view file, std::string_view password,
                                  std::string_view driver);

}  // namespace zorvek
