// A main window with its run controller, on a fake desktop, with the keyword
// file in the tests' scratch folder and the process-ending actions recorded.
//
// Detached workers may outlive a test, so a rig is never destroyed: it lives
// until the process ends, as the program's core objects do.
#pragma once

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <sqlite3.h>
#include <memory>
#include <string>

#include "crawl/app_settings.h"
#include "crawl/run_controller.h"
#include "harvest/result_list.h"
#include "harvest/segment_database.h"
#include "fake_desktop.h"
#include "text/conversions.h"
#include "net/page_fetcher.h"
#include "text/texts.h"
#include "ui/main_window.h"
#include "ui/qt_text.h"
#include "ui/result_list_view.h"

namespace zorvek::test {

inline QString scratchPath(const QString& name) {
  return QString::fromUtf8(ZORVEK_TEST_TMP) + QLatin1Char('/') + name;
}

inline QByteArray readBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline void writeBytes(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  file.open(QIODevice::WriteOnly | QIODevice::Truncate);
  file.write(bytes);
}

// Code page 936 bytes of a UTF-8 text.
inline QByteArray gbk(const char* utf8) { return QByteArray::fromStdString(utf8ToAnsi(utf8)); }

// A segment store with table `list` and no segment in it (made once, shared by the tests).
inline void makeEmptySegmentDatabase(const std::string& file) {
  sqlite3* db = nullptr;
  if (sqlite3_open(file.c_str(), &db) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 5000);  // test processes run side by side
    sqlite3_exec(db, "create table if not exists list(num INTEGER PRIMARY KEY, lx, sf, cs)", nullptr, nullptr,
                 nullptr);
  }
  sqlite3_close(db);
}

// A segment database with one usable segment (1380013: 中国移动, 广东, 广州), UTF-8 as the store keeps it.
inline std::string oneSegmentDatabase(const char* name) {
  const std::string file = std::string(ZORVEK_TEST_TMP) + "/" + name;
  std::remove(file.c_str());
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  sqlite3_exec(db,
               "create table list (num integer primary key, lx text, sf text, cs text);"
               "insert into list values (1380013, '中国移动', '广东', '广州');",
               nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return file;
}

struct WindowRig {
  static WindowRig& make(const QString& keywordFile, AppSettings settings = defaultSettings()) {
    initNetworkOnce();
    return *new WindowRig(keywordFile, std::move(settings));
  }

  static AppSettings defaultSettings() {
    AppSettings settings;
    // Start refuses a store it cannot open: the window runs on an empty one.
    settings.database.file = scratchPath(QStringLiteral("empty-database.px")).toStdString();
    makeEmptySegmentDatabase(settings.database.file);
    settings.fetcher.cookieFile.clear();
    return settings;
  }

  template <typename W>
  W* find(const char* name) {
    W* widget = window.findChild<W*>(QString::fromUtf8(name));
    if (!widget) qFatal("no control named %s", name);
    return widget;
  }

  // Appends a row to the store and announces it, as a harvest does.
  void addRow(const char* number, const char* type, const char* province, const char* city, const char* url) {
    rows.append(number, utf8ToAnsi(type), utf8ToAnsi(province), utf8ToAnsi(city), url);
    window.resultView().rowsAppended(1, -1);
  }

  AppSettings settings;
  FakeDesktop desktop;
  ResultList rows;
  PageFetcher fetcher;
  std::unique_ptr<SegmentDatabase> database;
  MainWindow window;
  RunController controller;
  int exits = 0;
  int closes = 0;

 private:
  WindowRig(const QString& keywordFile, AppSettings s)
      : settings(std::move(s)),
        fetcher(settings.fetcher),
        database(makeSegmentDatabase(settings.database)),
        // Each test's own keyword file gives it its own user settings file too.
        window(rows, settings, desktop, keywordFile, keywordFile + QStringLiteral(".user.ini")),
        controller(fetcher, *database, rows, window.windowUpdates(), window) {
    controller.setEngineSettings(settings.engines);
    window.setRunController(&controller);
    window.setExitAction([this] { ++exits; });
    window.setCloseAction([this] { ++closes; });
  }
};

}  // namespace zorvek::test
