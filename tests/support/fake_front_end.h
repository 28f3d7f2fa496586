// A FrontEnd whose control texts the test sets. processEvents calls a hook the
// test supplies; messages and focus moves are recorded. Getters are safe from
// any thread, as the real front ends' copies are.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "crawl/front_end.h"

namespace zorvek::test {

// Numbers the user would type are kept as text, so a test can also set values that do not parse,
// such as an empty string. The defaults ask for keyword mode on engine 0, page "1" and pauses of
// "0".
struct Controls {
  bool keywordMode = true;
  std::string keywordText;
  std::string pagesText = "1";
  int engineIndex = 0;
  std::string listTemplateText;
  std::string startPageText = "1";
  std::string endPageText = "1";
  std::string stepText = "1";
  bool listPagesOnly = false;
  std::string linkFilterText;
  std::string pauseIntervalText = "0";
  std::string pauseSecondsText = "0";
  bool followHttps = false;
  bool followRelative = false;
};

struct Message {
  std::string text, title;
  int style = 0;
  // Compares text, title and style, so a test can check the whole vector from messages() against
  // an expected one in one step.
  bool operator==(const Message&) const = default;
};

class FakeFrontEnd : public FrontEnd {
 public:
  // Needs no lock: no other thread can reach the object while it is being built.
  explicit FakeFrontEnd(Controls controls = {}) : controls_(std::move(controls)) {}

  void setControls(Controls controls);
  Controls controls() const;
  void setProcessEventsHook(std::function<void()> hook);

  std::vector<Message> messages() const;
  std::vector<FocusTarget> focusMoves() const;
  int processEventsCalls() const;

  bool keywordMode() override;
  std::string keywordText() override;
  std::string pagesText() override;
  int engineIndex() override;
  std::string listTemplateText() override;
  std::string startPageText() override;
  std::string endPageText() override;
  std::string stepText() override;
  bool listPagesOnly() override;
  std::string linkFilterText() override;
  std::string pauseIntervalText() override;
  std::string pauseSecondsText() override;
  bool followHttps() override;
  bool followRelative() override;

  void processEvents() override;
  void showMessage(const std::string& text, const std::string& title, int style) override;
  void focus(FocusTarget target) override;

 private:
  // Mutable so that the const readers can lock it. It guards the fields below, but is not held
  // while the hook runs.
  mutable std::mutex mutex_;
  Controls controls_;
  // Empty until a test sets one; processEvents then just counts the call.
  std::function<void()> hook_;
  std::vector<Message> messages_;
  std::vector<FocusTarget> focusMoves_;
  int processEventsCalls_ = 0;
};

}  // namespace zorvek::test
