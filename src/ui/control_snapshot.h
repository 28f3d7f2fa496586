// The values of the controls that worker threads read, kept current by the
// user-interface thread on every edit, so no worker ever waits for that thread.
#pragma once

#include <mutex>
#include <string>

namespace zorvek {

struct ControlValues {
  bool keywordMode = true;
  std::string keywordText;  // code page 936, CR LF line ends
  std::string pagesText;
  int engineIndex = 0;
  std::string listTemplateText;
  std::string startPageText;
  std::string endPageText;
  std::string stepText;
  bool listPagesOnly = false;
  std::string linkFilterText;
  std::string pauseIntervalText;
  std::string pauseSecondsText;
  bool followHttps = false;
  bool followRelative = false;
};

class ControlSnapshot {
 public:
  template <typename Field>
  void set(Field ControlValues::*field, Field value) {
    std::lock_guard lock(mutex_);
    values_.*field = std::move(value);
  }

  template <typename Field>
  Field get(Field ControlValues::*field) const {
    std::lock_guard lock(mutex_);
    return values_.*field;
  }

 private:
  mutable std::mutex mutex_;
  ControlValues values_;
};

}  // namespace zorvek
