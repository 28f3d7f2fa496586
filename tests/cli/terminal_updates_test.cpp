// What zorvek-cli writes to stderr: on a terminal (a pseudo-terminal here),
// one live progress line below the scrolling lines; on a pipe, every line as
// it always was; the quiet and verbose styles. The clock is the test's own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cli/display_columns.h"
#include "cli/live_line.h"
#include "cli/terminal_updates.h"
#include "support/pseudo_terminal.h"
#include "text/conversions.h"
#include "text/texts.h"

namespace zorvek::cli {
namespace {

using test::PseudoTerminal;
using Lines = std::vector<std::string>;

std::string shown(const std::string& ansi) { return ansiToUtf8(ansi); }
// Log lines come with CR LF; the terminal shows them without.
std::string withoutLineEnd(std::string line) { return line.substr(0, line.find("\r\n")); }

int occurrences(const std::string& text, const std::string& part) {
  int count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// Characters, which the screen model gives a cell each.
int characters(const std::string& utf8) {
  int count = 0;
  for (const char c : utf8) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

const std::string kUrl1 = "http://site.test/1.html", kUrl2 = "http://site.test/2.html";
// The marks of a live line: every drawing holds the pages field once.
const std::string kPagesMark = shown(texts::progressPages("", "")).substr(0, 6);

class LiveLine : public testing::Test {
 protected:
  explicit LiveLine(TerminalStyle style = {true, Verbosity::Normal}, int columns = 100)
      : terminal_(columns), updates_(style, terminal_.program(), [this] { return now_; }) {}

  void startRun(int maximum) {
    updates_.runButtons(true);
    updates_.progressMaximum(maximum);
    updates_.drain();
  }
  // One pass of the program's event loop.
  std::string step(std::int64_t millis) {
    now_ += millis;
    updates_.drain();
    return terminal_.read();
  }

  std::int64_t now_ = 5'000'000;
  PseudoTerminal terminal_;
  TerminalUpdates updates_;
};

TEST_F(LiveLine, RedrawsAtMostTenTimesASecondAndAlwaysCatchesUp) {
  startRun(200);
  std::string out = terminal_.read();
  ASSERT_EQ(occurrences(out, kPagesMark), 1) << out;

  // A number and a page every 10 ms for a second.
  for (int i = 0; i < 100; ++i) {
    updates_.rowAppended(i, true);
    updates_.statusText(texts::rowsFound(i + 1));
    updates_.progressStep();
    out += step(10);
  }
  EXPECT_EQ(occurrences(out, kPagesMark), 11) << out;  // at 0, 100, ..., 1000 ms

  // More news before the next redraw is due: nothing is written...
  updates_.progressStep();
  updates_.rowAppended(100, true);
  EXPECT_EQ(step(50), "");
  // ...and once it is due, the line shows the latest figures.
  step(50);
  const Lines screen = terminal_.screen();
  ASSERT_EQ(screen.size(), 1u);
  EXPECT_NE(screen[0].find(shown(texts::progressRows("101"))), std::string::npos) << screen[0];
  EXPECT_NE(screen[0].find(shown(texts::progressPages("101", "200"))), std::string::npos) << screen[0];
  EXPECT_NE(screen[0].find(shown(texts::rowsFound(100))), std::string::npos) << screen[0];
  EXPECT_TRUE(terminal_.unknownControls().empty());
}

TEST_F(LiveLine, PageLinesAndEventsScrollAboveIt) {
  startRun(10);
  updates_.logLineOf(LogKind::Page, texts::pageLogLine(kUrl1, 2));
  updates_.progressStep();
  updates_.logLineOf(LogKind::FailedPage, texts::failedPageLogLine(kUrl2, texts::reasonRefused()));
  updates_.pageFailed(kUrl2, texts::reasonRefused());
  updates_.progressStep();
  updates_.logLine("server back\r\n");
  step(1000);

  Lines screen = terminal_.screen();
  ASSERT_EQ(screen.size(), 4u) << terminal_.read();
  EXPECT_EQ(screen[0], withoutLineEnd(shown(texts::pageLogLine(kUrl1, 2))));
  EXPECT_EQ(screen[1], withoutLineEnd(shown(texts::failedPageLogLine(kUrl2, texts::reasonRefused()))));
  EXPECT_EQ(screen[2], "server back");
  const std::string live = screen[3];
  EXPECT_EQ(live.rfind(shown(texts::progressRows("0")) + "  " + shown(texts::progressPages("2", "10")) + "  " +
                           shown(texts::progressFailed("1")) + "  " + shown(texts::progressRate("2.0")) + "  " +
                           shown(texts::progressTimeLeft("0:04")),
                       0),
            0u)
      << live;
  EXPECT_NE(live.find("[####................]"), std::string::npos) << live;

  // A page line before the next redraw is due: it scrolls, and the line is put back below it as it was.
  updates_.logLineOf(LogKind::Page, texts::pageLogLine(kUrl1, 0));
  step(10);
  screen = terminal_.screen();
  ASSERT_EQ(screen.size(), 5u);
  EXPECT_EQ(screen[3], withoutLineEnd(shown(texts::pageLogLine(kUrl1, 0))));
  EXPECT_EQ(screen[4], live);
  EXPECT_EQ(terminal_.cursorColumn(), characters(live));
  EXPECT_TRUE(terminal_.unknownControls().empty());
}

class WideLiveLine : public LiveLine {
 protected:
  WideLiveLine() : LiveLine({true, Verbosity::Normal}, 140) {}
};

TEST_F(WideLiveLine, FitsTheWidthInColumnsAndFollowsItsChanges) {
  startRun(300);
  for (int i = 0; i < 1829; ++i) updates_.rowAppended(i, true);
  updates_.statusText(texts::rowsFoundStillSearching(1829, 157));
  step(100);
  const std::string status = shown(texts::rowsFoundStillSearching(1829, 157));
  std::string live = terminal_.screen().back();
  EXPECT_EQ(live.size() - live.rfind(status), status.size()) << "the whole status text fits: " << live;
  EXPECT_LE(displayColumns(live), 139);

  // Narrower: Chinese characters take two columns each, so only the first three fields fit in 39.
  terminal_.resize(40);
  step(100);
  live = terminal_.screen().back();
  EXPECT_EQ(live, shown(texts::progressRows("1829")) + "  " + shown(texts::progressPages("0", "300")) + "  " +
                      shown(texts::progressFailed("0")));
  EXPECT_EQ(terminal_.screen().size(), 1u);

  // Too narrow for even the first field: it is cut between characters.
  terminal_.resize(6);
  step(100);
  EXPECT_EQ(terminal_.screen().back(), "找到1");
  EXPECT_TRUE(terminal_.unknownControls().empty());
}

TEST_F(LiveLine, TheClosingTextAndTheFailedCountTakeItsPlace) {
  startRun(2);
  updates_.logLineOf(LogKind::FailedPage, texts::failedPageLogLine(kUrl2, texts::reasonRefused()));
  updates_.pageFailed(kUrl2, texts::reasonRefused());
  updates_.progressStep();
  step(100);
  ASSERT_NE(terminal_.screen().back().find(kPagesMark), std::string::npos);

  updates_.progressToMaximum();
  updates_.runButtons(false);
  updates_.statusText(texts::completion(0, 3));
  step(0);  // not yet due for a redraw: the end is shown at once all the same
  updates_.finish();
  updates_.printLine(shown(texts::failedPagesCount(updates_.failedUrls().size())));
  step(1000);

  EXPECT_EQ(terminal_.screen(), (Lines{withoutLineEnd(shown(texts::failedPageLogLine(kUrl2, texts::reasonRefused()))),
                                       shown(texts::completion(0, 3)), shown(texts::failedPagesCount(1)), ""}));
  EXPECT_EQ(terminal_.cursorColumn(), 0);
}

class LiveLineWithRows : public LiveLine {
 protected:
  LiveLineWithRows() : LiveLine({true, Verbosity::Normal, true}) {}
};

// Rows on stdout, when stdout is the same terminal, go above the live line, not after it.
TEST_F(LiveLineWithRows, RowsOnTheSameTerminalGoAboveIt) {
  startRun(10);
  updates_.rowAppended(0, true);
  step(100);
  const std::string live = terminal_.screen().back();
  ASSERT_NE(live.find(kPagesMark), std::string::npos);

  updates_.aboveLiveLine([this] { std::fputs("1,13800138000\n", terminal_.program()); });
  terminal_.read();
  EXPECT_EQ(terminal_.screen(), (Lines{"1,13800138000", live}));
  EXPECT_EQ(terminal_.cursorColumn(), characters(live));
}

// One short run as the core reports it, then what main prints at the end.
void playRun(TerminalUpdates& updates, std::int64_t& now) {
  updates.runButtons(true);
  updates.statusText(texts::searching());
  updates.progressMaximum(2);
  updates.drain();
  updates.rowAppended(0, true);
  updates.statusText(texts::rowsFoundStillSearching(1, 1));
  // Page text may carry control bytes: they are shown, never obeyed.
  updates.logLineOf(LogKind::Page, texts::pageLogLine(kUrl1 + "]0;owned", 1));
  updates.progressStep();
  now += 100;
  updates.drain();
  updates.logLineOf(LogKind::FailedPage, texts::failedPageLogLine(kUrl2, "HTTP 503"));
  updates.pageFailed(kUrl2, "HTTP 503");
  updates.progressStep();
  updates.logLineOf(LogKind::Pause, texts::pauseLogLine("10", "10"));
  updates.logLine(utf8ToAnsi("zorvek-cli: session store db: out of reach\r\n"));
  now += 100;
  updates.drain();
  updates.progressToMaximum();
  updates.runButtons(false);
  updates.statusText(texts::completion(1, 3));
  updates.finish();
  updates.printLine(shown(texts::failedPagesCount(updates.failedUrls().size())));
}

// The lines as a pipe has always seen them.
const std::string kEveryLine =
    "正在努力的搜索号码中...\n"
    "当前已经找到1个手机号码,还在剩下的1个网址中努力寻找号码...\n"
    "http://site.test/1.html\\x1b]0;owned\\x07  共搜得手机号码:1个\n"
    "http://site.test/2.html  网页打开失败:HTTP 503\n"
    "搜索页面达到10页,暂停:10秒.\n"
    "zorvek-cli: session store db: out of reach\n"
    "查找页面完毕,共搜得手机号码:1个!用时:3秒!\n"
    "打开失败的网页:1个\n";

TEST(TerminalUpdatesOnAPipe, EveryStatusTextAndLogLineIsALineAsBefore) {
  struct Case {
    const char* name;
    Verbosity verbosity;
    std::string expected;
  };
  const Case cases[] = {
      {"normal", Verbosity::Normal, kEveryLine},
      {"verbose", Verbosity::Verbose, kEveryLine},
      {"quiet", Verbosity::Quiet,
       "zorvek-cli: session store db: out of reach\n查找页面完毕,共搜得手机号码:1个!用时:3秒!\n打开失败的网页:1个\n"},
  };
  for (const Case& c : cases) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    std::FILE* writer = fdopen(ends[1], "w");
    std::int64_t now = 0;
    {
      TerminalUpdates updates({false, c.verbosity}, writer, [&now] { return now; });
      playRun(updates, now);
    }
    std::fclose(writer);
    std::string got;
    char buffer[4096];
    for (ssize_t n; (n = read(ends[0], buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<std::size_t>(n));
    close(ends[0]);
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

TEST(TerminalUpdatesOnATerminal, EachStyleShowsWhatItPromises) {
  const std::string page1 = "http://site.test/1.html\\x1b]0;owned\\x07  共搜得手机号码:1个";
  const std::string page2 = "http://site.test/2.html  网页打开失败:HTTP 503";
  const std::string pause = "搜索页面达到10页,暂停:10秒.";
  const std::string event = "zorvek-cli: session store db: out of reach";
  const std::string end = "查找页面完毕,共搜得手机号码:1个!用时:3秒!";
  const std::string failed = "打开失败的网页:1个";
  struct Case {
    const char* name;
    TerminalStyle style;
    Lines screen;
  };
  const Case cases[] = {
      {"live line", {true, Verbosity::Normal}, {page1, page2, pause, event, end, failed, ""}},
      {"verbose",
       {true, Verbosity::Verbose},
       {shown(texts::searching()), shown(texts::rowsFoundStillSearching(1, 1)), page1, page2, pause, event, end, failed,
        ""}},
      {"quiet", {true, Verbosity::Quiet}, {event, end, failed, ""}},
      {"never", {false, Verbosity::Normal},
       {shown(texts::searching()), shown(texts::rowsFoundStillSearching(1, 1)), page1, page2, pause, event, end, failed,
        ""}},
  };
  for (const Case& c : cases) {
    PseudoTerminal terminal(100);
    std::int64_t now = 0;
    TerminalUpdates updates(c.style, terminal.program(), [&now] { return now; });
    playRun(updates, now);
    const std::string bytes = terminal.read();
    EXPECT_EQ(terminal.screen(), c.screen) << c.name;
    // Only the live line is ever erased.
    EXPECT_EQ(bytes.find("\x1b[K") != std::string::npos, c.style.liveLine && c.style.verbosity != Verbosity::Quiet)
        << c.name;
    EXPECT_TRUE(terminal.unknownControls().empty()) << c.name;
  }
}

TEST(DisplayColumns, ChineseAndFullwidthTakeTwoCombiningMarksNone) {
  struct Case {
    std::string text;
    int columns;
  };
  const Case cases[] = {
      {"", 0},
      {"abc 1/2", 7},
      {"找到12个号码", 12},
      {"３页", 4},              // fullwidth digit
      {"e\u0301t\u00e9", 3},   // a combining accent adds no column
      {"[##..]", 6},
      {"，。", 4},              // fullwidth punctuation
      {"\xff", 1},             // a stray byte is one mark
  };
  for (const Case& c : cases) EXPECT_EQ(displayColumns(c.text), c.columns) << c.text;
}

TEST(DisplayColumns, FitCutsBetweenCharacters) {
  struct Case {
    std::string text;
    int columns;
    std::string fitted;
  };
  const Case cases[] = {
      {"找到12", 3, "找"},  // half a wide character is no character
      {"找到12", 4, "找到"},
      {"找到12", 6, "找到12"},
      {"找到12", 60, "找到12"},
      {"找到12", 0, ""},
      {"e\u0301x", 1, "e\u0301"},
  };
  for (const Case& c : cases) EXPECT_EQ(fitColumns(c.text, c.columns), c.fitted) << c.text << " " << c.columns;
}

TEST(ClockTime, MinutesUnderAnHourHoursAbove) {
  const std::pair<std::int64_t, std::string> cases[] = {
      {0, "0:00"}, {52, "0:52"}, {725, "12:05"}, {3723, "1:02:03"}, {360000, "100:00:00"}};
  for (const auto& [seconds, text] : cases) EXPECT_EQ(clockTime(seconds), text) << seconds;
}

}  // namespace
}  // namespace zorvek::cli
