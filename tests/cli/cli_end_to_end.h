// The fixture of the zorvek-cli end-to-end tests: a child process against
// loopback sites, with a settings file that points the engine at them and a
// small segment database.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/loopback_server.h"
#include "support/run_folder.h"
#include "support/test_files.h"
#include "text/conversions.h"
#include "text/texts.h"

namespace zorvek::cli_test {

namespace fs = std::filesystem;
using test::Child;
using test::Finished;
using test::LoopbackServer;
using test::Reply;
using test::Request;
using test::readFile;
using test::writeFile;
using test::writeSqliteFile;

// ---------------------------------------------------------------------------
// Texts (UTF-8 as the terminal shows them; code page 936 as the export writes them).

inline const std::string kGuangdong936 = "\xB9\xE3\xB6\xAB", kGuangzhou936 = "\xB9\xE3\xD6\xDD";
inline const std::string kMobile936 = "\xD2\xC6\xB6\xAF";

// A text of the catalogue as the terminal shows it.
inline std::string shown(const std::string& ansi) { return ansiToUtf8(ansi); }

inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

// The five columns after the sequence, for runs whose row order depends on thread timing.
inline std::multiset<std::string> rowsWithoutSequence(const std::string& out) {
  std::multiset<std::string> rows;
  for (const std::string& line : lines(out)) rows.insert(line.substr(line.find('\t') + 1));
  return rows;
}

// Numbers of the fixture database: two usable segments, one of type 未知, one missing.
inline const char* const kCantonNumber = "13800138000";    // 移动 广东 广州
inline const char* const kHangzhouNumber = "13900139001";  // 联通 浙江 杭州
inline const char* const kUnknownNumber = "13700137000";   // 未知: dropped
inline const char* const kMissingNumber = "13500135000";   // no segment: dropped
inline const char* const kBeijing17Number = "17000131234";  // 电信 北京 北京, found only when 17 is asked for

inline Reply ok(std::string body) {
  Reply reply;
  reply.body = std::move(body);
  return reply;
}

// A result page of the first engine with one entry per link, in its markup.
inline std::string firstEngineResultPage(const std::vector<std::string>& links) {
  std::string page = "<html><head><title>results</title></head><body>";
  for (const std::string& link : links) {
    page += "<table cellpadding=\"0\"><tr><td><a onclick=\"return c({'F':'7'})\" href=\"" + link +
            "\" target=\"_blank\">entry</a></td></tr></table>";
  }
  return page + "</body></html>";
}

class CliEndToEnd : public testing::Test {
 protected:
  void SetUp() override {
    makeDatabase(dir_ / "segments.px");
    settings_ = dir_ / "zorvek.ini";
    // Every engine's host is the one loopback engine; the request path tells them apart.
    std::string ini = "[engines]\n";
    for (int i = 0; i < 7; ++i) ini += "host" + std::to_string(i) + "=" + engine_.hostPort() + "\n";
    ini += "[database]\nfile=" + (dir_ / "segments.px").string() + "\n";
    ini += "[network]\ncookieFile=" + (dir_ / "cookies.txt").string() + "\n";
    ini += "[session]\nfile=" + (dir_ / "sessions.sqlite").string() + "\n";
    writeFile(settings_, ini);
  }

  static void makeDatabase(const fs::path& file) {
    test::writeSegmentFile(file, test::kCantonSegmentRow +
                                     "insert into list values(1390013, '联通', '浙江', '杭州');"
                                     "insert into list values(1370013, '未知', '', '');"
                                     "insert into list values(1700013, '电信', '北京', '北京');");
  }

  std::vector<std::string> command(std::vector<std::string> args) const {
    return test::cliCommand(settings_, std::move(args));
  }

  Finished runCli(std::vector<std::string> args) { return Child(command(std::move(args))).finish(); }

  void appendSettings(const std::string& text) { writeFile(settings_, readFile(settings_) + text); }

  static std::string resultPage(const std::vector<std::string>& links) { return firstEngineResultPage(links); }

  test::RunFolder folder_{"cli_"};
  const fs::path dir_ = folder_.path();
  fs::path settings_;
  LoopbackServer engine_;  // the first engine's host
  LoopbackServer site_;    // the pages the results link to
};

}  // namespace zorvek::cli_test
