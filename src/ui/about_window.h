// The About window: product name, version and the maker's addresses. A
// top-level window owned by the main window and kept above it, not modal,
// fixed size.
#pragma once

#include <QElapsedTimer>
#include <QPixmap>
#include <QWidget>

#include "crawl/app_settings.h"

class QLabel;

namespace zorvek {

class AboutWindow : public QWidget {
  Q_OBJECT

 public:
  // Builds the window hidden; it deletes itself when closed.
  AboutWindow(const MakerSettings& maker, QWidget* owner);

  // The "关于" command: brings an About window already open for `owner` to the
  // front, or opens a new one centred on the screen. Returns the shown window.
  static AboutWindow* showFor(const MakerSettings& maker, QWidget* owner);

  // Outer size (frame included) and the banner picture's size.
  static constexpr int kOuterWidth = 380;
  static constexpr int kOuterHeight = 250;
  static constexpr int kBannerWidth = 375;
  static constexpr int kBannerHeight = 80;

  // The banner: the brand in large white letters on dark blue, a slogan in red beneath.
  static QPixmap paintBanner();

 protected:
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QLabel* addLink(const std::string& address, const QRect& geometry, const char* objectName);
  // Makes the outer rectangle 380 x 250, centred on the screen, once the frame
  // is known. Returns true when the frame was known.
  bool fitFrameAndCentre();

  // A window manager may add its frame only after the window is shown, with no
  // event to tell: look again a few times shortly after showing.
  void fitWhenFrameKnown();
  QElapsedTimer shownFor_;
  bool frameFitted_ = false;
};

}  // namespace zorvek
