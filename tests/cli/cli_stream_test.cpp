// zorvek-cli's output while it runs and its answers to inputs it cannot use:
// rows streamed to stdout in three formats, stopping signals, a reader that
// goes away, an unwritable stdout, page text kept from steering the terminal.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "cli/cli_end_to_end.h"

namespace zorvek {
namespace {

using namespace std::chrono_literals;
using namespace cli_test;

// A result page with a fast and a slow link: the run holds until it is stopped.
class CliStreaming : public CliEndToEnd {
 protected:
  // Routes have to be in place before the program starts. The result page is served by engine_ and
  // both contact pages by site_, so site_ alone counts the two contact requests that the tests
  // wait for.
  void serveFastAndSlowPages() {
    engine_.route("/s", [&](const Request&) {
      return ok(resultPage({site_.url("/contact/fast"), site_.url("/contact/slow")}));
    });
    site_.page("/contact/fast", kCantonNumber);
    site_.route("/contact/slow", [](const Request&) {
      Reply reply = ok(kHangzhouNumber);
      // Ten minutes is ten times the longest wait in these tests, so the Hangzhou number cannot
      // turn up before a test has stopped the run. That is why the expected output is exactly one
      // row.
      reply.delay = 600s;  // woken when the server stops
      return reply;
    });
  }
  // The one row a stopped run prints, in the default tab-separated form. It ends with the newline,
  // so waiting for this text means waiting for the complete line.
  std::string cantonRow() const { return "1\t13800138000\t移动\t广东\t广州\t" + site_.url("/contact/fast") + "\n"; }
};

TEST_F(CliStreaming, RowsReachStdoutWhileTheRunGoesOn) {
  serveFastAndSlowPages();
  Child child(command({"keywords", "--pages", "1", "--keyword", "a"}));

  // The slow page still holds the run: the row cannot come from the end of it.
  ASSERT_TRUE(child.waitForStdout(cantonRow(), 60s)) << child.outSoFar();
  // Two requests at site_ mean that the slow page has been asked for too, so the signal meets a
  // run that is really waiting on a transfer. A failure here is only recorded, and the child is
  // still signalled and collected.
  EXPECT_TRUE(site_.waitForRequests(2, 60s));
  child.signal(SIGINT);
  Finished run = child.finish(60s);

  // 130 is 128 + 2, the number of SIGINT.
  EXPECT_EQ(run.exitCode, 130) << run.err;
  EXPECT_EQ(run.out, cantonRow());  // written once
}

// SIGTERM and SIGHUP stop the run as Ctrl-C does: the rows kept, 128 + the signal.
class StopSignalTest : public CliStreaming, public testing::WithParamInterface<int> {};

// Runs once for each signal of the suite below. Waiting for the row and then for both requests
// fixes the state at the signal: one number found, one page still open. SIGTERM (15) must then
// give 143 and SIGHUP (1) must give 129.
TEST_P(StopSignalTest, StopsKeepsTheRowsAndExitsWith128PlusTheSignal) {
  serveFastAndSlowPages();
  const fs::path exported = dir_ / "out.txt";
  // The line template shapes only the exported file, one bare number a line. Stdout keeps its
  // usual tab-separated row, as the two last checks show.
  Child child(command({"keywords", "--pages", "1", "--keyword", "a", "--export", exported.string(),
                       "--line-template", "{h}"}));
  ASSERT_TRUE(child.waitForStdout(cantonRow(), 60s)) << child.outSoFar();
  ASSERT_TRUE(site_.waitForRequests(2, 60s));
  child.signal(GetParam());
  Finished run = child.finish(60s);

  EXPECT_EQ(run.exitCode, 128 + GetParam()) << run.err;
  EXPECT_NE(run.err.find(shown(texts::stopped(1))), std::string::npos) << run.err;
  EXPECT_EQ(run.out, cantonRow());
  // The export has to be complete although the run was cut short. Its lines end in CR LF, unlike
  // the rows on stdout, which end in LF.
  EXPECT_EQ(readFile(exported), "13800138000\r\n");
}

// GoogleTest needs a different name for each parameter. The function below calls everything but
// SIGTERM "Hangup", so a third signal needs a name of its own here.
INSTANTIATE_TEST_SUITE_P(Signals, StopSignalTest, testing::Values(SIGTERM, SIGHUP),
                         [](const testing::TestParamInfo<int>& info) {
                           return std::string(info.param == SIGTERM ? "Term" : "Hangup");
                         });

// `| head -1`: the reader closes after one line; the run stops at once, quietly.
TEST_F(CliStreaming, ReaderThatGoesAwayEndsTheRunQuietly) {
  serveFastAndSlowPages();
  Child child(command({"keywords", "--pages", "1", "--keyword", "a"}));
  ASSERT_TRUE(child.waitForStdout(cantonRow(), 60s)) << child.outSoFar();
  // Both requests must be in before the reader closes, otherwise the run might still have work of
  // its own to do and would not be idle when the pipe breaks.
  ASSERT_TRUE(site_.waitForRequests(2, 60s));
  // No further row will come: the program must notice the reader gone by itself.
  child.closeStdout();
  // The clock starts after the close. The 20 s bound lies below the 30 s given to finish and far
  // below the 600 s of the slow page, so passing means the run did not wait for that page.
  const auto started = std::chrono::steady_clock::now();
  Finished run = child.finish(30s);

  // 141 is 128 + 13, the status a shell reports for a program ended by SIGPIPE, and so what a
  // pipeline expects here.
  EXPECT_EQ(run.exitCode, 141) << run.err;
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  // Quietly means neither an error message of the program nor the closing line of a completed run.
  EXPECT_EQ(run.err.find("zorvek-cli:"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("查找页面完毕"), std::string::npos) << run.err;
}

TEST_F(CliEndToEnd, FullStdoutGivesAMessageAndStatus1) {
  engine_.route("/s", [&](const Request&) { return ok(resultPage({site_.url("/contact/1")})); });
  site_.page("/contact/1", kCantonNumber);
  // On Linux each write to /dev/full fails with ENOSPC, whose system text is the end of the
  // message expected below. This run has no slow page, so it comes to its end without a signal.
  Finished run = Child(command({"keywords", "--pages", "1", "--keyword", "a"}), "/dev/full").finish(60s);
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_NE(run.err.find("zorvek-cli: cannot write to stdout: No space left on device"), std::string::npos)
      << run.err;
}

// Differs from a failing write: here descriptor 1 does not exist at all. POSIX gives the lowest
// free descriptor to the next file opened, so rows written blindly could land in some other file.
// The run has to report the closed stdout in words of its own.
TEST_F(CliEndToEnd, AClosedStdoutGivesAMessageAndStatus1) {
  engine_.route("/s", [&](const Request&) { return ok(resultPage({site_.url("/contact/1")})); });
  site_.page("/contact/1", kCantonNumber);
  Finished run = Child(command({"keywords", "--pages", "1", "--keyword", "a"}), Child::kNoStdout).finish(60s);
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_NE(run.err.find("zorvek-cli: stdout is closed"), std::string::npos) << run.err;
}

// The row formats; the city holds a comma and a quote, which csv and JSON must carry.
struct FormatCase {
  // Becomes the end of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  // Added after the common arguments. Empty for the default, whose expected line equals that of
  // tsv.
  std::vector<std::string> flag;
  std::string line;  // {url} stands for the source URL
};

class RowFormatTest : public CliEndToEnd, public testing::WithParamInterface<FormatCase> {};

TEST_P(RowFormatTest, PrintsTheRowInTheFormat) {
  // The key 1380013 is the first seven digits of 13800138000, so the number served below gets this
  // row's city. The file has to be written before the program starts.
  writeSqliteFile(dir_ / "segments.px",
                  "create table list(num INTEGER PRIMARY KEY, lx, sf, cs);"
                  "insert into list values(1380013, '移动', '广东', '广州,\"东\"');");
  engine_.route("/s", [&](const Request&) { return ok(resultPage({site_.url("/contact/1")})); });
  site_.page("/contact/1", kCantonNumber);
  std::vector<std::string> args = {"keywords", "--pages", "1", "--keyword", "a"};
  args.insert(args.end(), GetParam().flag.begin(), GetParam().flag.end());

  Finished run = runCli(args);

  EXPECT_EQ(run.exitCode, 0) << run.err;
  std::string expected = GetParam().line;
  // The test parameters are built before any fixture exists, so the server's URL can only be
  // filled in here. Each expected line must contain {url}: without it find gives npos and replace
  // throws std::out_of_range.
  expected.replace(expected.find("{url}"), 5, site_.url("/contact/1"));
  EXPECT_EQ(run.out, expected);
}

// The city is 广州,"东" in all cases. Tsv leaves it as it is, csv wraps it in quotes and doubles the
// inner ones, and jsonl puts a backslash before each quote. In jsonl the sequence is a number but
// the phone number is a string.
INSTANTIATE_TEST_SUITE_P(
    Formats, RowFormatTest,
    testing::Values(FormatCase{"Default", {}, "1\t13800138000\t移动\t广东\t广州,\"东\"\t{url}\n"},
                    FormatCase{"Tsv", {"--format", "tsv"}, "1\t13800138000\t移动\t广东\t广州,\"东\"\t{url}\n"},
                    FormatCase{"Csv", {"--format", "csv"}, "1,13800138000,移动,广东,\"广州,\"\"东\"\"\",{url}\n"},
                    FormatCase{"Jsonl",
                               {"--format", "jsonl"},
                               "{\"sequence\":1,\"number\":\"13800138000\",\"type\":\"移动\",\"province\":"
                               "\"广东\",\"city\":\"广州,\\\"东\\\"\",\"url\":\"{url}\"}\n"}),
    [](const testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

// A link holding an escape sequence that would retitle the terminal reaches it as text.
TEST_F(CliEndToEnd, ControlBytesOfALinkAreEscapedInTheLog) {
  const std::string link = site_.url("/contact/\x1b]0;owned\x07");
  site_.page("/list_1.html", "<a href=\"" + link + "\">c</a>");
  Finished run = runCli({"navigate", "--template", site_.url("/list_{page}.html"), "--end", "1",
                         "--pause-every", "0"});
  // These two checks would also pass on an empty log. The third one proves that the link was
  // logged, with each control byte written as the four characters of its escape.
  EXPECT_EQ(run.err.find('\x1b'), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find('\x07'), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(site_.url("/contact/\\x1b]0;owned\\x07")), std::string::npos) << run.err;
}

// Inputs that cannot be used are refused before anything is fetched, with a message naming them.
struct UnusableInputCase {
  // Ends the test's name, so the same rules hold as for the names of the row formats.
  const char* name;
  // Changes the fixture's files; gives the arguments and the expected message.
  std::function<std::vector<std::string>(const fs::path& dir, std::string& message)> prepare;
};

class UnusableInputTest : public CliEndToEnd, public testing::WithParamInterface<UnusableInputCase> {};

TEST_P(UnusableInputTest, IsRefusedWithStatus2) {
  // Both servers could answer a run that was wrongly let through, so the count of zero requests at
  // the end shows that the refusal came first.
  engine_.route("/s", [&](const Request&) { return ok(resultPage({site_.url("/contact/1")})); });
  site_.page("/list_1.html", kCantonNumber);
  std::string message;
  // prepare changes the files and fills in message, so it runs before the program starts and
  // before message is read.
  std::vector<std::string> args = GetParam().prepare(dir_, message);
  // Only an argument that is exactly {template} is replaced, because the server's address is
  // unknown when the shared argument lists are built. The {page} inside the new value stays for
  // the program to fill in.
  for (std::string& arg : args) {
    if (arg == "{template}") arg = site_.url("/list_{page}.html");
  }

  // Cases that name their own settings file replace the fixture's.
  const bool ownSettings = args.front() == "--settings";
  // The flag was worked out before this insertion, which moves --settings from the front. Child
  // needs the program's path as its first argument.
  if (ownSettings) args.insert(args.begin(), ZORVEK_BIN_DIR "/zorvek-cli");
  Finished run = ownSettings ? Child(args).finish() : runCli(args);

  // Status 2 is for input refused at the start. A run that fails while writing its rows ends with
  // 1.
  EXPECT_EQ(run.exitCode, 2) << run.err;
  EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(engine_.requestCount() + site_.requestCount(), 0u);
}

const std::vector<std::string> kKeywordRun = {"keywords", "--pages", "1", "--keyword", "a"};
const std::vector<std::string> kNavigationRun = {"navigate", "--template", "{template}", "--end", "1", "--list-only"};

INSTANTIATE_TEST_SUITE_P(
    Inputs, UnusableInputTest,
    testing::Values(
        UnusableInputCase{"MissingDatabaseInKeywordMode",
                          [](const fs::path& dir, std::string& message) {
                            // With no file at all the message names only the path. The damaged
                            // files below add the reason in brackets, ending with SQLite's own
                            // error text.
                            fs::remove(dir / "segments.px");
                            message = shown(texts::databaseUnusable((dir / "segments.px").string()));
                            return kKeywordRun;
                          }},
        UnusableInputCase{"DatabaseWithoutListInNavigationMode",
                          [](const fs::path& dir, std::string& message) {
                            writeSqliteFile(dir / "segments.px", "create table other(num INTEGER);");
                            message = shown(
                                texts::databaseUnusable((dir / "segments.px").string() + " (" + texts::databaseNoListTable() + ": no such table: list)"));
                            return kNavigationRun;
                          }},
        UnusableInputCase{"DatabaseWithoutAColumn",
                          [](const fs::path& dir, std::string& message) {
                            // The table exists but lacks cs, so checking for the table alone would
                            // not catch this case.
                            writeSqliteFile(dir / "segments.px", "create table list(num INTEGER, lx, sf);");
                            message = shown(
                                texts::databaseUnusable((dir / "segments.px").string() + " (" + texts::databaseNoListTable() + ": no such column: cs)"));
                            return kKeywordRun;
                          }},
        UnusableInputCase{"FileThatIsNoDatabase",
                          [](const fs::path& dir, std::string& message) {
                            // The content must not be empty, since SQLite takes an empty file for
                            // a valid, empty database. Bytes that lack its file header make it
                            // report that this is no database.
                            writeFile(dir / "segments.px", std::string(4096, 'x'));
                            message = shown(
                                texts::databaseUnusable((dir / "segments.px").string() + " (" + texts::databaseNotADatabase() + ": file is not a database)"));
                            return kKeywordRun;
                          }},
        UnusableInputCase{"MissingSettingsFile",
                          [](const fs::path& dir, std::string& message) {
                            message = "zorvek-cli: cannot read settings file " + (dir / "none.ini").string() +
                                      ": No such file or directory";
                            std::vector<std::string> args = {"--settings", (dir / "none.ini").string()};
                            args.insert(args.end(), kKeywordRun.begin(), kKeywordRun.end());
                            return args;
                          }},
        UnusableInputCase{"SettingsFileThatIsADirectory",
                          [](const fs::path& dir, std::string& message) {
                            // On Linux a directory can be opened for reading and fails only when
                            // read, so a successful open does not settle the matter.
                            message = "zorvek-cli: cannot read settings file " + dir.string() + ": is a directory";
                            std::vector<std::string> args = {"--settings", dir.string()};
                            args.insert(args.end(), kKeywordRun.begin(), kKeywordRun.end());
                            return args;
                          }},
        UnusableInputCase{"KeywordFileThatIsADirectory",
                          [](const fs::path& dir, std::string& message) {
                            message = "zorvek-cli: cannot read keyword file " + dir.string() + ": is a directory";
                            return std::vector<std::string>{"keywords", "--keywords-file", dir.string()};
                          }},
        UnusableInputCase{"MissingKeywordFile",
                          [](const fs::path& dir, std::string& message) {
                            message = "zorvek-cli: cannot read keyword file " + (dir / "none.txt").string() +
                                      ": No such file or directory";
                            return std::vector<std::string>{"keywords", "--keywords-file",
                                                            (dir / "none.txt").string()};
                          }},
        UnusableInputCase{"TemplateWithAPathPastTheLimit",
                          [](const fs::path&, std::string& message) {
                            message = shown(texts::templateTooLong());
                            // The path length grows with the page number. The slash and 2045
                            // letters make 2046 characters, so page 1 gives 2047, page 10 gives
                            // 2048 and page 100 gives 2049.
                            return std::vector<std::string>{"navigate", "--template",
                                                            "http://127.0.0.1:9/" + std::string(2045, 'a') + "{page}",
                                                            "--end", "100"};
                          }},
        UnusableInputCase{"TemplateWithAHostPastTheLimit",
                          [](const fs::path&, std::string& message) {
                            message = shown(texts::templateTooLong());
                            return std::vector<std::string>{"navigate", "--template",
                                                            "http://" + std::string(256, 'h') + "/{page}"};
                          }},
        UnusableInputCase{"TemplateWithACharacterThatGbkCannotHold",
                          [](const fs::path&, std::string& message) {
                            // Code page 936 has no Hangul. The expected text is only the start of
                            // the message, which is enough because the test searches for it within
                            // stderr.
                            message = "--template http://127.0.0.1:9/한/{page}: holds characters that code page 936";
                            return std::vector<std::string>{"navigate", "--template", "http://127.0.0.1:9/한/{page}"};
                          }}),
    [](const testing::TestParamInfo<UnusableInputCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zorvek
