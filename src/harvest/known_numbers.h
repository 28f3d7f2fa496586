// Numbers kept outside the result store that a harvest must also skip: the
// numbers a recorded session already holds from earlier runs or processes.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>

namespace zorvek {

class KnownNumbers {
 public:
  bool contains(std::string_view number) const {
    std::lock_guard lock(mutex_);
    return !numbers_.empty() && numbers_.count(std::string(number)) != 0;
  }
  void replace(std::unordered_set<std::string> numbers) {
    std::lock_guard lock(mutex_);
    numbers_ = std::move(numbers);
  }
  void insert(std::string_view number) {
    std::lock_guard lock(mutex_);
    numbers_.emplace(number);
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return numbers_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_set<std::string> numbers_;
};

}  // namespace zorvek
