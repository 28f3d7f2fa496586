// Told of every change of the result store, in the order the changes happen.
#pragma once

namespace zorvek {

struct ResultRow;

class ResultListObserver {
 public:
  virtual ~ResultListObserver() = default;
  // Called with the store's own guard held (and, for a harvest, the run lock):
  // an observer only takes a copy and returns.
  virtual void rowAppended(const ResultRow& row) = 0;
  virtual void rowRemoved(const ResultRow& row) = 0;
};

}  // namespace zorvek
