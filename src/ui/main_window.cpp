/*
 * Builds the main window: two search modes, the run and export controls, the result list with its
 * log, the status bar and the menus. The constructor calls the build methods in an order that
 * later steps depend on, then wraps the finished widgets in WidgetUpdates and that in
 * QueuedWindowUpdates, which windowUpdates() hands to code outside the window. User actions leave
 * through signals connected here to the window's slots, the list view and the desktop. Link rules
 * go from the preferences into menu items and snapshot_, and back when an item is toggled.
 */
#include "ui/main_window.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QMenuBar>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QUrl>
#include <cstdlib>

#include "ui/caption_fit.h"
#include "ui/desktop.h"
#include "ui/enabled_follower.h"
#include "ui/link_label.h"
#include "ui/list_session.h"
#include "ui/qt_text.h"
#include "ui/queued_window_updates.h"
#include "ui/result_list_model.h"
#include "ui/result_list_view.h"
#include "ui/select_on_release_edit.h"
#include "ui/spin_edit.h"
#include "ui/widget_colours.h"
#include "ui/widget_updates.h"

namespace zorvek {

namespace {

// Returns the widget with its own type, so creating, naming and placing it fit in one assignment.
// The coordinates are relative to the widget's parent, and name becomes its object name.
template <typename W>
W* place(W* widget, const char* name, int left, int top, int width, int height) {
  widget->setObjectName(QString::fromUtf8(name));
  widget->setGeometry(left, top, width, height);
  return widget;
}

QLabel* label(QWidget* parent, const char* name, const char* text, int left, int top, int width, int height) {
  return place(new QLabel(QString::fromUtf8(text), parent), name, left, top, width, height);
}

// Indexed from 0, so entry 6 is the last; buildModeA() must not read the table from index 7 on.
const char* const kEngineNames[] = {"1.百度", "2.谷歌", "3.中国雅虎", "4.腾讯搜搜", "5.网易有道", "6.搜狗搜索", "7.中搜"};

}  // namespace

MainWindow::MainWindow(ResultList& rows, const AppSettings& settings, Desktop& desktop, QString keywordFile,
                       const QString& userSettingsFile, QWidget* parent)
    : QMainWindow(parent),
      rows_(rows),
      settings_(settings),
      desktop_(desktop),
      keywordFile_(std::move(keywordFile)),
      preferences_(userSettingsFile),
      // "退出" ends the program at once: no keyword file, no cookies written.
      exitAction_([this] {
        // Set before quitting, because main() reads it after the event loop has ended to decide
        // whether to save the cookies.
        exitedWithoutSaving_ = true;
        QCoreApplication::quit();
      }),
      closeAction_([] { QCoreApplication::quit(); }) {
  setWindowTitle(QStringLiteral("Zorvek手机号码搜索器 V6.8 - Zorvek网络开发作品 ") +
                 QString::fromStdString(settings_.maker.site) + QStringLiteral("    -  "));
  // The controls' pixel sizes were laid out for a 12-pixel dialog font; the
  // platform's family is kept, at that size, so captions fit their controls.
  QFont dialogFont = font();
  dialogFont.setPixelSize(12);
  setFont(dialogFont);
  background_ = new QWidget(this);
  background_->setObjectName(QStringLiteral("背景"));
  background_->installEventFilter(this);
  setCentralWidget(background_);

  // The menus must come last: they connect to list_ and copy the enabled state of startButton_ and
  // stopButton_, which the builders before them create.
  buildModeA(background_);
  buildModeB(background_);
  buildCommandsAndExport(background_);
  buildResults(background_);
  buildMenus();

  // Made only once every widget it is given exists, clearAction_ from buildMenus() included.
  widgetUpdates_ = std::make_unique<WidgetUpdates>(
      UpdatedWidgets{statusLabel_, progress_, logBox_, list_, startButton_, stopButton_, clearAction_});
  queuedUpdates_ = std::make_unique<QueuedWindowUpdates>(*this, *widgetUpdates_);

  // Creation steps: keywords, the progress bar into the status bar, keyword mode.
  restoreKeywords();
  // buildResults() made the bar as a child of tabs_. Changing a widget's parent hides it, so
  // show() has to follow.
  progress_->setParent(statusBar());
  progress_->show();
  placeStatusText();
  placeProgressBar();
  // Called directly because radioA_ is connected through clicked(), which setChecked() does not
  // emit.
  applyKeywordMode();
  radioA_->setChecked(true);
  watchControls();
  // Rows that join the list wait for an export until the next one.
  connect(model_, &QAbstractItemModel::rowsInserted, this, [this] {
    // main() supplies a session store only if one could be opened, so there may be no list session
    // to tell.
    if (listSession_) listSession_->rowsAdded();
  });
  // Below this the list and the log box would have no room left.
  setMinimumSize(640, 480);
  resize(817, 656);
}

// Detaches while the members and child widgets still exist, since both are destroyed only after
// this body.
MainWindow::~MainWindow() { queuedUpdates_->detach(); }

// Gives out the queued object, so callers do not get widgetUpdates_ directly. The window owns it,
// so the reference must not be used after the window is gone.
WindowUpdates& MainWindow::windowUpdates() { return *queuedUpdates_; }

void MainWindow::buildModeA(QWidget* background) {
  groupA_ = place(new QGroupBox(background), "分组框2", 8, 18, 190, 125);
  label1_ = label(groupA_, "标签1", "关键词列表地址：(一行一个)", 5, 10, 172, 16);
  keywordBox_ = place(new QPlainTextEdit(groupA_), "编辑框1", 5, 30, 180, 46);
  keywordBox_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // Tab moves to the next control instead of going into the keyword text.
  keywordBox_->setTabChangesFocus(true);
  engineBox_ = place(new QComboBox(groupA_), "组合框1", 5, 78, 180, 20);
  // Each pass adds exactly one entry, even for a number that is not set up, so a row in the box
  // equals the engine's index and the number shown is one higher.
  for (int index = 0; index < engineCount(settings_.engines); ++index) {
    const EngineProfile engine = engineProfileFor(index, settings_.engines);
    // Built-in engines keep their Chinese names unless their section names them.
    const auto section = settings_.engines.sections.find(index);
    // A section alone does not replace the built-in name; it must hold a name value.
    const bool named = section != settings_.engines.sections.end() && section->second.values.count("name") > 0;
    if (index >= 7 && section == settings_.engines.sections.end()) {
      // A number below the highest added engine that has no section of its own: refused when chosen.
      engineBox_->addItem(QStringLiteral("%1.[%2] 未设置").arg(index + 1).arg(fromAnsi(engine.engine)));
      continue;
    }
    // Index 0 without a name of its own gives 1.百度 from the table, which already holds the number;
    // index 8 gives 9. followed by the profile's name. The host follows in brackets in both cases.
    const QString name = index < 7 && !named ? QString::fromUtf8(kEngineNames[index])
                                             : QString::number(index + 1) + QLatin1Char('.') + fromAnsi(engine.engine);
    engineBox_->addItem(name + QLatin1Char('(') + fromAnsi(engine.host) + QLatin1Char(')'));
  }
  engineBox_->setCurrentIndex(0);
  // The box is narrow; its list opens as wide as its longest entry, so every host shows whole.
  engineBox_->view()->setMinimumWidth(engineBox_->view()->sizeHintForColumn(0) + engineBox_->view()->frameWidth() * 2);
  label2_ = label(groupA_, "标签2", "搜索到多少页码:", 5, 100, 91, 20);
  pagesBox_ = place(new SpinEdit(1, 100, groupA_), "编辑框2", 103, 100, 64, 20);
  pagesBox_->setText(QStringLiteral("2"));
  // Made after its group so it stands on the group's top edge, like a caption.
  radioA_ = place(new QRadioButton(QStringLiteral("A.根据关键词列表进行搜索"), background), "单选框1", 8, 4, 173, 16);
  // Both radio buttons are children of background, so Qt clears one when the other is chosen.
  // clicked() reports the user's choice, not a setChecked() call.
  connect(radioA_, &QRadioButton::clicked, this, &MainWindow::applyKeywordMode);
}

void MainWindow::buildModeB(QWidget* background) {
  groupB_ = place(new QGroupBox(background), "分组框3", 8, 163, 190, 202);
  labelsB_ << label(groupB_, "标签3", "网址列表页：", 5, 8, 70, 18)
           << label(groupB_, "标签4", "(翻页变量{page})", 85, 9, 98, 17);
  fitCaption(labelsB_.back(), labelsB_.back()->text());
  templateBox_ = place(new QLineEdit(groupB_), "编辑框3", 5, 25, 180, 20);
  // The host comes from the settings, and {page} is the placeholder that 标签4 tells the user about.
  templateBox_->setText(QStringLiteral("http://") + QString::fromStdString(settings_.listPageHost) +
                        QStringLiteral("/company/c-1031646_p-{page}_n-y.html"));
  labelsB_ << label(groupB_, "标签5", "开始页码：", 5, 47, 59, 20);
  startPageBox_ = place(new SpinEdit(-32000, 32000, groupB_), "编辑框4", 68, 47, 101, 20);
  startPageBox_->setText(QStringLiteral("1"));
  labelsB_ << label(groupB_, "标签6", "结束页码：", 5, 69, 59, 20);
  endPageBox_ = place(new SpinEdit(-32000, 32000, groupB_), "编辑框5", 68, 69, 101, 20);
  endPageBox_->setText(QStringLiteral("100"));
  labelsB_ << label(groupB_, "标签7", "递增变量：", 5, 91, 58, 20);
  stepBox_ = place(new SpinEdit(-32000, 32000, groupB_), "编辑框6", 68, 91, 101, 20);
  stepBox_->setText(QStringLiteral("1"));
  listPagesOnlyBox_ = place(new QCheckBox(QStringLiteral("只在列表页面搜号码(较快)"), groupB_), "选择框1", 5, 116, 172, 13);
  labelsB_ << label(groupB_, "标签9", "只搜网址中包含以下文字的网址", 5, 135, 174, 12);
  linkFilterBox_ = place(new QLineEdit(QStringLiteral("/contact/"), groupB_), "编辑框7", 5, 151, 180, 20);
  labelsB_ << label(groupB_, "标签10", "搜索", 5, 178, 48, 13);
  // Wide enough for the largest value with the arrows beside it.
  pauseIntervalBox_ = place(new SpinEdit(0, 1000, groupB_), "编辑框9", 35, 174, 44, 20);
  pauseIntervalBox_->setText(QStringLiteral("10"));
  labelsB_ << label(groupB_, "标签11", "页暂停", 83, 178, 48, 13);
  pauseSecondsBox_ = place(new SpinEdit(0, 1000, groupB_), "编辑框10", 122, 174, 44, 20);
  pauseSecondsBox_->setText(QStringLiteral("10"));
  labelsB_ << label(groupB_, "标签12", "秒", 168, 178, 11, 13);
  // Labels stand behind the boxes they overlap (标签10 and 标签11 reach under the spin boxes).
  for (QLabel* each : labelsB_) each->lower();
  // Holds the edits only, so listPagesOnlyBox_ must be handled apart wherever this list is used.
  editsB_ = {templateBox_, startPageBox_, endPageBox_, stepBox_, linkFilterBox_, pauseIntervalBox_, pauseSecondsBox_};
  // Overlaps the group by two pixels: the button spans 149 to 165 and groupB_ starts at 163. Being
  // the later sibling, it is drawn on top.
  radioB_ = place(new QRadioButton(QStringLiteral("B.根据导航网址进行搜索"), background), "单选框2", 8, 149, 168, 16);
  connect(radioB_, &QRadioButton::clicked, this, &MainWindow::applyNavigationMode);
}

void MainWindow::buildCommandsAndExport(QWidget* background) {
  startButton_ = place(new QPushButton(QStringLiteral("开 始"), background), "开始按钮", 8, 372, 84, 28);
  stopButton_ = place(new QPushButton(QStringLiteral("停 止"), background), "按钮5停止", 114, 372, 84, 28);
  // No run exists yet; the stop item of the menu picks this state up in buildMenus().
  stopButton_->setEnabled(false);
  connect(startButton_, &QPushButton::clicked, this, &MainWindow::startRun);
  connect(stopButton_, &QPushButton::clicked, this, &MainWindow::stopRun);

  auto* group = place(new QGroupBox(QStringLiteral("导出保存号码"), background), "分组框1", 8, 407, 192, 167);
  label(group, "标签13", "导出指定地区手机号码:", 8, 15, 126, 20);
  regionKindBox_ = place(new QComboBox(group), "组合框2", 6, 35, 51, 20);
  regionKindBox_->addItems({QStringLiteral("不限"), QStringLiteral("省份"), QStringLiteral("城市")});
  regionKindBox_->setCurrentIndex(0);
  setBackgroundColour(regionKindBox_, kWhite);
  regionBox_ = place(new SelectOnReleaseEdit(group), "编辑框12", 62, 36, 124, 20);
  // Matches the kind selected at the start, 不限, which needs no region text.
  regionBox_->setEnabled(false);
  // Connected after the items and the index are set, since filling an empty combo box already
  // changes its index and would call the slot during construction.
  connect(regionKindBox_, &QComboBox::currentIndexChanged, this, &MainWindow::regionKindChosen);
  label(group, "标签8", "请设置导出格式:", 8, 57, 176, 20);
  lineTemplateBox_ = place(new QLineEdit(QStringLiteral("{x}--{h}--{l}--{s}--{c}"), group), "编辑框8", 6, 80, 180, 20);

  // Here name is the object name, caption the button's text, token what a click passes to
  // appendToken(), and left the x position in the group.
  struct Token {
    const char* name;
    const char* caption;
    const char* token;
    int left;
  };
  // The buttons are 35 pixels wide: the first ends at 41 and the next starts at 42, so a wider
  // button needs new positions for those after it.
  static constexpr Token kTokens[] = {{"序号按钮", "序号", "{x}", 6},
                                      {"号码按钮", "号码", "{h}", 42},
                                      {"类型按钮", "类型", "{l}", 78},
                                      {"省份按钮", "省份", "{s}", 114},
                                      {"城市按钮", "城市", "{c}", 151}};
  for (const Token& each : kTokens) {
    auto* button = place(new QPushButton(QString::fromUtf8(each.caption), group), each.name, each.left, 102, 35, 21);
    // Captured by value below, because a click comes after this local variable is gone.
    const QString token = QString::fromUtf8(each.token);
    connect(button, &QPushButton::clicked, this, [this, token] { appendToken(token); });
  }
  auto* exportButton = place(new QPushButton(QStringLiteral("【导出】"), group), "导出按钮", 102, 130, 84, 29);
  connect(exportButton, &QPushButton::clicked, this, &MainWindow::exportClicked);
}

void MainWindow::buildResults(QWidget* background) {
  tabs_ = place(new QTabWidget(background), "选择夹1", 208, 1, 576, 568);
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("手机信息页"));
  tabs_->addTab(page, QStringLiteral("手机信息"));
  // The list and the log box are placed in the tab control's own coordinates
  // (the tab strip lies inside them, above the list), so they are its children,
  // standing over its only page.
  model_ = new ResultListModel(rows_, this);
  // The view takes the model by reference, so the model must exist first. The window is the
  // model's parent, while tabs_ is the view's.
  list_ = place(new ResultListView(*model_, desktop_, tabs_), "超级列表框1", 4, 23, 595, 359);
  // rowMenu_ does not exist yet; buildMenus() creates it before the constructor ends, and so
  // before the user can ask for it.
  connect(list_, &ResultListView::rowMenuRequested, this, &MainWindow::showRowMenu);
  logBox_ = place(new QPlainTextEdit(tabs_), "编辑框11", 4, 383, 244, 184);
  logBox_->setLineWrapMode(QPlainTextEdit::NoWrap);
  logBox_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  logBox_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  logBox_->setTabChangesFocus(true);
  setBackgroundColour(logBox_, kGreen);
  // This is only a first place: the constructor moves the bar into the status bar and then calls
  // placeProgressBar().
  progress_ = place(new QProgressBar(tabs_), "进度条1", 171, 501, 160, 16);
  progress_->setRange(0, 100);
  progress_->setValue(0);
  progress_->setTextVisible(false);

  QStatusBar* status = statusBar();
  status->setObjectName(QStringLiteral("状态条1"));
  status->setFixedHeight(20);
  status->setSizeGripEnabled(false);
  // It takes no input; disabling it would grey its text and the progress bar.
  status->setAttribute(Qt::WA_TransparentForMouseEvents);
  status->installEventFilter(this);
  // The text is placed by hand over the whole bar (placeStatusText): the bar's
  // own layout keeps 5 of its 20 pixels free above and below its items,
  // which cut the bottom of a line of text.
  statusLabel_ = new QLabel(QStringLiteral("Zorvek网络开发"), status);
  statusLabel_->setObjectName(QStringLiteral("状态文本"));
  statusLabel_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

  link1_ = place(new LinkLabel(QStringLiteral("Zorvek新软件 "), background), "超级链接框1", 623, 4, 66, 12);
  link2_ = place(new LinkLabel(QStringLiteral("手机短信群发"), background), "超级链接框2", 712, 4, 87, 12);
  fitCaption(link1_, link1_->text().trimmed());  // its trailing blank may go
  fitCaption(link2_, link2_->text());
  // The address is read from settings_ at the click; if no browser takes it, openInBrowser() shows
  // the error.
  connect(link1_, &LinkLabel::clicked, this,
          [this] { desktop_.openInBrowser(QUrl(QString::fromStdString(settings_.maker.site))); });
  connect(link2_, &LinkLabel::clicked, this,
          [this] { desktop_.openInBrowser(QUrl(QString::fromStdString(settings_.maker.smsPage))); });

  hiddenList_ = place(new QListWidget(background), "列表框1", 16, 560, 24, 48);
  hiddenList_->hide();
}

void MainWindow::buildMenus() {
  QMenu* startMenu = menuBar()->addMenu(QStringLiteral("开始菜单"));
  startMenu->setObjectName(QStringLiteral("开始菜单"));
  startMenu->addAction(QStringLiteral("开始"), this, &MainWindow::startRun);
  followEnabledState(startMenu->addAction(QStringLiteral("停止"), this, &MainWindow::stopRun), stopButton_);
  startMenu->addSeparator();
  // Navigation mode, full: which links of a list page are followed besides absolute http ones.
  followHttpsItem_ = addLinkRuleItem(startMenu, QStringLiteral("跟踪https链接"), QStringLiteral("navigation/followHttps"),
                                     settings_.links.followHttps, &ControlValues::followHttps);
  followRelativeItem_ =
      addLinkRuleItem(startMenu, QStringLiteral("跟踪相对链接"), QStringLiteral("navigation/followRelative"),
                      settings_.links.followRelative, &ControlValues::followRelative);
  startMenu->addSeparator();
  // Not tied to a button here: the constructor hands this action to WidgetUpdates together with
  // the start and stop buttons.
  clearAction_ = startMenu->addAction(QStringLiteral("清空结果列表"), this, &MainWindow::clearResultList);
  restoreAction_ = startMenu->addAction(QStringLiteral("恢复上次结果"), this, &MainWindow::restoreLastSession);
  // Restoring the last results and opening a session are offered only while startButton_ is
  // enabled.
  followEnabledState(restoreAction_, startButton_);
  followEnabledState(startMenu->addAction(QStringLiteral("打开会话…"), this, &MainWindow::openSessions), startButton_);
  startMenu->addSeparator();
  startMenu->addAction(QStringLiteral("退出"), this, &MainWindow::exitProgram);
  QMenu* helpMenu = menuBar()->addMenu(QStringLiteral("搜索帮助"));
  helpMenu->setObjectName(QStringLiteral("搜索帮助"));
  helpMenu->addAction(QStringLiteral("关于"), this, &MainWindow::showAbout);
  helpMenu->addAction(QStringLiteral("帮助"), this, &MainWindow::showHelp);

  // Filled once and reused for each request from the list; its items act on list_ directly,
  // without a slot of the window.
  rowMenu_ = new QMenu(this);
  rowMenu_->setObjectName(QStringLiteral("右键菜单"));
  rowMenu_->addAction(QStringLiteral("复制手机号码"), list_, &ResultListView::copySelectedNumbers);
  rowMenu_->addAction(QStringLiteral("打开来源网址"), list_, &ResultListView::openSourceUrl);
  rowMenu_->addAction(QStringLiteral("删除所选号码"), list_, &ResultListView::deleteSelectedRows);
}

// Adds a tick item bound to one bool of ControlValues. The member pointer says which one, so the
// same code serves both link rules; a change goes to snapshot_ and, under key, to the preferences.
QAction* MainWindow::addLinkRuleItem(QMenu* menu, const QString& caption, const QString& key, bool fallback,
                                     bool ControlValues::*field) {
  QAction* item = menu->addAction(caption);
  item->setObjectName(caption);
  item->setCheckable(true);
  // The user's last choice wins over the installation's default.
  item->setChecked(preferences_.flag(key, fallback));
  // Set by hand because toggled() is not connected yet. Connecting only afterwards keeps the
  // installation's default from being stored as the user's choice.
  snapshot_.set(field, item->isChecked());
  connect(item, &QAction::toggled, this, [this, key, field](bool on) {
    snapshot_.set(field, on);
    preferences_.setFlag(key, on);
  });
  return item;
}

// popup() returns at once, unlike exec(). A request at (200, 100) opens the menu at (203, 103).
void MainWindow::showRowMenu(const QPoint& globalPosition) { rowMenu_->popup(globalPosition + QPoint(3, 3)); }

QString MainWindow::statusText() const { return statusLabel_->text(); }

}  // namespace zorvek
