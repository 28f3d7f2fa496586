// A desktop that answers message boxes, questions and the save dialog at once
// and records what the window asked of it.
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
  bool ask(const QString& text, const QString& title) override {
    questions.push_back({text, title, 0});
    return answerYes;
  }
  std::optional<QString> saveFileName(const QString& proposed) override {
    proposals.push_back(proposed);
    return savePath;
  }
  bool openUrl(const QUrl& url) override {
    opened.push_back(url);
    return opens;
  }

  std::vector<ShownMessage> messages;
  std::vector<ShownMessage> questions;
  bool answerYes = true;             // the answer to every question
  std::vector<QString> proposals;
  std::optional<QString> savePath;  // the answer of the save dialog; nullopt cancels
  std::vector<QUrl> opened;         // every address asked for, taken or not
  bool opens = true;                // false: nothing on the system takes an address or a file
};

}  // namespace zorvek::test
