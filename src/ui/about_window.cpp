#include "ui/about_window.h"

#include <algorithm>

#include <QDesktopServices>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

#include "text/conversions.h"
#include "ui/caption_fit.h"
#include "ui/screen_centre.h"

namespace zorvek {
namespace {

// Fonts named by the design, then what a Linux desktop usually has instead.
QFont productFont() {
  QFont font;
  font.setFamilies({QStringLiteral("华文楷体"), QStringLiteral("STKaiti"),
                    QStringLiteral("AR PL UKai CN"), QStringLiteral("Noto Serif CJK SC"),
                    QStringLiteral("Noto Sans CJK SC")});
  font.setPixelSize(21);
  font.setBold(true);
  return font;
}

QFont linkFont() {
  QFont font;
  font.setFamilies({QStringLiteral("宋体"), QStringLiteral("SimSun"),
                    QStringLiteral("Noto Sans CJK SC"), QStringLiteral("WenQuanYi Zen Hei"),
                    QStringLiteral("WenQuanYi Micro Hei")});
  font.setPixelSize(12);
  return font;
}

// The settings file is UTF-8, but the core may hand over code page 936 bytes.
QString settingText(const std::string& bytes) {
  return QString::fromStdString(isValidUtf8(bytes) ? bytes : ansiToUtf8(bytes));
}

// Labels grow to the right to show all of their text in whatever font the
// desktop gives them.
void widenToText(QLabel* label) {
  const int wanted = label->fontMetrics().horizontalAdvance(label->text()) + 2;
  if (wanted > label->width()) label->resize(wanted, label->height());
}

QLabel* addLabel(QWidget* parent, const QString& text, const QRect& geometry, const char* name) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setGeometry(geometry);
  return label;
}

}  // namespace

AboutWindow::AboutWindow(const MakerSettings& maker, QWidget* owner)
    // A dialog-type window is kept above its owner by the window manager
    // (transient for it) without standing over other programs; it stays non-modal.
    : QWidget(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                         Qt::MSWindowsFixedSizeDialogHint) {
  setObjectName(QStringLiteral("aboutWindow"));
  setWindowTitle(QStringLiteral("关于Zorvek软件..."));
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowModality(Qt::NonModal);
  setBackgroundRole(QPalette::Window);  // the dialog face
  setAutoFillBackground(true);
  setFixedSize(kOuterWidth, kOuterHeight);  // corrected for the frame once shown

  auto* banner = addLabel(this, QString(), QRect(0, 0, kBannerWidth, kBannerHeight), "banner");
  banner->setPixmap(paintBanner());

  auto* product = addLabel(this, QStringLiteral("Zorvek手机号码搜索软件"), QRect(9, 81, 230, 40),
                           "productName");
  // A long brand name would not fit at 21 pixels: narrower letters rather than a cut name.
  product->setFont(fontFitting(productFont(), product->text(), product->width()));
  QPalette bluePalette = product->palette();
  bluePalette.setColor(QPalette::WindowText, QColor(0, 0, 255));
  product->setPalette(bluePalette);

  auto* version = addLabel(this, QStringLiteral("软件版本：V 6.8.0.0"), QRect(242, 93, 123, 24),
                           "version");
  QPalette redPalette = version->palette();
  redPalette.setColor(QPalette::WindowText, QColor(255, 0, 0));
  version->setPalette(redPalette);

  auto* siteLabel = addLabel(this, QStringLiteral("Zorvek官网："), QRect(14, 124, 55, 16), "siteLabel");
  auto* forumLabel = addLabel(this, QStringLiteral("Zorvek论坛："), QRect(14, 145, 55, 16), "forumLabel");
  widenToText(siteLabel);
  widenToText(forumLabel);
  // The links start after the wider of the two labels, never left of their own place.
  const int linkLeft = std::max(79, std::max(siteLabel->geometry().right(), forumLabel->geometry().right()) + 6);
  addLink(maker.site, QRect(linkLeft, 124, 117, 12), "siteLink");
  addLink(maker.forum, QRect(linkLeft, 146, 116, 12), "forumLink");

  auto* ok = new QPushButton(QStringLiteral("确定"), this);
  ok->setObjectName(QStringLiteral("okButton"));
  ok->setGeometry(288, 176, 72, 24);
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QWidget::close);
  ok->setFocus();
}

AboutWindow* AboutWindow::showFor(const MakerSettings& maker, QWidget* owner) {
  AboutWindow* window = owner ? owner->findChild<AboutWindow*>(QString(), Qt::FindDirectChildrenOnly)
                              : nullptr;
  if (!window) window = new AboutWindow(maker, owner);
  window->show();
  window->raise();
  window->activateWindow();
  return window;
}

QLabel* AboutWindow::addLink(const std::string& address, const QRect& geometry,
                             const char* objectName) {
  const QString text = settingText(address);
  auto* link = addLabel(this, QString(), geometry, objectName);
  link->setFont(linkFont());
  link->setTextFormat(Qt::RichText);
  link->setText(QStringLiteral("<a href=\"%1\">%2</a>").arg(text.toHtmlEscaped(), text.toHtmlEscaped()));
  link->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  link->setToolTip(text);
  link->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // An address longer than its place widens the link rather than hiding its
  // end (nothing stands to its right); a font taller than 12 pixels keeps the
  // line centred on its place instead of cutting the letters.
  const QFontMetrics metrics = link->fontMetrics();
  const int width = std::max(geometry.width(), metrics.horizontalAdvance(text) + 2);
  const int height = std::max(geometry.height(), metrics.height());
  link->setGeometry(geometry.x(), geometry.center().y() + 1 - height / 2, width, height);
  link->setOpenExternalLinks(false);
  connect(link, &QLabel::linkActivated, this,
          [](const QString& url) { QDesktopServices::openUrl(QUrl(url)); });
  return link;
}

QPixmap AboutWindow::paintBanner() {
  QPixmap pixmap(kBannerWidth, kBannerHeight);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);

  QLinearGradient ground(0, 0, 0, kBannerHeight);
  ground.setColorAt(0.0, QColor(0, 32, 112));
  ground.setColorAt(1.0, QColor(0, 12, 56));
  painter.fillRect(pixmap.rect(), ground);
  // A thin light rule between brand and slogan.
  painter.setPen(QPen(QColor(90, 130, 220), 1));
  painter.drawLine(16, 53, kBannerWidth - 16, 53);

  QFont brand(QStringLiteral("DejaVu Sans"));
  brand.setPixelSize(40);
  brand.setBold(true);
  brand.setLetterSpacing(QFont::AbsoluteSpacing, 2);
  painter.setFont(brand);
  painter.setPen(Qt::white);
  painter.drawText(QRect(16, 2, kBannerWidth - 32, 50), Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("Zorvek"));

  QFont slogan;
  slogan.setFamilies({QStringLiteral("Noto Sans CJK SC"), QStringLiteral("WenQuanYi Zen Hei"),
                      QStringLiteral("Microsoft YaHei"), QStringLiteral("SimHei")});
  slogan.setPixelSize(15);
  slogan.setBold(true);
  painter.setFont(slogan);
  painter.setPen(QColor(255, 48, 48));
  painter.drawText(QRect(16, 55, kBannerWidth - 32, 24), Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("精准搜号码，轻松拓客源"));
  return pixmap;
}

void AboutWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    close();
    return;
  }
  QWidget::keyPressEvent(event);
}

bool AboutWindow::event(QEvent* event) {
  const bool handled = QWidget::event(event);
  if (event->type() == QEvent::Show) {
    shownFor_.start();
    frameFitted_ = fitFrameAndCentre();
    if (!frameFitted_) fitWhenFrameKnown();
  }
  return handled;
}

void AboutWindow::fitWhenFrameKnown() {
  QTimer::singleShot(50, this, [this] {
    if (frameFitted_ || !isVisible()) return;
    frameFitted_ = fitFrameAndCentre();
    if (!frameFitted_ && shownFor_.elapsed() < 1500) fitWhenFrameKnown();
  });
}

bool AboutWindow::fitFrameAndCentre() {
  // The frame is the window system's; what is left of 380 x 250 is ours.
  const QSize frame = frameGeometry().size() - geometry().size();
  const QSize client(kOuterWidth - frame.width(), kOuterHeight - frame.height());
  if (client != size()) setFixedSize(client);
  centreOnItsScreen(*this, QSize(kOuterWidth, kOuterHeight));
  return !frame.isEmpty();
}

}  // namespace zorvek
