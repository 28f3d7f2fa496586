// The window program: the core objects live until the process ends, and the
// process ends with an explicit exit so no static destructor runs under a late
// worker thread.
#include <QApplication>
#include <QMessageBox>
#include <cstdio>
#include <cstdlib>

#include "crawl/app_settings.h"
#include "crawl/run_controller.h"
#include "harvest/result_list.h"
#include "harvest/segment_database.h"
#include "textweb/app_paths.h"
#include "textweb/page_fetcher.h"
#include "ui/desktop.h"
#include "ui/main_window.h"

int main(int argc, char** argv) {
  using namespace zorvek;
  initNetworkOnce();  // before any other thread, Qt's included
  auto* app = new QApplication(argc, argv);

  const std::string settingsFile = pathBesideProgram(kSettingsFileName);
  const auto* settings = new AppSettings(loadAppSettings(settingsFile));
  if (!settings->refusals.empty()) {
    // A value that would silently change what a run collects: the window does not start.
    QString text = QString::fromUtf8("设置文件中有无法使用的值：\n") + QString::fromStdString(settingsFile) + "\n";
    for (const std::string& refusal : settings->refusals) text += "\n" + QString::fromStdString(refusal);
    QMessageBox::critical(nullptr, QString::fromUtf8("信息："), text);
    std::fflush(nullptr);
    std::_Exit(2);
  }
  auto* fetcher = new PageFetcher(settings->fetcher);
  auto* rows = new ResultList;
  SegmentDatabase* database = makeSegmentDatabase(settings->database).release();
  auto* desktop = new QtDesktop;
  auto* window = new MainWindow(*rows, *settings, *desktop, QString::fromStdString(pathBesideProgram("zvgjz.txt")));
  auto* controller = new RunController(*fetcher, *database, *rows, window->windowUpdates(), *window);
  controller->setEngineSettings(settings->engines);
  controller->harvestContext().prefixes = settings->numberPrefixes;
  window->setRunController(controller);
  window->showCentred();

  app->exec();
  // The window was closed (close box or Esc): the keyword file is written by now.
  fetcher->saveCookies();
  std::fflush(nullptr);
  std::_Exit(0);
}
