// A hyperlink label: its text underlined in link colours; a click asks for its address to be opened.
#pragma once

#include <QLabel>

namespace zorvek {

class LinkLabel : public QLabel {
  Q_OBJECT
 public:
  explicit LinkLabel(const QString& text, QWidget* parent = nullptr);

 signals:
  void clicked();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
};

}  // namespace zorvek
