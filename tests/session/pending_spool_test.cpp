// The local spool of a shared session: changes come back in the order they
// were added, and forgetting those one process handed on never forgets a
// change another process added meanwhile.
#include <gtest/gtest.h>

#include <filesystem>

#include "session/pending_spool.h"
#include "support/run_folder.h"
#include "support/test_files.h"

namespace zorvek {
namespace {

namespace fs = std::filesystem;

SharedChange append(const std::string& number) {
  SharedChange change;
  change.session = 1;
  change.run = 1;
  change.row[Number] = number;
  return change;
}

std::vector<std::string> numbersOf(const std::vector<PendingSpool::Entry>& entries) {
  std::vector<std::string> numbers;
  for (const PendingSpool::Entry& entry : entries) numbers.push_back(entry.second.row[Number]);
  return numbers;
}

class PendingSpoolTest : public testing::Test {
 protected:
  void SetUp() override {
    file_ = test::freshSqliteFile("spool_");
  }
  std::unique_ptr<PendingSpool> open() {
    std::string error;
    auto spool = PendingSpool::open(file_.string(), "zorvek@/db", &error);
    EXPECT_TRUE(spool) << error;
    return spool;
  }
  fs::path file_;
};

TEST_F(PendingSpoolTest, AHandOnForgetsOnlyWhatItRead) {
  auto handingOn = open(), adding = open();  // two processes on one machine
  ASSERT_TRUE(adding->add({append("13800138001")}));
  const std::vector<PendingSpool::Entry> read = handingOn->oldest(10);
  ASSERT_EQ(numbersOf(read), std::vector<std::string>{"13800138001"});
  // Meanwhile the other process hands the same change on, and then adds one more.
  adding->dropThrough(adding->oldest(10).back().first);
  ASSERT_TRUE(adding->add({append("13800138002")}));

  handingOn->dropThrough(read.back().first);
  EXPECT_EQ(numbersOf(open()->oldest(10)), std::vector<std::string>{"13800138002"});
}

TEST_F(PendingSpoolTest, ChangesLeftByAnEarlierVersionAreKeptInTheirOrder) {
  test::writeSqliteFile(file_,
                        "CREATE TABLE shared_pending (id INTEGER PRIMARY KEY, server TEXT NOT NULL, kind INTEGER "
                        "NOT NULL, session_id INTEGER NOT NULL, run_id INTEGER NOT NULL, sequence BLOB, number BLOB, "
                        "type BLOB, province BLOB, city BLOB, source_url BLOB, ending INTEGER NOT NULL, at INTEGER "
                        "NOT NULL);"
                        "INSERT INTO shared_pending VALUES (7, 'zorvek@/db', 0, 1, 1, '1', '13800138007', '', '', "
                        "'', '', 0, 0), (3, 'zorvek@/db', 0, 1, 1, '2', '13800138003', '', '', '', '', 0, 0);");
  auto spool = open();
  ASSERT_TRUE(spool->add({append("13800138009")}));
  EXPECT_EQ(numbersOf(spool->oldest(10)), (std::vector<std::string>{"13800138003", "13800138007", "13800138009"}));
}

}  // namespace
}  // namespace zorvek
