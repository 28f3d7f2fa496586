// The About window and the help command, driven on the offscreen platform.
#include <QApplication>
#include <QDesktopServices>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include <QTextBrowser>
#include <QWindow>

#include "fake_desktop.h"
#include "ui/about_window.h"
#include "ui/help.h"
#include "ui/help_window.h"

namespace zorvek {

// Takes the place of the desktop's opener for one URL scheme while alive.
class UrlRecorder : public QObject {
  Q_OBJECT
 public:
  // The handler is registered under the slot's name, "open", which Qt looks up at run time.
  // Renaming the slot would still compile, but the links would no longer arrive here.
  explicit UrlRecorder(const QStringList& schemes) : schemes_(schemes) {
    for (const QString& scheme : schemes_) QDesktopServices::setUrlHandler(scheme, this, "open");
  }
  // URL handlers belong to the whole process, so each scheme is given back here and later tests
  // meet the desktop's own opener again.
  ~UrlRecorder() override {
    for (const QString& scheme : schemes_) QDesktopServices::unsetUrlHandler(scheme);
  }
  QList<QUrl> opened;
 public slots:
  void open(const QUrl& url) { opened.append(url); }
 private:
  // Kept so that the destructor releases exactly the schemes that the constructor took.
  QStringList schemes_;
};

// QtTest runs the private slots as tests, with init() and cleanup() around each one and around
// each row of a _data table, so every row starts with a new owner window. Helpers must stay
// outside the slots section, or they would run as tests too.
class AboutWindowTest : public QObject {
  Q_OBJECT

 private:
  MakerSettings maker_;
  QWidget* owner_ = nullptr;

  // Opens the window the way the program does, through showFor(), with whatever maker_ holds at
  // that moment; a test that needs other settings must change them first. A window that is not
  // exposed in time only logs a warning, and the test goes on to its own checks.
  AboutWindow* openAbout() {
    AboutWindow* about = AboutWindow::showFor(maker_, owner_);
    if (!QTest::qWaitForWindowExposed(about)) qWarning("About window not exposed");
    return about;
  }
  // A closed About window deletes itself on the next turn of the event loop.
  static bool gone(const QPointer<AboutWindow>& about) {
    // Delivers the pending deletions at once instead of waiting for an event loop. The QPointer
    // turns null when the object is destroyed, so a window that is merely hidden does not count as
    // gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return about.isNull();
  }

 private slots:
  void init() {
    // Starts from default settings, so that an address changed by one test does not reach the
    // next.
    maker_ = MakerSettings{};
    maker_.site = "http://www.example-maker.cn/";
    maker_.forum = "http://bbs.example-maker.cn/";
    owner_ = new QWidget;
    owner_->resize(400, 300);
    owner_->show();
    // The owner must have its native window before a test compares it with the About window's
    // transient parent.
    QVERIFY(QTest::qWaitForWindowExposed(owner_));
  }
  void cleanup() {
    delete owner_;  // takes any About window still open with it
    owner_ = nullptr;
  }

  void windowIsAFixedNonModalTopLevelOwnedByTheMainWindow() {
    QPointer<AboutWindow> about = openAbout();
    QCOMPARE(about->windowTitle(), QStringLiteral("关于Zorvek软件..."));
    QCOMPARE(about->parentWidget(), owner_);
    // A widget with a parent is normally embedded in it; this shows that the window stands on its
    // own although the owner is its parent.
    QVERIFY(about->isWindow());
    QVERIFY(!about->isModal());
    QCOMPARE(QApplication::activeModalWidget(), nullptr);

    const Qt::WindowFlags flags = about->windowFlags();
    QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(flags.testFlag(Qt::WindowTitleHint));
    QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
    // A dialog-type window, transient for the main window: the window manager
    // keeps it above its owner, and only above its owner.
    QCOMPARE(about->windowType(), Qt::Dialog);
    QVERIFY(!flags.testFlag(Qt::WindowStaysOnTopHint));
    QCOMPARE(about->windowHandle()->transientParent(), owner_->windowHandle());

    // This size includes the frame, while the minimum and maximum below are those of the area
    // inside it.
    QCOMPARE(about->frameGeometry().size(), QSize(380, 250));
    QCOMPARE(about->minimumSize(), about->maximumSize());  // fixed frame

    // Centred on the whole screen, not on the part that panels leave free. On a 1920 by 1080
    // screen at the origin the corner is (1920 - 380) / 2 = 770 and (1080 - 250) / 2 = 415.
    const QRect screen = about->screen()->geometry();
    QCOMPARE(about->frameGeometry().topLeft(),
             QPoint(screen.x() + (screen.width() - 380) / 2, screen.y() + (screen.height() - 250) / 2));
  }

  // "name" is the object name the control is found by. Position and height are exact, but the
  // width is a minimum.
  void controlsHaveTheirTextsAndPlaces_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QRect>("geometry");
    QTest::newRow("product") << "productName" << QStringLiteral("Zorvek手机号码搜索软件")
                             << QRect(9, 81, 230, 40);
    QTest::newRow("version") << "version" << QStringLiteral("软件版本：V 6.8.0.0")
                             << QRect(242, 93, 123, 24);
    QTest::newRow("site label") << "siteLabel" << QStringLiteral("Zorvek官网：")
                                << QRect(14, 124, 55, 16);
    QTest::newRow("forum label") << "forumLabel" << QStringLiteral("Zorvek论坛：")
                                 << QRect(14, 145, 55, 16);
    QTest::newRow("ok button") << "okButton" << QStringLiteral("确定") << QRect(288, 176, 72, 24);
    QTest::newRow("banner") << "banner" << QString() << QRect(0, 0, 375, 80);
  }
  // Each control sits at its place; a text longer than its place (our brand is
  // long, and the desktop's font may be wide) widens the control so that the
  // whole text shows, and never overlaps what stands to its right.
  void controlsHaveTheirTextsAndPlaces() {
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(QRect, geometry);
    AboutWindow* about = openAbout();
    QWidget* control = about->findChild<QWidget*>(name);
    QVERIFY2(control, qPrintable(name));
    QCOMPARE(control->pos(), geometry.topLeft());
    QCOMPARE(control->height(), geometry.height());
    QVERIFY(control->width() >= geometry.width());
    QVERIFY(control->isVisible());
    // The casts give null for other kinds of widget, so each text check applies only to its own
    // kind of control.
    if (auto* label = qobject_cast<QLabel*>(control)) {
      QCOMPARE(label->text(), text);
      QVERIFY(label->width() >= label->fontMetrics().horizontalAdvance(text));
    }
    if (auto* button = qobject_cast<QPushButton*>(control)) QCOMPARE(button->text(), text);
  }

  // The product name may not widen as other controls may: it starts at 9 and is 230 wide, so it
  // ends just before 239, and the version starts at 242.
  void productNameKeepsItsWidthAndShowsWholly() {
    AboutWindow* about = openAbout();
    auto* product = about->findChild<QLabel*>("productName");
    QCOMPARE(product->width(), 230);
    QVERIFY(product->fontMetrics().horizontalAdvance(product->text()) <= 230);
  }

  void productAndVersionHaveTheirFontsAndColours() {
    AboutWindow* about = openAbout();
    auto* product = about->findChild<QLabel*>("productName");
    // pixelSize() is -1 for a font sized in points, so this also requires the size to be set in
    // pixels.
    QCOMPARE(product->font().pixelSize(), 21);
    QVERIFY(product->font().bold());
    // The font's list holds the families asked for, not the one the system found, so this holds on
    // a machine without that font.
    QCOMPARE(product->font().families().first(), QStringLiteral("华文楷体"));
    QCOMPARE(product->palette().color(QPalette::WindowText), QColor(0, 0, 255));
    auto* version = about->findChild<QLabel*>("version");
    QCOMPARE(version->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    QCOMPARE(about->backgroundRole(), QPalette::Window);
  }

  void linksShowTheirAddressesAndOpenThem_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QPoint>("topLeft");
    QTest::newRow("site") << "siteLink" << "http://www.example-maker.cn/" << QPoint(79, 124);
    QTest::newRow("forum") << "forumLink" << "http://bbs.example-maker.cn/" << QPoint(79, 146);
  }
  void linksShowTheirAddressesAndOpenThem() {
    QFETCH(QString, name);
    QFETCH(QString, address);
    QFETCH(QPoint, topLeft);
    // Must be in place before the click, so that the address is recorded here and no real browser
    // starts.
    UrlRecorder recorder({"http", "https"});
    AboutWindow* about = openAbout();
    auto* link = about->findChild<QLabel*>(name);
    QVERIFY(link);
    // Centred on its 12-pixel-high place, after both labels, wide and tall enough for its text.
    QVERIFY(link->x() >= topLeft.x());
    // right() is the last column inside the label: a label at 14 that is 55 wide gives 68, so a
    // link must start at 69 or later. Both labels count for both links, because either may have
    // widened.
    QVERIFY(link->x() > about->findChild<QLabel*>("siteLabel")->geometry().right());
    QVERIFY(link->x() > about->findChild<QLabel*>("forumLabel")->geometry().right());
    // The centre of a 12-pixel-high place is its top plus 5: for the site link 124 + 5 = 129, so
    // 128 to 130 pass. The one pixel allows for rounding when the link is taller than its place.
    QVERIFY(qAbs(link->geometry().center().y() - (topLeft.y() + 5)) <= 1);
    QCOMPARE(link->font().pixelSize(), 12);
    QVERIFY(link->width() >= link->fontMetrics().horizontalAdvance(address));
    QVERIFY(link->height() >= qMax(12, link->fontMetrics().height()));
    // arg() replaces both %1, so the target and the visible address are the same string.
    QCOMPARE(link->text(), QStringLiteral("<a href=\"%1\">%1</a>").arg(address));

    // Only a click on the link's text opens it, so the click lands near the left end, at half
    // height.
    QTest::mouseClick(link, Qt::LeftButton, {}, QPoint(8, link->height() / 2));
    QCOMPARE(recorder.opened, QList<QUrl>{QUrl(address)});
    QVERIFY(about->isVisible());  // opening a link leaves the window open
  }

  void addressInCodePage936IsShownAsText() {
    // The settings hold code page 936 bytes: D6 D0 is 中 and CE C4 is 文. Read as UTF-8 or Latin-1
    // they would not give the tooltip expected below.
    maker_.site = "http://www.zorvek.cn/\xD6\xD0\xCE\xC4";  // ends in 中文
    AboutWindow* about = openAbout();
    QCOMPARE(about->findChild<QLabel*>("siteLink")->toolTip(),
             QStringLiteral("http://www.zorvek.cn/中文"));
  }

  void closingKeys_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("Esc") << "escape";
    QTest::newRow("Esc with OK focused") << "escape on button";
    QTest::newRow("OK clicked") << "click";
    QTest::newRow("Enter on OK") << "enter";
    QTest::newRow("close box") << "close";
  }
  void closingKeys() {
    QFETCH(QString, how);
    QPointer<AboutWindow> about = openAbout();
    auto* ok = about->findChild<QPushButton*>("okButton");
    if (how == "escape") QTest::keyClick(about.data(), Qt::Key_Escape);
    // Sent to the button itself, so the key has to travel from the focused child up to the window.
    if (how == "escape on button") QTest::keyClick(ok, Qt::Key_Escape);
    if (how == "click") QTest::mouseClick(ok, Qt::LeftButton);
    if (how == "enter") QTest::keyClick(ok, Qt::Key_Return);
    if (how == "close") about->close();
    QVERIFY(gone(about));
    QVERIFY(owner_->isVisible());  // closing it changes nothing else
  }

  void otherKeysDoNotClose() {
    QPointer<AboutWindow> about = openAbout();
    QTest::keyClick(about.data(), Qt::Key_Escape, Qt::ShiftModifier);
    QTest::keyClick(about.data(), Qt::Key_A);
    // gone() first carries out any deletion already scheduled, so a window that had closed could
    // not pass as still there.
    QVERIFY(!gone(about));
    QVERIFY(about->isVisible());
  }

  void mainWindowStaysUsableWhileOpen() {
    auto* ownerButton = new QPushButton("x", owner_);
    // A child added after its parent was shown stays hidden until it is shown itself.
    ownerButton->show();
    QSignalSpy clicks(ownerButton, &QPushButton::clicked);
    QPointer<AboutWindow> about = openAbout();
    QTest::mouseClick(ownerButton, Qt::LeftButton);
    QCOMPARE(clicks.count(), 1);
    QVERIFY(about->isVisible());
  }

  void secondOpenBringsTheSameWindowAndAfterCloseANewOne() {
    QPointer<AboutWindow> first = openAbout();
    QCOMPARE(AboutWindow::showFor(maker_, owner_), first.data());
    // Counts the owner's children, so a second window that was created but not returned would be
    // noticed too.
    QCOMPARE(owner_->findChildren<AboutWindow*>().size(), 1);
    first->close();
    // close() only schedules the deletion; finishing it here means that the next opening cannot
    // hand back the old window.
    QVERIFY(gone(first));
    AboutWindow* second = openAbout();
    QVERIFY(second);
    QVERIFY(second->isVisible());
  }

  void bannerIsBrandInWhiteOnDarkBlueWithRedSlogan() {
    const QImage banner = AboutWindow::paintBanner().toImage();
    QCOMPARE(banner.size(), QSize(375, 80));
    // Blue must lead both other channels by more than 30 and the colour must be dark: (0, 0, 128)
    // has lightness 64 and passes, while pure blue has 127 and fails.
    auto isDarkBlue = [](QColor c) { return c.blue() > c.red() + 30 && c.blue() > c.green() + 30 && c.lightness() < 90; };
    QVERIFY(isDarkBlue(banner.pixelColor(0, 0)));
    QVERIFY(isDarkBlue(banner.pixelColor(374, 79)));
    int white = 0, red = 0;
    for (int y = 0; y < 80; ++y) {
      for (int x = 0; x < 375; ++x) {
        const QColor c = banner.pixelColor(x, y);
        // A pixel in the wrong part costs 1000: 900 white pixels above and one below give -100,
        // which fails. Row 53 belongs to neither part, so white or red there is penalised as well.
        // Blended edge pixels that miss the thresholds count for nothing.
        if (c.red() > 240 && c.green() > 240 && c.blue() > 240) white += y < 53 ? 1 : -1000;
        if (c.red() > 200 && c.green() < 90 && c.blue() < 90) red += y > 53 ? 1 : -1000;
      }
    }
    QVERIFY2(white > 300, "brand in white above the rule, and only there");
    QVERIFY2(red > 100, "slogan in red beneath the rule, and only there");
  }

  void helpOpensTheFileBesideTheProgram() {
    test::FakeDesktop desktop;
    // The fake desktop accepts addresses unless told otherwise, so the help file counts as opened
    // and no window of our own is returned.
    QCOMPARE(openHelp(desktop, owner_, QStringLiteral(ZORVEK_BIN_DIR "/help")), nullptr);
    QCOMPARE(desktop.opened.size(), 1u);
    QCOMPARE(desktop.opened.front().toLocalFile(), QCoreApplication::applicationDirPath() + QStringLiteral("/软件教程.chm"));
    QVERIFY(!owner_->findChild<HelpWindow*>());
  }

  // Nothing on the system opens the help file: the pages installed beside the
  // program open in our own window, whose links lead from page to page.
  void helpWithoutAViewerOpensItsOwnWindow() {
    test::FakeDesktop desktop;
    // Every address is now refused, though still recorded in desktop.opened.
    desktop.opens = false;
    HelpWindow* help = openHelp(desktop, owner_, QStringLiteral(ZORVEK_BIN_DIR "/help"));
    QVERIFY(help);
    QVERIFY(QTest::qWaitForWindowExposed(help));
    QCOMPARE(help->parentWidget(), owner_);
    QVERIFY(desktop.messages.empty());
    QTextBrowser* browser = help->browser();
    QCOMPARE(browser->source().fileName(), QStringLiteral("index.html"));
    QVERIFY(browser->toPlainText().contains(QStringLiteral("使用教程")));
    QVERIFY(help->windowTitle().contains(QStringLiteral("软件简介")));

    // The signal stands in for a click. Emitting it does not move the browser by itself, so the
    // change of page has to come from a slot connected to it.
    emit browser->anchorClicked(QUrl(QStringLiteral("keyword_mode.html")));
    QCOMPARE(browser->source().fileName(), QStringLiteral("keyword_mode.html"));
    QVERIFY(browser->isBackwardAvailable());
    emit browser->anchorClicked(QUrl(QStringLiteral("http://www.example-maker.cn/")));
    QCOMPARE(browser->source().fileName(), QStringLiteral("keyword_mode.html"));  // web pages go to the browser
    // Compares the latest request, because refused ones stay in the list.
    QCOMPARE(desktop.opened.back(), QUrl(QStringLiteral("http://www.example-maker.cn/")));
    QCOMPARE(desktop.messages.size(), 1u);  // ... which is not there either: said so
    QCOMPARE(desktop.messages.front().style, 16);

    // A second "帮助" brings the same window back to its start page.
    QCOMPARE(openHelp(desktop, owner_, QStringLiteral(ZORVEK_BIN_DIR "/help")), help);
    QCOMPARE(browser->source().fileName(), QStringLiteral("index.html"));
    QCOMPARE(owner_->findChildren<HelpWindow*>().size(), 1);
  }

  void helpWithoutAViewerOrPagesSaysSo() {
    test::FakeDesktop desktop;
    desktop.opens = false;
    const QString missing = QStringLiteral(ZORVEK_TEST_TMP "/no-help-pages");
    QCOMPARE(openHelp(desktop, owner_, missing), nullptr);
    QCOMPARE(desktop.messages.size(), 1u);
    QCOMPARE(desktop.messages.front().style, 16);
    // The message has to name the full path of the start page that was looked for.
    QVERIFY(desktop.messages.front().text.contains(missing + QStringLiteral("/index.html")));
    QVERIFY(!owner_->findChild<HelpWindow*>());
  }

  // The build compiles the help pages into a real compiled-help file beside the program.
  void builtHelpFileIsACompiledHelpFileWithOurPages() {
    QFile file(QStringLiteral(ZORVEK_BIN_DIR "/软件教程.chm"));
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
    const QByteArray bytes = file.readAll();
    // ITSF is the signature that opens a compiled help file, and ITSP marks its directory.
    QVERIFY(bytes.startsWith("ITSF"));
    QVERIFY(bytes.contains("ITSP"));
    // The directory stores names uncompressed, so a plain byte search finds them although the
    // pages themselves may be compressed. The two names with # are the format's own internal
    // files.
    for (const char* page : {"/index.html", "/keyword_mode.html", "/navigation_mode.html",
                             "/result_list.html", "/sessions.html", "/export.html", "/settings.html",
                             "/keyword_file.html", "/#SYSTEM", "/#TOPICS"})
      QVERIFY2(bytes.contains(page), page);
  }
};

}  // namespace zorvek

// Creates the QApplication and runs the tests. The .moc file has to be included in this source
// because the Q_OBJECT classes are defined here and not in a header.
QTEST_MAIN(zorvek::AboutWindowTest)
#include "about_window_test.moc"
