// What the window asks of the desktop: message boxes, the save dialog and the
// opener of addresses. Tests replace it so nothing blocks or leaves the process.
#pragma once

#include <QString>
#include <QUrl>
#include <optional>

namespace zorvek {

class Desktop {
 public:
  virtual ~Desktop() = default;
  // A message box with no owner window; `style` is 16, 17 or 64 (front_end.h).
  virtual void message(const QString& text, const QString& title, int style) = 0;
  // A question box with Yes and No, no owner window; true for Yes.
  virtual bool ask(const QString& text, const QString& title) = 0;
  // The save dialog opened on `proposed`; the chosen full path or nullopt when cancelled.
  virtual std::optional<QString> saveFileName(const QString& proposed) = 0;
  // Opens an address or a file with the desktop's associated program. False
  // when nothing on the system takes it (no browser, no viewer for the file's
  // type, no such file); what the program then does with it is not looked at.
  virtual bool openUrl(const QUrl& url) = 0;

  // Opens a web address; when no browser takes it, an error box says so.
  void openInBrowser(const QUrl& url);
};

// The real desktop through Qt.
class QtDesktop : public Desktop {
 public:
  void message(const QString& text, const QString& title, int style) override;
  bool ask(const QString& text, const QString& title) override;
  std::optional<QString> saveFileName(const QString& proposed) override;
  bool openUrl(const QUrl& url) override;
};

}  // namespace zorvek
