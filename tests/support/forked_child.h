// A child process for a test that must change what the whole process has
// (its descriptor limit, its mounts), forked while the test still has one
// thread. A fork taken while other threads run copies whatever lock one of
// them holds at that moment (the allocator's among them), and the child then
// waits on it for ever. So: fork first, then start the servers the child is to
// talk to, and send it their addresses.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>

namespace zorvek::test {

inline int threadsOfThisProcess() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  return -1;
}

class ForkedChild {
 public:
  // `body` runs in the child with the text given to send() and returns its
  // report. The child closes every descriptor it inherited but its own pipes.
  explicit ForkedChild(const std::function<std::string(const std::string& given)>& body) {
    const int threads = threadsOfThisProcess();
    if (threads != 1) {
      failure_ = "not forked: the test already runs " + std::to_string(threads) + " threads";
      return;
    }
    int toChild[2], fromChild[2];
    if (pipe(toChild) != 0 || pipe(fromChild) != 0) {
      failure_ = "pipe failed";
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      for (int fd = 3; fd < 4096; ++fd)
        if (fd != toChild[0] && fd != fromChild[1]) close(fd);
      std::string given;
      char buffer[256];
      for (ssize_t n; (n = read(toChild[0], buffer, sizeof buffer)) > 0;) given.append(buffer, static_cast<std::size_t>(n));
      close(toChild[0]);
      const std::string report = body(given);
      for (std::size_t at = 0; at < report.size();) {
        const ssize_t n = write(fromChild[1], report.data() + at, report.size() - at);
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
      }
      _exit(0);
    }
    close(toChild[0]);
    close(fromChild[1]);
    toChild_ = toChild[1];
    fromChild_ = fromChild[0];
    if (pid_ < 0) failure_ = "fork failed";
  }

  ForkedChild(const ForkedChild&) = delete;
  ForkedChild& operator=(const ForkedChild&) = delete;

  ~ForkedChild() {
    closeQuietly(toChild_);
    closeQuietly(fromChild_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // Lets the child start, with `text` as what it is given.
  void send(const std::string& text) {
    for (std::size_t at = 0; toChild_ >= 0 && at < text.size();) {
      const ssize_t n = write(toChild_, text.data() + at, text.size() - at);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    closeQuietly(toChild_);
  }

  // The child's report; a child still at work after `patience` is killed and
  // the answer says so, so that a hang is a failure with a reason and never
  // the whole test's time-out.
  std::string report(std::chrono::seconds patience) {
    if (!failure_.empty()) return failure_;
    send({});
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
        return "the child gave no report within " + std::to_string(patience.count()) + " s; so far: " + out;
      }
      pollfd ready{fromChild_, POLLIN, 0};
      if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[256];
      const ssize_t n = read(fromChild_, buffer, sizeof buffer);
      if (n <= 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      out += " (the child ended with status " + std::to_string(status) + ")";
    return out;
  }

 private:
  static void closeQuietly(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
  }

  pid_t pid_ = -1;
  int toChild_ = -1;
  int fromChild_ = -1;
  std::string failure_;
};

}  // namespace zorvek::test
