// A SegmentDatabase held in memory: segment -> SegmentInfo. Counts lookups,
// opens and closes, and answers nothing while closed, as the real store does.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "harvest/segment_database.h"

namespace zorvek::test {

class CountingDatabase : public SegmentDatabase {
 public:
  CountingDatabase() = default;
  explicit CountingDatabase(const std::map<std::string, SegmentInfo>& segments)
      : segments_(segments.begin(), segments.end()) {}

  void set(const std::string& segment, SegmentInfo info);

  void open() override;
  void close() override;
  bool isOpen() const override;
  SegmentInfo lookup(std::string_view segment) override;

  int lookupCount() const;
  std::vector<std::string> lookups() const;  // segments asked, in order
  int openCount() const;
  int closeCount() const;
  void resetCounts();

 private:
  mutable std::mutex mutex_;
  std::map<std::string, SegmentInfo, std::less<>> segments_;
  std::vector<std::string> lookups_;
  bool open_ = false;
  int opens_ = 0;
  int closes_ = 0;
};

}  // namespace zorvek::test
