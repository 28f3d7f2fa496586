// What the core reads from the controls and asks of the front end.
//
// The getters may be called from worker threads: a front end answers them from
// a copy that its user-interface thread keeps current, never by waiting on that
// thread. processEvents, showMessage and focus are called on the thread that
// runs the front end's event loop only.
#pragma once

#include <string>

namespace zorvek {

enum class FocusTarget { KeywordBox, EngineSelector, TemplateBox, StepBox, RegionBox, LineTemplateBox };

// Message box styles.
inline constexpr int kStyleError = 16;
inline constexpr int kStyleErrorOkCancel = 17;
inline constexpr int kStyleInformation = 64;

class FrontEnd {
 public:
  virtual ~FrontEnd() = default;

  // Mode A (keyword search) selected; otherwise mode B (navigation).
  virtual bool keywordMode() = 0;
  virtual std::string keywordText() = 0;        // 编辑框1
  virtual std::string pagesText() = 0;          // 编辑框2
  virtual int engineIndex() = 0;                // 组合框1, -1 when nothing is selected
  virtual std::string listTemplateText() = 0;   // 编辑框3
  virtual std::string startPageText() = 0;      // 编辑框4
  virtual std::string endPageText() = 0;        // 编辑框5
  virtual std::string stepText() = 0;           // 编辑框6
  virtual bool listPagesOnly() = 0;             // 选择框1
  virtual std::string linkFilterText() = 0;     // 编辑框7
  virtual std::string pauseIntervalText() = 0;  // 编辑框9
  virtual std::string pauseSecondsText() = 0;   // 编辑框10
  // Full navigation mode also follows https links / relative links (menu items of 开始菜单).
  virtual bool followHttps() = 0;
  virtual bool followRelative() = 0;

  // Lets waiting events run once (queued window updates, clicks, menu commands).
  virtual void processEvents() = 0;
  // Message box of fixed wording (code page 936 texts); returns when answered.
  virtual void showMessage(const std::string& text, const std::string& title, int style) = 0;
  virtual void focus(FocusTarget target) = 0;
};

}  // namespace zorvek
