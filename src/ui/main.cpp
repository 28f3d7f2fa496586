// The window program: the core objects live until the process ends, and the
// process ends with an explicit exit so no static destructor runs under a late
// worker thread.
#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "crawl/app_settings.h"
#include "crawl/run_controller.h"
#include "harvest/result_list.h"
#include "harvest/segment_database.h"
#include "session/session_recorder.h"
#include "session/session_restore.h"
#include "textweb/app_paths.h"
#include "textweb/page_fetcher.h"
#include "ui/desktop.h"
#include "ui/main_window.h"

int main(int argc, char** argv) {
  using namespace zorvek;
  initNetworkOnce();  // before any other thread, Qt's included
  auto* app = new QApplication(argc, argv);

  const auto* settings = new AppSettings(loadDefaultAppSettings());
  auto* fetcher = new PageFetcher(settings->fetcher);
  auto* rows = new ResultList;
  SegmentDatabase* database = makeSegmentDatabase(settings->database).release();
  auto* desktop = new QtDesktop;
  auto* window = new MainWindow(*rows, *settings, *desktop, QString::fromStdString(pathBesideProgram("zvgjz.txt")));
  auto* controller = new RunController(*fetcher, *database, *rows, window->windowUpdates(), *window);
  controller->setEngineSettings(settings->engines);
  window->setRunController(controller);
  // Every run is recorded as a session of its own; a store that cannot be opened records nothing.
  std::string storeError;
  SessionStore* store = openSessionStore(settings->session, &storeError).release();
  if (!store && !storeError.empty()) std::fprintf(stderr, "zorvek: session store: %s\n", storeError.c_str());
  if (store) {
    auto* recorder = new SessionRecorder(*store);
    recorder->attach(*controller, *rows);
    window->setSessionStore(store, recorder);
    // "退出" ends at once, but not before the rows of the last moments are written.
    window->setExitAction([store] {
      store->flush();
      std::_Exit(0);
    });
  }
  window->showCentred();

  app->exec();
  // The window was closed (close box or Esc): the keyword file is written by now.
  fetcher->saveCookies();
  if (store) store->flush();
  std::fflush(nullptr);
  std::_Exit(0);
}
