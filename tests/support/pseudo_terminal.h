// A pseudo-terminal for tests of what a program draws on a terminal: the
// program's side as a FILE*, the terminal's side read into a small screen
// model that knows the few controls a line-oriented program uses (CR, LF,
// erase to the end of the line). Anything else it does not know is recorded,
// so a test can insist that nothing else was sent.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace zorvek::test {

// What a terminal shows after the bytes fed to it.
class TerminalScreen {
 public:
  // The screen's lines from the top, each as UTF-8; the last is the one the cursor is on.
  std::vector<std::string> lines() const {
    std::vector<std::string> lines;
    for (const auto& row : rows_) {
      std::string line;
      for (const std::string& cell : row) line += cell;
      lines.push_back(line);
    }
    return lines;
  }
  int cursorColumn() const { return cursor_; }
  // Control sequences the model does not know (none are expected).
  const std::vector<std::string>& unknownControls() const { return unknown_; }

  // One cell per character: enough to see what is overwritten and what is left behind.
  void feed(const std::string& bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
      const auto b = static_cast<unsigned char>(bytes[i]);
      if (b == '\r') {
        cursor_ = 0;
        ++i;
      } else if (b == '\n') {
        rows_.emplace_back();
        cursor_ = 0;
        ++i;
      } else if (bytes.compare(i, 3, "\x1b[K") == 0) {
        rows_.back().resize(static_cast<std::size_t>(cursor_));
        i += 3;
      } else if (b < 0x20 || b == 0x7F) {
        unknown_.push_back(bytes.substr(i, 8));
        ++i;
      } else {
        const std::size_t length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        std::vector<std::string>& row = rows_.back();
        if (static_cast<std::size_t>(cursor_) < row.size()) {
          row[static_cast<std::size_t>(cursor_)] = bytes.substr(i, length);
        } else {
          row.push_back(bytes.substr(i, length));
        }
        ++cursor_;
        i += length;
      }
    }
  }

 private:
  std::vector<std::vector<std::string>> rows_{1};
  int cursor_ = 0;
  std::vector<std::string> unknown_;
};

class PseudoTerminal {
 public:
  explicit PseudoTerminal(int columns) {
    winsize size{};
    size.ws_row = 30;
    size.ws_col = static_cast<unsigned short>(columns);
    if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) throw std::runtime_error("openpty failed");
    // Raw: the bytes arrive as written (no LF to CR LF).
    termios mode{};
    tcgetattr(slave_, &mode);
    cfmakeraw(&mode);
    tcsetattr(slave_, TCSANOW, &mode);
    program_ = fdopen(dup(slave_), "w");
  }
  ~PseudoTerminal() {
    std::fclose(program_);
    close(slave_);
    close(master_);
  }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  // Where the program writes.
  std::FILE* program() { return program_; }

  // What the user does when the window is made narrower or wider.
  void resize(int columns) {
    winsize size{};
    size.ws_row = 30;
    size.ws_col = static_cast<unsigned short>(columns);
    ioctl(master_, TIOCSWINSZ, &size);
  }

  // Everything the program has written so far, read off the terminal's side.
  // A mark written after it shows when all of it has come through.
  std::string read() {
    static const std::string kMark = "\x02mark\x03";
    std::fflush(program_);
    if (::write(slave_, kMark.data(), kMark.size()) != static_cast<ssize_t>(kMark.size())) return {};
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (got.size() < kMark.size() || got.compare(got.size() - kMark.size(), kMark.size(), kMark) != 0) {
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the terminal went quiet");
      pollfd fd{master_, POLLIN, 0};
      if (poll(&fd, 1, 1000) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
    }
    got.resize(got.size() - kMark.size());
    screen_.feed(got);
    return got;
  }

  std::vector<std::string> screen() const { return screen_.lines(); }
  int cursorColumn() const { return screen_.cursorColumn(); }
  const std::vector<std::string>& unknownControls() const { return screen_.unknownControls(); }

 private:
  int master_ = -1, slave_ = -1;
  std::FILE* program_ = nullptr;
  TerminalScreen screen_;
};

}  // namespace zorvek::test
