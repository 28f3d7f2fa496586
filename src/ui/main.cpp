// The window program. Each core object outlives the ones made after it: when
// the window is closed the run controller goes first (its transfers are
// cancelled and its workers waited for), the fetcher last (the transfer
// engine stops and joins its threads), and the program ends normally.
#include <QApplication>
#include <QMessageBox>
#include <cstdio>
#include <memory>

#include "crawl/app_settings.h"
#include "crawl/run_controller.h"
#include "harvest/result_list.h"
#include "harvest/segment_database.h"
#include "session/session_recorder.h"
#include "session/session_restore.h"
#include "text/app_paths.h"
#include "text/conversions.h"
#include "net/page_fetcher.h"
#include "text/texts.h"
#include "ui/desktop.h"
#include "ui/main_window.h"
#include "ui/qt_text.h"
#include "ui/user_preferences.h"
#include "ui/qt_translations.h"

int main(int argc, char** argv) {
  using namespace zorvek;
  initNetworkOnce();  // before any other thread, Qt's included
  QApplication app(argc, argv);
  installQtChineseTranslations(app);  // without them Qt's dialogs speak English

  const std::string settingsFile = pathBesideProgram(kSettingsFileName);
  const AppSettings settings = loadAppSettings(settingsFile);
  if (!settings.refusals.empty()) {
    // A value that would silently change what a run collects: the window does not start.
    QString text = fromAnsi(texts::settingsUnusable()) + "\n" + QString::fromStdString(settingsFile) + "\n";
    for (const std::string& refusal : settings.refusals) text += "\n" + QString::fromStdString(refusal);
    QMessageBox::critical(nullptr, fromAnsi(texts::messageTitle()), text);
    return 2;
  }
  PageFetcher fetcher(settings.fetcher);
  ResultList rows;
  std::unique_ptr<SegmentDatabase> database = makeSegmentDatabase(settings.database);
  QtDesktop desktop;
  MainWindow window(rows, settings, desktop, QString::fromStdString(pathBesideProgram("zvgjz.txt")),
                    UserPreferences::defaultFile());
  // The list is recorded as one session that its runs add to; a store that cannot be opened records nothing.
  std::string storeError;
  std::unique_ptr<SessionStore> store = openSessionStore(settings.session, &storeError);
  if (!store && !storeError.empty()) std::fprintf(stderr, "zorvek: session store: %s\n", storeError.c_str());
  std::unique_ptr<SessionRecorder> recorder;
  auto controller = std::make_unique<RunController>(fetcher, *database, rows, window.windowUpdates(), window);
  controller->setEngineSettings(settings.engines);
  controller->harvestContext().prefixes = settings.numberPrefixes;
  window.setRunController(controller.get());
  if (store) {
    // A shared server that goes away is said in the log: the run goes on and its rows wait on this machine.
    const std::string server = utf8ToAnsi(sessionStoreLabel(settings.session));
    logServerReach(*store, window.windowUpdates(), texts::sessionServerLost(server, utf8ToAnsi(settings.session.file)),
                   texts::sessionServerBack(server));
    logSessionTrouble(*store, window.windowUpdates(), true);
    forgetOldSessions(*store, settings.session);
    recorder = std::make_unique<SessionRecorder>(*store);
    recorder->attach(*controller, rows);
    window.setSessionStore(store.get(), recorder.get());
  }
  window.showCentred();

  const int code = app.exec();
  // The window was closed (close box or Esc; the keyword file is written by
  // now) or "退出" was chosen (nothing is written). The controller goes first
  // and waits for its workers; then the store commits the last rows.
  controller.reset();
  if (!window.exitedWithoutSaving()) fetcher.saveCookies();
  if (store) store->flush();
  return code;
}
