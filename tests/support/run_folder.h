// What one test's runs of the program stand on: a folder or an SQLite file of
// the test's own below the scratch folder (ctest runs cases at once, each in a
// process of its own), the list pages a loopback site serves, and the command
// line of zorvek-cli.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "support/loopback_server.h"

namespace zorvek::test {

// The running test's name as a file name: the '/' of a parameterised name becomes '_'.
inline std::string currentTestFileName() {
  std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
  std::replace(name.begin(), name.end(), '/', '_');
  return name;
}

// <scratch>/<prefix><test name>.sqlite, with no file, -wal or -shm left of an earlier run.
inline std::filesystem::path freshSqliteFile(const std::string& prefix) {
  const std::filesystem::path file = std::filesystem::path(ZORVEK_TEST_TMP) / (prefix + currentTestFileName() + ".sqlite");
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(file.string() + suffix);
  return file;
}

// The folder <scratch>/<prefix><test name>, empty when made and removed with
// this object. Made in a fixture's constructor or later: the test's name is
// known by then.
class RunFolder {
 public:
  explicit RunFolder(const std::string& prefix)
      : path_(std::filesystem::path(ZORVEK_TEST_TMP) / (prefix + currentTestFileName())) {
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~RunFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  RunFolder(const RunFolder&) = delete;
  RunFolder& operator=(const RunFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// List pages /list_1.html ... /list_<count>.html on `site`, page n holding
// bodyOf(n). With `delay`, each page waits as long as *delay says when its
// request comes, so a test can slow the pages after set-up (while the
// site's threads read it).
inline void serveListPages(LoopbackServer& site, int count, std::function<std::string(int)> bodyOf,
                           const std::atomic<std::chrono::milliseconds>* delay = nullptr) {
  for (int n = 1; n <= count; ++n) {
    site.route("/list_" + std::to_string(n) + ".html", [bodyOf, delay, n](const Request&) {
      Reply reply;
      reply.body = bodyOf(n);
      if (delay) reply.delay = delay->load();
      return reply;
    });
  }
}

// zorvek-cli of this build with the settings file `settings`, then `args`.
inline std::vector<std::string> cliCommand(const std::filesystem::path& settings, std::vector<std::string> args) {
  args.insert(args.begin(), {std::string(ZORVEK_BIN_DIR "/zorvek-cli"), "--settings", settings.string()});
  return args;
}

}  // namespace zorvek::test
