// A desktop that answers message boxes and the save dialog at once and
// records what the window asked of it.
#pragma once

#include <QString>
#include <QUrl>
#include <optional>
#include <vector>

#include "ui/desktop.h"

namespace zorvek::test {

struct ShownMessage {
  QString text;
  QString title;
  int style = 0;
};

class FakeDesktop : public Desktop {
 public:
  void message(const QString& text, const QString& title, int style) override {
    messages.push_back({text, title, style});
  }
  std::optional<QString> saveFileName(const QString& proposed) override {
    proposals.push_back(proposed);
    return savePath;
  }
  void openUrl(const QUrl& url) override { opened.push_back(url); }

  std::vector<ShownMessage> messages;
  std::vector<QString> proposals;
  std::optional<QString> savePath;  // the answer of the save dialog; nullopt cancels
  std::vector<QUrl> opened;
};

}  // namespace zorvek::test
