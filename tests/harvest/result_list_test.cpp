#include "harvest/result_list.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "support/cp936_texts.h"

namespace zorvek {
namespace {

using test::kBeijing;
using test::kMobile;

// 北海 in code page 936: it begins with the byte pair of 北, as 北京 does.
const std::string kBeihai = "\xB1\xB1\xBA\xA3";

std::string numberFor(int i) { return std::to_string(13800000000LL + i); }

class ResultListTest : public testing::Test {
 protected:
  // Five rows numbered 1 to 5, numbers ...000 to ...004.
  void fillFive() {
    for (int i = 0; i < 5; ++i) {
      list.append(numberFor(i), kMobile, i % 2 ? kBeihai : kBeijing, "c" + std::to_string(i),
                  "http://p/" + std::to_string(i));
    }
  }
  ResultList list;
};

TEST_F(ResultListTest, AppendNumbersRowsWithTheNewCountAndKeepsTheColumns) {
  EXPECT_EQ(list.append("13800138000", kMobile, kBeijing, kBeijing, "http://a/"), 0);
  EXPECT_EQ(list.append("15912345678", kMobile, "", "", ""), 1);
  EXPECT_EQ(list.count(), 2);
  const ResultRow row = list.rowAt(0);
  EXPECT_EQ(row.columns, (std::array<std::string, 6>{"1", "13800138000", kMobile, kBeijing,
                                                      kBeijing, "http://a/"}));
  EXPECT_EQ(list.rowAt(1)[Sequence], "2");
  EXPECT_EQ(list.rowAt(1)[Province], "");
}

TEST_F(ResultListTest, OutOfRangePositionsGiveEmptyRowsAndRemoveNothing) {
  fillFive();
  EXPECT_EQ(list.rowAt(-1), ResultRow{});
  EXPECT_EQ(list.rowAt(5), ResultRow{});
  list.removeAt(5);
  list.removeAt(-1);
  EXPECT_EQ(list.count(), 5);
}

// The index must follow removals: rows after the removed one move up.
TEST_F(ResultListTest, FindNumberFollowsRemovals) {
  fillFive();
  list.removeAt(1);
  EXPECT_EQ(list.findNumber(numberFor(1)), -1);
  EXPECT_EQ(list.findNumber(numberFor(0)), 0);
  EXPECT_EQ(list.findNumber(numberFor(2)), 1);
  EXPECT_EQ(list.findNumber(numberFor(4)), 3);
  list.removeAt(3);  // the last row
  EXPECT_EQ(list.findNumber(numberFor(4)), -1);
  list.removeAt(0);  // the first row
  EXPECT_EQ(list.findNumber(numberFor(2)), 0);
  EXPECT_EQ(list.findNumber(numberFor(3)), 1);
  EXPECT_EQ(list.count(), 2);
  EXPECT_EQ(list.rowAt(1)[Number], numberFor(3));
}

TEST_F(ResultListTest, SequenceIsNeverRenumbered) {
  fillFive();
  list.removeAt(1);
  EXPECT_EQ(list.rowAt(1)[Sequence], "3");  // the old third row keeps its text
  const int position = list.append(numberFor(1), kMobile, "", "", "");
  EXPECT_EQ(position, 4);
  EXPECT_EQ(list.rowAt(4)[Sequence], "5");  // as the old fifth row shows
  EXPECT_EQ(list.rowAt(3)[Sequence], "5");
  EXPECT_EQ(list.findNumber(numberFor(1)), 4);
}

TEST_F(ResultListTest, FindNumberComparesTheWholeText) {
  fillFive();
  EXPECT_EQ(list.findNumber(numberFor(3).substr(0, 10)), -1);
  EXPECT_EQ(list.findNumber(numberFor(3) + "9"), -1);
  EXPECT_EQ(list.findNumber(""), -1);
}

struct FindCase {
  const char* name;
  int column;
  std::string text;
  bool prefix;
  int expected;
};

class ResultListFindFirst : public testing::TestWithParam<FindCase> {};

TEST_P(ResultListFindFirst, GivesTheFirstMatchingRow) {
  ResultList list;
  list.append("13800000000", kMobile, kBeihai, "", "http://a/x");
  list.append("13800000001", kMobile, kBeijing, kBeijing, "http://a/");
  list.append("13800000002", "T", kBeijing, "", "http://b/");
  const FindCase& c = GetParam();
  EXPECT_EQ(list.findFirst(c.column, c.text, c.prefix), c.expected);
}

const FindCase kFindCases[] = {
    {"ExactProvince", Province, kBeijing, false, 1},
    {"PrefixOfDoubleByteName", Province, "\xB1\xB1", true, 0},  // 北 begins both names
    {"PrefixIsWholeText", Province, kBeijing, true, 1},
    {"PrefixLongerThanCell", City, kBeijing + "x", true, -1},
    {"ExactNeedsWholeCell", Province, "\xB1\xB1", false, -1},
    {"EmptyExactFindsEmptyCell", City, "", false, 0},
    {"EmptyPrefixFindsFirstRow", SourceUrl, "", true, 0},
    {"UrlExact", SourceUrl, "http://a/", false, 1},
    {"NumberPrefix", Number, "1380000000", true, 0},
    {"NumberExactUsesIndex", Number, "13800000002", false, 2},
    {"Sequence", Sequence, "3", false, 2},
    {"TypeAbsent", Type, "X", false, -1},
    {"ColumnBelowRange", -1, "", true, -1},
    {"ColumnAboveRange", 6, "", true, -1},
};

INSTANTIATE_TEST_SUITE_P(Cases, ResultListFindFirst, testing::ValuesIn(kFindCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Many threads append and look up at once (the user-interface thread reads
// and removes while workers append): every number lands exactly once and the
// index agrees with the rows.
TEST(ResultListConcurrency, ConcurrentAppendsRemovalsAndReadsStayConsistent) {
  ResultList list;
  constexpr int kThreads = 4, kPerThread = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&list, t] {
      for (int i = 0; i < kPerThread; ++i) {
        list.append(numberFor(t * kPerThread + i), "T", "", "", "");
        list.findNumber(numberFor(i));
      }
    });
  }
  threads.emplace_back([&list] {
    // Only this thread removes, so a row seen here is still there to remove.
    for (int removed = 0; removed < 200;) {
      if (list.count() == 0) {
        std::this_thread::yield();
        continue;
      }
      list.removeAt(0);
      ++removed;
      list.rowAt(list.count() - 1);
    }
  });
  for (auto& thread : threads) thread.join();
  ASSERT_EQ(list.count(), kThreads * kPerThread - 200);
  for (int position = 0; position < list.count(); ++position) {
    ASSERT_EQ(list.findNumber(list.rowAt(position)[Number]), position);
  }
}

}  // namespace
}  // namespace zorvek
