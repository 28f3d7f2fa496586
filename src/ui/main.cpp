// The window program. Each core object outlives the ones made after it: when
// the window is closed the run controller goes first (its transfers are
// cancelled and its workers waited for), the fetcher last (the transfer
// engine stops and joins its threads), and the program ends normally.
#include <QApplication>
#include <memory>

#include "crawl/app_settings.h"
#include "crawl/run_controller.h"
#include "harvest/result_list.h"
#include "harvest/segment_database.h"
#include "textweb/app_paths.h"
#include "textweb/page_fetcher.h"
#include "ui/desktop.h"
#include "ui/main_window.h"
#include "ui/user_preferences.h"
#include "ui/qt_translations.h"

int main(int argc, char** argv) {
  using namespace zorvek;
  initNetworkOnce();  // before any other thread, Qt's included
  QApplication app(argc, argv);
  installQtChineseTranslations(app);  // without them Qt's dialogs speak English

  const AppSettings settings = loadDefaultAppSettings();
  PageFetcher fetcher(settings.fetcher);
  ResultList rows;
  std::unique_ptr<SegmentDatabase> database = makeSegmentDatabase(settings.database);
  QtDesktop desktop;
  MainWindow window(rows, settings, desktop, QString::fromStdString(pathBesideProgram("zvgjz.txt")),
                    UserPreferences::defaultFile());
  auto controller = std::make_unique<RunController>(fetcher, *database, rows, window.windowUpdates(), window);
  controller->setEngineSettings(settings.engines);
  window.setRunController(controller.get());
  window.showCentred();

  const int code = app.exec();
  // The window was closed (close box or Esc; the keyword file is written by
  // now) or "退出" was chosen (nothing is written).
  controller.reset();
  if (!window.exitedWithoutSaving()) fetcher.saveCookies();
  return code;
}
