// What zorvek-cli says on stderr as a user sees it: a live progress line when
// stderr is a terminal, every line as before on a pipe, and only the end of
// the run (and what went wrong) with --quiet.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "cli/cli_end_to_end.h"
#include "support/pseudo_terminal.h"

namespace zorvek {
namespace {

using namespace cli_test;

const std::string kCompletionStart = "查找页面完毕,共搜得手机号码:";

bool startsWith(const std::string& text, const std::string& start) { return text.rfind(start, 0) == 0; }

// The program with stderr on a pseudo-terminal 100 columns wide (stdout to /dev/null).
class TerminalChild {
 public:
  explicit TerminalChild(const std::vector<std::string>& args) {
    winsize size{};
    size.ws_row = 30;
    size.ws_col = 100;
    int slave = -1;
    if (openpty(&master_, &slave, nullptr, nullptr, &size) != 0) return;
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      const int devNull = open("/dev/null", O_WRONLY);
      dup2(devNull, 1);
      dup2(slave, 2);
      close(master_);
      close(slave);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(slave);
  }
  ~TerminalChild() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }

  // Reads until the terminal has received `text`; false when the program ended first or the time is up.
  bool waitFor(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (err_.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() >= deadline || !readSome()) return false;
    }
    return true;
  }

  // Reads until the program's side is closed (it has ended); its exit status.
  int finish() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline && readSome()) {
    }
    if (std::chrono::steady_clock::now() >= deadline) kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  const std::string& err() const { return err_; }  // as the terminal received it

 private:
  bool readSome() {
    pollfd fd{master_, POLLIN, 0};
    if (poll(&fd, 1, 200) < 0) return false;
    if (!(fd.revents & (POLLIN | POLLHUP | POLLERR))) return true;
    char buffer[4096];
    const ssize_t n = read(master_, buffer, sizeof buffer);
    if (n <= 0) return false;  // EIO: no program holds the terminal any more
    err_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  int master_ = -1;
  pid_t pid_ = -1;
  bool reaped_ = false;
  std::string err_;
};

class CliOutput : public CliEndToEnd {
 protected:
  // Two list pages: the first with two numbers, the second missing (404).
  std::vector<std::string> twoListPages() {
    site_.page("/list_1.html", std::string(kCantonNumber) + " " + kHangzhouNumber);
    return {"navigate", "--template", site_.url("/list_{page}.html"), "--start", "1", "--end", "2", "--list-only"};
  }
  std::vector<std::string> onePage() {
    site_.page("/list_1.html", std::string(kCantonNumber) + " " + kHangzhouNumber);
    return {"navigate", "--template", site_.url("/list_{page}.html"), "--start", "1", "--end", "1", "--list-only"};
  }
};

TEST_F(CliOutput, APipeGetsAStatusLinePerNumberAndNoControls) {
  Finished run = runCli(onePage());

  EXPECT_EQ(run.exitCode, 0) << run.err;
  const std::vector<std::string> err = lines(run.err);
  ASSERT_EQ(err.size(), 5u) << run.err;
  EXPECT_EQ(err[0], shown(texts::searching()));
  EXPECT_TRUE(startsWith(err[1], "当前已经找到1个手机号码")) << err[1];
  EXPECT_TRUE(startsWith(err[2], "当前已经找到2个手机号码")) << err[2];
  EXPECT_EQ(err[3], site_.url("/list_1.html") + "  共搜得手机号码:2个");
  EXPECT_TRUE(startsWith(err[4], kCompletionStart + "2个!用时:")) << err[4];
  EXPECT_EQ(run.err.find('\x1b'), std::string::npos);
}

TEST_F(CliOutput, ATerminalGetsOneLiveLineThatTheEndReplaces) {
  // The page is held until the terminal shows the live line.
  std::promise<void> shown;
  std::shared_future<void> release = shown.get_future().share();
  site_.route("/list_1.html", [release](const Request&) {
    release.wait();
    return ok(std::string(kCantonNumber) + " " + kHangzhouNumber);
  });
  TerminalChild child(command(
      {"navigate", "--template", site_.url("/list_{page}.html"), "--start", "1", "--end", "1", "--list-only"}));
  const bool live = child.waitFor(ansiToUtf8(texts::progressPages("0", "1")));
  shown.set_value();
  ASSERT_TRUE(live) << child.err();
  const int exitCode = child.finish();

  EXPECT_EQ(exitCode, 0) << child.err();
  test::TerminalScreen screen;
  screen.feed(child.err());
  const std::vector<std::string> shownLines = screen.lines();
  ASSERT_EQ(shownLines.size(), 3u) << child.err();
  EXPECT_EQ(shownLines[0], site_.url("/list_1.html") + "  共搜得手机号码:2个");
  EXPECT_TRUE(startsWith(shownLines[1], kCompletionStart + "2个!用时:")) << shownLines[1];
  EXPECT_EQ(shownLines[2], "");
  EXPECT_TRUE(screen.unknownControls().empty());
}

TEST_F(CliOutput, OnATerminalNeverAndVerboseKeepEveryLine) {
  for (const char* option : {"--progress=never", "--verbose"}) {
    std::vector<std::string> args = onePage();
    args.insert(args.begin(), option);
    TerminalChild child(command(args));
    const int exitCode = child.finish();

    EXPECT_EQ(exitCode, 0) << option << child.err();
    test::TerminalScreen screen;
    screen.feed(child.err());
    const std::vector<std::string> shownLines = screen.lines();
    ASSERT_EQ(shownLines.size(), 6u) << option << child.err();
    EXPECT_EQ(shownLines[0], shown(texts::searching())) << option;
    EXPECT_TRUE(startsWith(shownLines[2], "当前已经找到2个手机号码")) << option << shownLines[2];
  }
}

TEST_F(CliOutput, QuietSaysOnlyTheEndTheFailedCountAndWhatWentWrong) {
  const std::string exported = (dir_ / "rows.txt").string();
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    std::vector<std::string> err;  // "" for the closing text, whose seconds vary
  };
  std::vector<std::string> failing = twoListPages();
  failing.insert(failing.begin(), "--quiet");
  failing.insert(failing.end(), {"--export", exported});
  const Case cases[] = {
      {"a page failed, rows exported", failing, 3, {"", shown(texts::failedPagesCount(1))}},
      {"input refused",
       {"-q", "navigate", "--template", site_.url("/list.html")},
       2,
       {shown(texts::noPageVariable())}},
  };
  for (const Case& c : cases) {
    Finished run = runCli(c.args);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.name << run.err;
    const std::vector<std::string> err = lines(run.err);
    ASSERT_EQ(err.size(), c.err.size()) << c.name << run.err;
    for (std::size_t i = 0; i < err.size(); ++i) {
      if (c.err[i].empty()) {
        EXPECT_TRUE(startsWith(err[i], kCompletionStart + "2个!用时:")) << c.name << err[i];
      } else {
        EXPECT_EQ(err[i], c.err[i]) << c.name;
      }
    }
  }
  // The rows still reach stdout and the export file.
  EXPECT_EQ(lines(readFile(exported)).size(), 2u);
}

}  // namespace
}  // namespace zorvek
