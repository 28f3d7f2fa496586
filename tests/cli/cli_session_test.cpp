// Sessions through zorvek-cli as a user meets them: rows that survive a kill,
// a named session that several runs and processes add to, and `restore` and
// `sessions` reading them back.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <future>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/held_write_lock.h"
#include "support/loopback_server.h"
#include "support/printed_numbers.h"
#include "support/run_folder.h"
#include "support/test_files.h"

namespace zorvek {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Child;
using test::fields;
using test::Finished;
using test::LoopbackServer;
using test::readFile;
using test::Reply;
using test::Request;
using test::writeFile;

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

// The numbers of printed rows, which must each come once.
std::multiset<std::string> numbersOf(const std::string& out) {
  std::multiset<std::string> numbers;
  for (const std::string& line : lines(out)) numbers.insert(fields(line).at(1));
  return numbers;
}

// Page n of the list carries number 138001380nn, of segment 1380013 (移动 广东 广州).
std::string numberOfPage(int n) { return "138001380" + std::string(n < 10 ? "0" : "") + std::to_string(n); }

class CliSessionTest : public testing::Test {
 protected:
  void SetUp() override {
    test::writeSegmentFile(dir_ / "segments.px",
                           test::kCantonSegmentRow + "insert into list values(1390013, '联通', '浙江', '杭州');");
    settings_ = dir_ / "zorvek.ini";
    writeFile(settings_, "[engines]\nhost0=" + engine_.hostPort() + "\n[database]\nfile=" +
                             (dir_ / "segments.px").string() + "\n[network]\ncookieFile=\n[session]\nfile=" +
                             (dir_ / "sessions.sqlite").string() + "\n");
    test::serveListPages(site_, 9, [](int n) { return "<p>tel " + numberOfPage(n) + "</p>"; });
  }

  std::vector<std::string> command(std::vector<std::string> args) const {
    return test::cliCommand(settings_, std::move(args));
  }
  Finished runCli(std::vector<std::string> args) { return Child(command(std::move(args))).finish(); }

  // Harvests list pages first..last themselves, each page by a worker of its own.
  std::vector<std::string> listRun(int first, int last, const std::string& session) const {
    std::vector<std::string> args = {"navigate", "--template", site_.url("/list_{page}.html"), "--start",
                                     std::to_string(first), "--end", std::to_string(last), "--list-only"};
    if (!session.empty()) args.insert(args.end(), {"--session", session});
    return command(args);
  }

  test::RunFolder folder_{"cli_session_"};
  const fs::path dir_ = folder_.path();
  fs::path settings_;
  LoopbackServer engine_;
  LoopbackServer site_;
};

TEST_F(CliSessionTest, RowsOfAKilledRunAreRestored) {
  site_.route("/list_4.html", [](const Request&) {
    Reply reply;
    reply.body = "13800138004";
    reply.delay = 600s;  // the run never completes; the server's stop wakes it
    return reply;
  });
  Child child(listRun(1, 4, "killed"));
  for (int n = 1; n <= 3; ++n) {
    ASSERT_TRUE(child.waitForStderr(site_.url("/list_" + std::to_string(n) + ".html") + "  共搜得手机号码:1个", 60s));
  }
  // Longer than the store's commit interval, then no chance to write anything more.
  std::this_thread::sleep_for(1s);
  child.signal(SIGKILL);
  Finished killed = child.finish();
  EXPECT_EQ(killed.exitCode, -1);
  // Its rows reached stdout as they were found, before the kill.
  EXPECT_EQ(numbersOf(killed.out), (std::multiset<std::string>{numberOfPage(1), numberOfPage(2), numberOfPage(3)}));

  Finished restored = runCli({"restore", "--session", "killed"});
  EXPECT_EQ(restored.exitCode, 0) << restored.err;
  EXPECT_EQ(numbersOf(restored.out), (std::multiset<std::string>{numberOfPage(1), numberOfPage(2), numberOfPage(3)}));
  for (const std::string& line : lines(restored.out)) {
    const std::vector<std::string> f = fields(line);
    EXPECT_EQ(std::vector<std::string>(f.begin() + 2, f.begin() + 5), (std::vector<std::string>{"移动", "广东", "广州"}));
    EXPECT_EQ(f[5], site_.url("/list_" + std::to_string(std::stoi(f[1].substr(9))) + ".html"));
  }
  const std::vector<std::string> listed = fields(lines(runCli({"sessions"}).out).at(0));
  ASSERT_EQ(listed.size(), 6u);
  EXPECT_EQ(listed[1], "killed");
  EXPECT_EQ(listed[3], "navigation");
  EXPECT_EQ(listed[4], "3");
  EXPECT_EQ(listed[5], "interrupted");
}

TEST_F(CliSessionTest, RunsNamingTheSameSessionAddOnlyNewNumbers) {
  Finished first = runCli({"navigate", "--template", site_.url("/list_{page}.html"), "--start", "1", "--end", "3",
                           "--list-only", "--session", "campaign"});
  ASSERT_EQ(first.exitCode, 0) << first.err;
  EXPECT_EQ(numbersOf(first.out), (std::multiset<std::string>{numberOfPage(1), numberOfPage(2), numberOfPage(3)}));

  // Overlapping pages: only page 4's number is new to the session.
  Finished second = Child(listRun(2, 4, "campaign")).finish();
  ASSERT_EQ(second.exitCode, 0) << second.err;
  EXPECT_EQ(numbersOf(second.out), std::multiset<std::string>{numberOfPage(4)});
  EXPECT_NE(second.err.find("查找页面完毕,共搜得手机号码:1个!"), std::string::npos) << second.err;

  // A run without --session is a session of its own and finds them all again.
  Finished unnamed = Child(listRun(2, 4, "")).finish();
  EXPECT_EQ(numbersOf(unnamed.out).size(), 3u);

  Finished restored = runCli({"restore", "--session", "campaign"});
  EXPECT_EQ(restored.exitCode, 0) << restored.err;
  EXPECT_EQ(numbersOf(restored.out), (std::multiset<std::string>{numberOfPage(1), numberOfPage(2), numberOfPage(3),
                                                                 numberOfPage(4)}));
  // Numbered as they join an empty list.
  std::vector<std::string> sequences;
  for (const std::string& line : lines(restored.out)) sequences.push_back(fields(line)[0]);
  EXPECT_EQ(sequences, (std::vector<std::string>{"1", "2", "3", "4"}));
  EXPECT_EQ(lines(restored.out).back(), "4\t" + numberOfPage(4) + "\t移动\t广东\t广州\t" + site_.url("/list_4.html"));

  const std::vector<std::string> sessions = lines(runCli({"sessions"}).out);
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_EQ(fields(sessions[1])[1], "campaign");
  EXPECT_EQ(fields(sessions[1])[4], "4");
  EXPECT_EQ(fields(sessions[1])[5], "completed");
}

TEST_F(CliSessionTest, TwoProcessesAtOnceNeverStoreANumberTwice) {
  Child one(listRun(1, 6, "shared"));
  Child two(listRun(4, 9, "shared"));
  const Finished first = one.finish(), second = two.finish();
  EXPECT_EQ(first.exitCode, 0) << first.err;
  EXPECT_EQ(second.exitCode, 0) << second.err;

  Finished restored = runCli({"restore", "--session", "shared"});
  std::multiset<std::string> expected;
  for (int n = 1; n <= 9; ++n) expected.insert(numberOfPage(n));
  EXPECT_EQ(numbersOf(restored.out), expected);
}

TEST_F(CliSessionTest, RestorePrintsAndExportsTheRowsAsTheRunDid) {
  engine_.route("/s", [&](const Request&) {
    Reply reply;
    reply.body = "<table cellpadding=\"0\"><tr><td><a onclick=\"return c({'F':'7'})\" href=\"" +
                 site_.url("/contact/1") + "\" target=\"_blank\">entry</a></td></tr></table>";
    return reply;
  });
  // Two numbers on one page: their order is the page's.
  site_.page("/contact/1", "13900139001 13800138000 13900139001");
  const fs::path runExport = dir_ / "run.txt", restoreExport = dir_ / "restore.txt";
  Finished run = runCli({"keywords", "--pages", "1", "--keyword", "手机", "--export", runExport.string()});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  ASSERT_EQ(lines(run.out).size(), 2u);

  Finished printed = runCli({"restore"});  // the latest session
  Finished exported = runCli({"restore", "--export", restoreExport.string()});

  EXPECT_EQ(printed.exitCode, 0) << printed.err;
  EXPECT_EQ(printed.out, run.out);
  EXPECT_EQ(exported.exitCode, 0) << exported.err;
  EXPECT_EQ(exported.out, run.out);
  EXPECT_EQ(readFile(restoreExport), readFile(runExport));
  EXPECT_EQ(fields(lines(runCli({"sessions"}).out).at(0))[3], "keywords");

  // The region filter, and its refusal of a region no row is in: the rows are printed all the same.
  const fs::path zhejiang = dir_ / "zhejiang.txt";
  Finished filtered = runCli({"restore", "--export", zhejiang.string(), "--region-kind", "province", "--region", "浙江"});
  EXPECT_EQ(filtered.exitCode, 0) << filtered.err;
  EXPECT_EQ(filtered.out, run.out);
  EXPECT_EQ(lines(readFile(zhejiang)).size(), 1u);
  Finished refused = runCli({"restore", "--export", (dir_ / "none.txt").string(), "--region-kind", "city",
                             "--region", "北京"});
  EXPECT_EQ(refused.exitCode, 2) << refused.err;
  EXPECT_EQ(refused.out, run.out);
  EXPECT_FALSE(fs::exists(dir_ / "none.txt"));
}

TEST_F(CliSessionTest, RestoreOfAnUnknownSessionIsRefused) {
  Finished none = runCli({"restore"});  // nothing recorded yet
  EXPECT_EQ(none.exitCode, 2);
  ASSERT_EQ(Child(listRun(1, 1, "known")).finish().exitCode, 0);
  Finished unknown = runCli({"restore", "--session", "unknown"});
  EXPECT_EQ(unknown.exitCode, 2);
  EXPECT_NE(unknown.err.find("unknown"), std::string::npos);
  EXPECT_EQ(unknown.out, "");
}

// Names as typed: scripts that code page 936 cannot hold stay apart, a name of
// digits is a name (ids are reached with --id), and the listing escapes what
// would break its columns or reach the terminal.
TEST_F(CliSessionTest, SessionNamesAreTakenAsTypedAndListedEscaped) {
  // Session i (id i + 1 in a new file) holds the number of page i + 1 only.
  const std::vector<std::string> names = {"한국", "☃☃", "1", "tab\tline\nend\x1b[31m"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    const int page = static_cast<int>(i) + 1;
    Finished run = Child(listRun(page, page, names[i])).finish();
    ASSERT_EQ(run.exitCode, 0) << names[i] << ": " << run.err;
    EXPECT_EQ(numbersOf(run.out), std::multiset<std::string>{numberOfPage(page)}) << names[i];
  }
  // The same name in another script is another session: nothing is skipped.
  Finished again = Child(listRun(1, 2, "☃☃")).finish();
  EXPECT_EQ(numbersOf(again.out), std::multiset<std::string>{numberOfPage(1)});

  const std::vector<std::string> listed = lines(runCli({"sessions"}).out);
  ASSERT_EQ(listed.size(), names.size());
  std::vector<std::string> listedNames;
  for (const std::string& line : listed) {
    ASSERT_EQ(fields(line).size(), 6u) << line;
    listedNames.push_back(fields(line)[1]);
  }
  EXPECT_EQ(listedNames, (std::vector<std::string>{"☃☃", "tab\\x09line\\x0aend\\x1b[31m", "1", "한국"}));

  // The session named "1" has the id 3; the id 1 is the session 한국.
  Finished byName = runCli({"restore", "--session", "1"});
  EXPECT_EQ(byName.exitCode, 0) << byName.err;
  EXPECT_EQ(numbersOf(byName.out), std::multiset<std::string>{numberOfPage(3)});
  Finished byId = runCli({"restore", "--id", "1"});
  EXPECT_EQ(byId.exitCode, 0) << byId.err;
  EXPECT_EQ(numbersOf(byId.out), std::multiset<std::string>{numberOfPage(1)});
  EXPECT_EQ(runCli({"restore", "--id", "99"}).exitCode, 2);
  EXPECT_EQ(runCli({"restore", "--id", "1", "--session", "1"}).exitCode, 2);  // one or the other
}

TEST_F(CliSessionTest, ForgetDeletesTheSessionNamedOrWithTheIdGiven) {
  for (const char* name : {"one", "two", "three"}) ASSERT_EQ(Child(listRun(1, 1, name)).finish().exitCode, 0);
  Finished byName = runCli({"forget", "--session", "two"});
  EXPECT_EQ(byName.exitCode, 0) << byName.err;
  Finished byId = runCli({"forget", "--id", "1"});
  EXPECT_EQ(byId.exitCode, 0) << byId.err;
  const std::vector<std::string> left = lines(runCli({"sessions"}).out);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(fields(left[0])[1], "three");
  EXPECT_EQ(runCli({"restore", "--session", "two"}).exitCode, 2);
  EXPECT_EQ(runCli({"forget", "--session", "two"}).exitCode, 2);  // no such session any more
  EXPECT_EQ(runCli({"forget"}).exitCode, 2);                      // a session must be named
}

// At the start of a run, sessions whose latest run ended more than keepDays ago go.
TEST_F(CliSessionTest, ARunStartsByForgettingSessionsPastTheirDays) {
  ASSERT_EQ(Child(listRun(1, 1, "old")).finish().exitCode, 0);
  ASSERT_EQ(Child(listRun(1, 1, "recent")).finish().exitCode, 0);
  test::execSql(dir_ / "sessions.sqlite",
                "UPDATE runs SET ended_at = ended_at - 31 * 86400000 WHERE session_id = "
                "(SELECT id FROM sessions WHERE name = 'old')");
  writeFile(settings_, readFile(settings_) + "keepDays=30\n");  // [session] is the last section
  ASSERT_EQ(runCli({"sessions"}).out.find("old") != std::string::npos, true);  // reading prunes nothing
  ASSERT_EQ(Child(listRun(2, 2, "new")).finish().exitCode, 0);
  std::vector<std::string> names;
  for (const std::string& line : lines(runCli({"sessions"}).out)) names.push_back(fields(line)[1]);
  EXPECT_EQ(names, (std::vector<std::string>{"new", "recent"}));
}

// `restore` and `sessions` treat their output as a run treats its own.
TEST_F(CliSessionTest, ReadingCommandsThatCannotWriteSayItWithStatus1) {
  ASSERT_EQ(Child(listRun(1, 3, "s")).finish().exitCode, 0);
  for (const std::vector<std::string>& args : {std::vector<std::string>{"sessions"},
                                               std::vector<std::string>{"restore", "--session", "s"}}) {
    Finished full = Child(command(args), "/dev/full").finish(60s);
    EXPECT_EQ(full.exitCode, 1) << args[0] << ": " << full.err;
    EXPECT_NE(full.err.find("zorvek-cli: cannot write to stdout: No space left on device"), std::string::npos)
        << full.err;
  }
}

// `restore | head -1`: the reader goes after a line, and the restore ends there.
TEST_F(CliSessionTest, RestoreEndsWhenItsReaderGoes) {
  ASSERT_EQ(Child(listRun(1, 1, "big")).finish().exitCode, 0);
  test::execSql(dir_ / "sessions.sqlite",
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300000) "
                "INSERT INTO rows (session_id, sequence, number, type, province, city, source_url) "
                "SELECT 1, i, '1390000' || i, '移动', '广东', '广州', 'http://127.0.0.1/list_' || i || '.html' FROM n");
  Child child(command({"restore", "--session", "big"}));
  ASSERT_TRUE(child.waitForStdout("\n", 60s));
  child.closeStdout();
  Finished restored = child.finish(60s);
  EXPECT_EQ(restored.exitCode, 141) << restored.err;
  EXPECT_EQ(restored.err, "");
}

// Another process holds the session file's write lock from before the run
// until after it: a run that adds to a named session cannot tell which numbers
// the session holds and is refused; any other run goes on unrecorded and says so.
struct LockedAtStartCase {
  const char* name;
  const char* session;  // "" for a run of its own
  int exitCode;
  std::size_t printed;
};

class CliLockedAtStartTest : public CliSessionTest, public testing::WithParamInterface<LockedAtStartCase> {};

TEST_P(CliLockedAtStartTest, TheRunIsRefusedOrSaysItIsUnrecorded) {
  ASSERT_EQ(Child(listRun(1, 2, "campaign")).finish().exitCode, 0);
  test::HeldWriteLock other(dir_ / "sessions.sqlite");
  ASSERT_TRUE(other.held());
  Finished run = Child(listRun(1, 3, GetParam().session)).finish();
  EXPECT_EQ(run.exitCode, GetParam().exitCode) << run.err;
  EXPECT_EQ(lines(run.out).size(), GetParam().printed);
  EXPECT_NE(run.err.find("cannot begin the session"), std::string::npos) << run.err;
  other.release();
  EXPECT_EQ(lines(runCli({"sessions"}).out).size(), 1u);  // only the first run's
}

INSTANTIATE_TEST_SUITE_P(Runs, CliLockedAtStartTest,
                         testing::Values(LockedAtStartCase{"NamedSession", "campaign", 2, 0},
                                         LockedAtStartCase{"SessionOfItsOwn", "", 4, 3}),
                         [](const testing::TestParamInfo<LockedAtStartCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(CliSessionTest, RowsThatCannotBeStoredBeforeTheEndAreSaidAndTheStatusIsNeverZeroEvenAfterASigterm) {
  // Page 2 is answered once the test holds the file's lock, so its row comes after the lock.
  std::promise<void> arrived, answer;
  std::shared_future<void> answered = answer.get_future().share();
  site_.route("/list_2.html", [&arrived, answered](const Request&) {
    arrived.set_value();
    answered.wait_for(60s);
    Reply reply;
    reply.body = "<p>tel " + numberOfPage(2) + "</p>";
    return reply;
  });
  ASSERT_EQ(Child(listRun(9, 9, "")).finish().exitCode, 0);  // the file is made
  Child child(listRun(1, 3, ""));
  ASSERT_EQ(arrived.get_future().wait_for(60s), std::future_status::ready);
  test::HeldWriteLock other(dir_ / "sessions.sqlite");
  ASSERT_TRUE(other.held());
  answer.set_value();
  // Completed: the last rows wait for the lock in the final flush, where a stopping signal finds them.
  ASSERT_TRUE(child.waitForStderr("查找页面完毕", 60s)) << child.outSoFar();
  child.signal(SIGTERM);
  Finished run = child.finish();
  other.release();
  // 4 when the signal found the final flush; 143 when it came just before,
  // while the completed run's last texts were printed (it then acts as Stop).
  EXPECT_TRUE(run.exitCode == 4 || run.exitCode == 143) << run.exitCode << "\n" << run.err;
  EXPECT_EQ(numbersOf(run.out), (std::multiset<std::string>{numberOfPage(1), numberOfPage(2), numberOfPage(3)}));
  const std::string told = "会话记录失败:database is locked";
  ASSERT_NE(run.err.find(told), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find(told), run.err.rfind(told));  // once
}

}  // namespace
}  // namespace zorvek
