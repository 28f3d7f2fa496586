// Shared pieces of the harvest benchmarks: nginx on loopback serving a folder
// of generated pages, a window-update sink that signals the completion text,
// a front end with fixed controls, and the segment database to use.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "crawl/front_end.h"
#include "harvest/segment_database.h"
#include "harvest/window_updates.h"
#include "text/app_paths.h"

extern char** environ;

namespace zorvek::bench {

namespace fs = std::filesystem;

// 查找页面完毕 — the start of the completion text.
inline const std::string kCompletionPrefix = "\xB2\xE9\xD5\xD2\xD2\xB3\xC3\xE6\xCD\xEA\xB1\xCF";

inline int freeLoopbackPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  int port = ntohs(address.sin_port);
  close(fd);
  return port;
}

inline bool accepts(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

// Runs a program with stdout and stderr sent to /dev/null; gives its exit status or -1.
inline int runQuietly(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// nginx serving `root` on 127.0.0.1, one worker process, every connection
// closed after its reply (keep-alive off), no access log.
class NginxServer {
 public:
  // `rateLimit` (nginx's limit_rate, e.g. "1k") slows every reply, keeping many transfers open at once.
  explicit NginxServer(const fs::path& root, const std::string& rateLimit = {})
      : dir_(root / ".nginx"), port_(freeLoopbackPort()) {
    fs::create_directories(dir_ / "temp");
    std::ofstream config(dir_ / "nginx.conf");
    config << "daemon off;\nmaster_process on;\nworker_processes 1;\n"
           << "pid " << (dir_ / "nginx.pid").string() << ";\n"
           << "error_log " << (dir_ / "error.log").string() << " warn;\n"
           << "worker_rlimit_nofile 16384;\n"
           << "events { worker_connections 8192; }\n"
           << "http {\n  access_log off;\n  keepalive_timeout 0;\n  default_type text/html;\n";
    if (!rateLimit.empty()) config << "  sendfile off;\n  limit_rate " << rateLimit << ";\n";
    for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
      config << "  " << temp << "_temp_path " << (dir_ / "temp" / temp).string() << ";\n";
    config << "  server {\n    listen 127.0.0.1:" << port_ << " backlog=4096;\n"
           << "    root " << root.string() << ";\n  }\n}\n";
    config.close();

    std::vector<std::string> arguments = {"/usr/sbin/nginx", "-p", dir_.string(), "-c",
                                          (dir_ / "nginx.conf").string(), "-e",
                                          (dir_ / "error.log").string()};
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = 0;
    for (int i = 0; i < 500 && pid_ != 0 && !accepts(port_); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ok_ = pid_ != 0 && accepts(port_);
  }
  ~NginxServer() {
    if (pid_ == 0) return;
    kill(pid_, SIGTERM);  // only the master we started; it stops its worker
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  bool ok() const { return ok_; }
  int port() const { return port_; }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  fs::path dir_;
  int port_;
  pid_t pid_ = 0;
  bool ok_ = false;
};

// Counts the window updates of a run and signals its completion text.
class BenchUpdates : public NullWindowUpdates {
 public:
  explicit BenchUpdates(bool keepLogLines = false) : keepLogLines_(keepLogLines) {}

  void statusText(const std::string& ansi) override {
    if (ansi.compare(0, kCompletionPrefix.size(), kCompletionPrefix) != 0) return;
    std::lock_guard<std::mutex> guard(mutex_);
    ++completions_;
    completed_.notify_all();
  }
  void logLine(const std::string& ansi) override {
    std::lock_guard<std::mutex> guard(mutex_);
    ++logLines_;
    if (keepLogLines_) lines_.push_back(ansi);
  }
  void rowAppended(int, bool) override { rowsAppended_.fetch_add(1, std::memory_order_relaxed); }

  bool waitForCompletion(std::chrono::seconds timeout) {
    std::unique_lock<std::mutex> guard(mutex_);
    return completed_.wait_for(guard, timeout, [&] { return completions_ > 0; });
  }
  int completions() {
    std::lock_guard<std::mutex> guard(mutex_);
    return completions_;
  }
  int logLines() {
    std::lock_guard<std::mutex> guard(mutex_);
    return logLines_;
  }
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> guard(mutex_);
    return lines_;
  }
  int rowsAppended() const { return rowsAppended_.load(); }

 private:
  bool keepLogLines_;
  std::mutex mutex_;
  std::condition_variable completed_;
  int completions_ = 0;
  int logLines_ = 0;
  std::vector<std::string> lines_;
  std::atomic<int> rowsAppended_{0};
};

// Fixed controls; the benchmarks dispatch their own workers.
class BenchFrontEnd : public FrontEnd {
 public:
  bool keywordMode() override { return true; }
  std::string keywordText() override { return "bench"; }
  std::string pagesText() override { return "1"; }
  int engineIndex() override { return 0; }
  std::string listTemplateText() override { return {}; }
  std::string startPageText() override { return "1"; }
  std::string endPageText() override { return "1"; }
  std::string stepText() override { return "1"; }
  bool listPagesOnly() override { return false; }
  std::string linkFilterText() override { return {}; }
  std::string pauseIntervalText() override { return "0"; }
  std::string pauseSecondsText() override { return "0"; }
  bool followHttps() override { return false; }
  bool followRelative() override { return false; }
  void processEvents() override {}
  void showMessage(const std::string&, const std::string&, int) override {}
  void focus(FocusTarget) override {}
};

// Used only when no generated pavix.px is found: every segment is a mobile one.
class EverySegmentKnown : public SegmentDatabase {
 public:
  void open() override { open_ = true; }
  void close() override { open_ = false; }
  bool isOpen() const override { return open_; }
  SegmentInfo lookup(std::string_view) override {
    if (!open_) return {};
    return {"\xD6\xD0\xB9\xFA\xD2\xC6\xB6\xAF", "\xB9\xE3\xB6\xAB", "\xB9\xE3\xD6\xDD"};  // 中国移动 广东 广州
  }

 private:
  bool open_ = false;
};

// The generated store beside the programs (build/bin/pavix.px, or $ZORVEK_PAVIX),
// else the in-memory stand-in. `description` says which.
inline std::unique_ptr<SegmentDatabase> benchDatabase(std::string& description) {
  fs::path file;
  if (const char* chosen = std::getenv("ZORVEK_PAVIX")) file = chosen;
  else file = fs::path(programDir()) / ".." / "bin" / "pavix.px";
  if (fs::exists(file)) {
    description = "SQLite " + fs::weakly_canonical(file).string();
    DatabaseSettings settings;
    settings.file = file.string();
    return makeSqliteSegmentDatabase(settings);
  }
  description = "in-memory stand-in (no pavix.px found)";
  return std::make_unique<EverySegmentKnown>();
}

// Filler text of a page: code page 936 words, markup and digit runs that are
// not mobile numbers (landlines, dates, prices, codes).
inline void appendFiller(std::string& page, std::mt19937& random, std::size_t bytes) {
  static const char* const pieces[] = {
      "<div class=\"item\">", "</div>\n", "<p>", "</p>", "\xC1\xAA\xCF\xB5\xB5\xE7\xBB\xB0\xA3\xBA",
      "\xB9\xAB\xCB\xBE\xB5\xD8\xD6\xB7", "0755-83451234", "2009-06-18", "\xA3\xA4" "128.00",
      "\xB2\xFA\xC6\xB7\xBD\xE9\xC9\xDC", "<a href=\"/show.php?id=1234567\">", "</a>", "12306",
      "1760012345", "\xD6\xD0\xB9\xFA", "Tel: 020-87654321 ", "QQ:123456789 "};
  std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
  std::size_t target = page.size() + bytes;
  while (page.size() < target) page += pieces[pick(random)];
}

// The number text of `value` with a carrier prefix, eleven digits.
inline std::string mobileNumber(const char* prefix3, unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "%s%08u", prefix3, value % 100000000u);
  return text;
}

}  // namespace zorvek::bench
