// The ordered table of kept numbers, one instance for the life of the program.
#pragma once

#include <array>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "harvest/result_list_observer.h"

namespace zorvek {

enum Column { Sequence = 0, Number = 1, Type = 2, Province = 3, City = 4, SourceUrl = 5 };

struct ResultRow {
  std::array<std::string, 6> columns;  // code page 936 texts, in view order
  const std::string& operator[](int column) const { return columns[column]; }
  std::string& operator[](int column) { return columns[column]; }
  bool operator==(const ResultRow&) const = default;
};

class ResultList {
 public:
  int count() const;
  // Position of the first row holding `number`, or -1. Constant time (index over the number column).
  int findNumber(std::string_view number) const;
  // First row whose column equals `text` (or begins with it when `prefix`), or -1.
  int findFirst(int column, std::string_view text, bool prefix) const;
  // Appends at the end, numbering the row with the new count; returns its position.
  int append(std::string number, std::string type, std::string province, std::string city,
             std::string sourceUrl);
  ResultRow rowAt(int position) const;
  void removeAt(int position);
  // Optional; told of each append and removal under the store's guard. Set before any run.
  void setObserver(ResultListObserver* observer) { observer_ = observer; }

 private:
  void reindexFrom(int position);  // caller holds mutex_

  mutable std::mutex mutex_;
  // A deque: growing never moves the rows already kept, which under the lock
  // would hold readers (the window painting) for as long as the copy takes.
  std::deque<ResultRow> rows_;
  // number -> positions of the rows holding it (the invariant keeps it to one).
  std::unordered_map<std::string, std::vector<int>> byNumber_;
  ResultListObserver* observer_ = nullptr;
};

}  // namespace zorvek
