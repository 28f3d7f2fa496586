/*
 * Keeps control values, a hook and records of calls behind one mutex, so that a test thread can
 * set or read them while another thread uses the object as a FrontEnd. Setters move the new value
 * in under the lock and readers hand out copies, so no reference to guarded state leaves the
 * class. Each control getter copies the whole Controls afresh, so two getters called in a row may
 * answer from different settings if setControls runs between them.
 */
#include "support/fake_front_end.h"

#include <utility>

namespace zorvek::test {

void FakeFrontEnd::setControls(Controls controls) {
  std::lock_guard<std::mutex> guard(mutex_);
  controls_ = std::move(controls);
}

Controls FakeFrontEnd::controls() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return controls_;
}

void FakeFrontEnd::setProcessEventsHook(std::function<void()> hook) {
  std::lock_guard<std::mutex> guard(mutex_);
  hook_ = std::move(hook);
}

std::vector<Message> FakeFrontEnd::messages() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return messages_;
}

std::vector<FocusTarget> FakeFrontEnd::focusMoves() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return focusMoves_;
}

int FakeFrontEnd::processEventsCalls() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return processEventsCalls_;
}

// The control getters lock through controls(); holding mutex_ here as well would deadlock, since
// std::mutex is not recursive.
bool FakeFrontEnd::keywordMode() { return controls().keywordMode; }
std::string FakeFrontEnd::keywordText() { return controls().keywordText; }
std::string FakeFrontEnd::pagesText() { return controls().pagesText; }
int FakeFrontEnd::engineIndex() { return controls().engineIndex; }
std::string FakeFrontEnd::listTemplateText() { return controls().listTemplateText; }
std::string FakeFrontEnd::startPageText() { return controls().startPageText; }
std::string FakeFrontEnd::endPageText() { return controls().endPageText; }
std::string FakeFrontEnd::stepText() { return controls().stepText; }
bool FakeFrontEnd::listPagesOnly() { return controls().listPagesOnly; }
std::string FakeFrontEnd::linkFilterText() { return controls().linkFilterText; }
std::string FakeFrontEnd::pauseIntervalText() { return controls().pauseIntervalText; }
std::string FakeFrontEnd::pauseSecondsText() { return controls().pauseSecondsText; }
bool FakeFrontEnd::followHttps() { return controls().followHttps; }
bool FakeFrontEnd::followRelative() { return controls().followRelative; }

void FakeFrontEnd::processEvents() {
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    ++processEventsCalls_;
    // The copy stays callable even if setProcessEventsHook replaces hook_ during the call. The
    // count is raised first, so a hook that asks processEventsCalls() finds its own call included.
    hook = hook_;
  }
  // Called without the mutex: the hook may press Stop or change the controls.
  if (hook) hook();
}

void FakeFrontEnd::showMessage(const std::string& text, const std::string& title, int style) {
  std::lock_guard<std::mutex> guard(mutex_);
  messages_.push_back({text, title, style});
}

void FakeFrontEnd::focus(FocusTarget target) {
  std::lock_guard<std::mutex> guard(mutex_);
  focusMoves_.push_back(target);
}

}  // namespace zorvek::test
