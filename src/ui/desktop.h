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
  // The save dialog opened on `proposed`; the chosen full path or nullopt when cancelled.
  virtual std::optional<QString> saveFileName(const QString& proposed) = 0;
  // Opens an address or a file with the desktop's associated program; the outcome is not looked at.
  virtual void openUrl(const QUrl& url) = 0;
};

// The real desktop through Qt.
class QtDesktop : public Desktop {
 public:
  void message(const QString& text, const QString& title, int style) override;
  std::optional<QString> saveFileName(const QString& proposed) override;
  void openUrl(const QUrl& url) override;
};

}  // namespace zorvek
