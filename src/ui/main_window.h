// The main window: the inputs of both modes, Start and Stop, the export group,
// the result list and log, the status bar with its progress bar, the links and
// the menus. It is the core's front end for runs and for the export.
#pragma once

#include <QMainWindow>
#include <functional>
#include <memory>
#include <optional>

#include "crawl/app_settings.h"
#include "crawl/front_end.h"
#include "export/export_command.h"
#include "harvest/result_list.h"
#include "harvest/window_updates.h"
#include "session/session_store.h"
#include "ui/control_snapshot.h"
#include "ui/user_preferences.h"

class QCheckBox;
class QAction;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QAction;
class QListWidget;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTabWidget;

namespace zorvek {

class Desktop;
class LinkLabel;
class ListSession;
class QueuedWindowUpdates;
class ResultListModel;
class ResultListView;
class RunController;
class SessionRecorder;
class SessionStore;
class SpinEdit;
class WidgetUpdates;

class MainWindow : public QMainWindow, public FrontEnd, public ExportFrontEnd {
  Q_OBJECT
 public:
  // `keywordFile` is where the keyword list lives between runs (normally beside the
  // program); `userSettingsFile` keeps the user's menu choices (UserPreferences).
  MainWindow(ResultList& rows, const AppSettings& settings, Desktop& desktop, QString keywordFile,
             const QString& userSettingsFile, QWidget* parent = nullptr);
  ~MainWindow() override;

  // The run controller is made after the window, since it needs the window's interfaces.
  void setRunController(RunController* controller) { controller_ = controller; }
  // True after "退出": the program ends without writing the keyword file or the cookies.
  bool exitedWithoutSaving() const { return exitedWithoutSaving_; }
  WindowUpdates& windowUpdates();
  // Where runs are recorded; "恢复上次结果" reads it back. Optional. When the
  // list of the last time holds rows never exported, the status bar says so.
  void setSessionStore(SessionStore* store, SessionRecorder* recorder);

  // Sizes the window to its outer size of 817 x 656, centres it and shows it.
  void showCentred();
  void centreOnScreen();
  // The window's outer size (frame included where the platform reports one).
  QSize outerSize() const;

  void applyKeywordMode();
  void applyNavigationMode();
  void restoreKeywords();
  void storeKeywords();

  // Menu commands.
  void startRun();
  void stopRun();
  void exitProgram();
  void showAbout();
  void showHelp();
  // "清空结果列表": asks, then empties the list; only while no run is active.
  void clearResultList();
  void restoreLastSession();
  // "打开会话…": the store's sessions, to load or delete one.
  void openSessions();
  // Loads the session's rows after the rows the list holds, skipping numbers it has.
  void loadSession(const SessionInfo& session);

  // What ends the process: "退出" (default: at once, nothing written) and the
  // close of the window after the keyword file is written (default: leave the event loop).
  void setExitAction(std::function<void()> action) { exitAction_ = std::move(action); }
  void setCloseAction(std::function<void()> action) { closeAction_ = std::move(action); }

  ResultListView& resultView() { return *list_; }
  QString statusText() const;

  // FrontEnd (getters answer from the snapshot, on any thread).
  bool keywordMode() override;
  std::string keywordText() override;
  std::string pagesText() override;
  int engineIndex() override;
  std::string listTemplateText() override;
  std::string startPageText() override;
  std::string endPageText() override;
  std::string stepText() override;
  bool listPagesOnly() override;
  std::string linkFilterText() override;
  std::string pauseIntervalText() override;
  std::string pauseSecondsText() override;
  bool followHttps() override;
  bool followRelative() override;
  void processEvents() override;
  void showMessage(const std::string& text, const std::string& title, int style) override;
  void focus(FocusTarget target) override;

  // ExportFrontEnd
  bool runActive() override;
  RegionKind regionKind() override;
  std::string regionText() override;
  std::string lineTemplate() override;
  void focusRegionBoxSelectAll() override;
  void focusTemplateBox() override;
  std::optional<std::string> askSavePath() override;
  void statusText(const std::string& ansi) override;
  void showWriteFailure(const std::string& text, const std::string& title) override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void buildModeA(QWidget* background);
  void buildModeB(QWidget* background);
  void buildCommandsAndExport(QWidget* background);
  void buildResults(QWidget* background);
  void buildMenus();
  QAction* addLinkRuleItem(QMenu* menu, const QString& caption, const QString& key, bool fallback,
                           bool ControlValues::*field);
  void watchControls();
  void placeProgressBar();
  void placeStatusText();
  void fitOuterSizeOnce();
  void applyLayout();
  void regionKindChosen(int index);
  void appendToken(const QString& token);
  void exportClicked();
  void showRowMenu(const QPoint& globalPosition);
  bool backgroundMouseEvent(QEvent* event);

  ResultList& rows_;
  AppSettings settings_;
  Desktop& desktop_;
  QString keywordFile_;
  UserPreferences preferences_;
  RunController* controller_ = nullptr;
  SessionStore* sessionStore_ = nullptr;
  SessionRecorder* recorder_ = nullptr;
  std::unique_ptr<ListSession> listSession_;
  ControlSnapshot snapshot_;
  QString lastSavePath_;
  void stopRunForExit();

  bool exitedWithoutSaving_ = false;
  std::function<void()> exitAction_;
  std::function<void()> closeAction_;
  std::optional<QPoint> dragOffset_;
  bool outerSizeFixed_ = false;

  QWidget* background_ = nullptr;
  // Mode A
  QRadioButton* radioA_ = nullptr;        // 单选框1
  QGroupBox* groupA_ = nullptr;           // 分组框2
  QLabel* label1_ = nullptr;
  QLabel* label2_ = nullptr;
  QPlainTextEdit* keywordBox_ = nullptr;  // 编辑框1
  QComboBox* engineBox_ = nullptr;        // 组合框1
  SpinEdit* pagesBox_ = nullptr;          // 编辑框2
  // Mode B
  QRadioButton* radioB_ = nullptr;        // 单选框2
  QGroupBox* groupB_ = nullptr;           // 分组框3
  QList<QLabel*> labelsB_;                // 标签3..7, 9..12
  QLineEdit* templateBox_ = nullptr;      // 编辑框3
  SpinEdit* startPageBox_ = nullptr;      // 编辑框4
  SpinEdit* endPageBox_ = nullptr;        // 编辑框5
  SpinEdit* stepBox_ = nullptr;           // 编辑框6
  QCheckBox* listPagesOnlyBox_ = nullptr; // 选择框1
  QLineEdit* linkFilterBox_ = nullptr;    // 编辑框7
  SpinEdit* pauseIntervalBox_ = nullptr;  // 编辑框9
  SpinEdit* pauseSecondsBox_ = nullptr;   // 编辑框10
  QList<QLineEdit*> editsB_;              // 编辑框3..7, 9, 10
  // Commands and export
  QPushButton* startButton_ = nullptr;    // 开始按钮
  QPushButton* stopButton_ = nullptr;     // 按钮5停止
  QComboBox* regionKindBox_ = nullptr;    // 组合框2
  QLineEdit* regionBox_ = nullptr;        // 编辑框12
  QLineEdit* lineTemplateBox_ = nullptr;  // 编辑框8
  // Results and status
  QTabWidget* tabs_ = nullptr;            // 选择夹1
  ResultListModel* model_ = nullptr;
  ResultListView* list_ = nullptr;        // 超级列表框1
  QPlainTextEdit* logBox_ = nullptr;      // 编辑框11
  QProgressBar* progress_ = nullptr;      // 进度条1
  QLabel* statusLabel_ = nullptr;         // the one part of 状态条1
  LinkLabel* link1_ = nullptr;            // 超级链接框1
  LinkLabel* link2_ = nullptr;            // 超级链接框2
  QListWidget* hiddenList_ = nullptr;     // 列表框1
  QMenu* rowMenu_ = nullptr;              // 右键菜单
  QAction* followHttpsItem_ = nullptr;    // 开始菜单: 跟踪https链接
  QAction* followRelativeItem_ = nullptr; // 开始菜单: 跟踪相对链接
  QAction* clearAction_ = nullptr;        // 清空结果列表, enabled while idle
  QAction* restoreAction_ = nullptr;      // 恢复上次结果

  std::unique_ptr<WidgetUpdates> widgetUpdates_;
  std::unique_ptr<QueuedWindowUpdates> queuedUpdates_;
};

}  // namespace zorvek
