// A child process (a program the tests run as a user would) with both output
// streams captured, its exit status, and signals sent to it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace zorvek::test {

struct Finished {
  int exitCode = -1;  // -1: killed after the time-out
  std::string out, err;
};

class Child {
 public:
  // `stdoutFile`: the child's stdout goes to this file (such as /dev/full) instead of a pipe;
  // kNoStdout: the child starts with its stdout closed, as after `>&-`.
  static constexpr const char* kNoStdout = ">&-";
  explicit Child(const std::vector<std::string>& args, const std::string& stdoutFile = {}) {
    int outPipe[2], errPipe[2];
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0) return;
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      if (stdoutFile == kNoStdout) {
        close(1);
      } else {
        const int outFile = stdoutFile.empty() ? -1 : open(stdoutFile.c_str(), O_WRONLY);
        dup2(outFile >= 0 ? outFile : outPipe[1], 1);
      }
      dup2(errPipe[1], 2);
      close(outPipe[0]);
      close(errPipe[0]);
      close(outPipe[1]);
      close(errPipe[1]);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(outPipe[1]);
    close(errPipe[1]);
    outFd_ = outPipe[0];
    if (!stdoutFile.empty()) closeStdout();
    errFd_ = errPipe[0];
  }

  ~Child() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (outFd_ >= 0) close(outFd_);
    if (errFd_ >= 0) close(errFd_);
  }

  // Reads until stderr holds `text` or the time is up.
  bool waitForStderr(const std::string& text, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (result_.err.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() >= deadline || !pump(deadline)) {
        return result_.err.find(text) != std::string::npos;
      }
    }
    return true;
  }

  // Reads until stdout holds `text` or the time is up.
  bool waitForStdout(const std::string& text, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (result_.out.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() >= deadline || !pump(deadline)) {
        return result_.out.find(text) != std::string::npos;
      }
    }
    return true;
  }

  // The reader of stdout goes away, as `head` does once it has its lines.
  void closeStdout() {
    if (outFd_ >= 0) close(outFd_);
    outFd_ = -1;
  }

  const std::string& outSoFar() const { return result_.out; }

  void signal(int number) { kill(pid_, number); }

  Finished finish(std::chrono::milliseconds timeout = std::chrono::seconds(120)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (pump(deadline)) {
    }
    if (outFd_ >= 0 || errFd_ >= 0) kill(pid_, SIGKILL);  // time is up
    int status = 0;
    waitpid(pid_, &status, 0);
    reaped_ = true;
    result_.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result_;
  }

 private:
  // One round of reading; false once both streams are closed or the time is up.
  bool pump(std::chrono::steady_clock::time_point deadline) {
    if (outFd_ < 0 && errFd_ < 0) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
    if (poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 200))) < 0) return false;
    readFrom(fds[0], outFd_, result_.out);
    readFrom(fds[1], errFd_, result_.err);
    return true;
  }

  static void readFrom(const pollfd& fd, int& owned, std::string& into) {
    if (owned < 0 || !(fd.revents & (POLLIN | POLLHUP | POLLERR))) return;
    char buffer[65536];
    const ssize_t n = read(owned, buffer, sizeof buffer);
    if (n > 0) {
      into.append(buffer, static_cast<std::size_t>(n));
    } else {
      close(owned);
      owned = -1;
    }
  }

  pid_t pid_ = -1;
  int outFd_ = -1, errFd_ = -1;
  bool reaped_ = false;
  Finished result_;
};

}  // namespace zorvek::test
