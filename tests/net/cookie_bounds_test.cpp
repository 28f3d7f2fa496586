/*
 * Exercises the trimmer that keeps a cookie store within a bound per domain and a bound in all.
 * Cookies are tab-separated lines; the trimmer is given the whole list and returns the ones to
 * drop, oldest first, rewritten as expired. Age comes from the order in the list and from earlier
 * calls on the same trimmer, so a trimmer has to be kept for as long as its history matters.
 */
#include "net/cookie_bounds.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/cookie_lines.h"

namespace zorvek {
namespace {

// Seven fields as in a Netscape cookie file. The expiry defaults to a far time, and "0" makes a
// session cookie.
std::string cookie(const std::string& domain, const std::string& name, const std::string& expiry = "2000000000") {
  return domain + "\tTRUE\t/\tFALSE\t" + expiry + "\t" + name + "\tvalue";
}

std::vector<std::string> namesOf(const std::vector<std::string>& lines) {
  std::vector<std::string> names;
  // The name is the sixth field, index 5, so each line needs at least six.
  for (const auto& line : lines) names.emplace_back(cookieFields(line)[5]);
  return names;
}

// A bound of 100 is out of reach for these lists and leaves only the other one at work.
struct TrimCase {
  const char* name;
  std::size_t maxPerDomain, maxTotal;
  std::vector<std::string> lines;
  std::vector<std::string> dropped;  // names, in the order they go
};

TEST(CookieTrimmer, DropsTheOldestCookiesPastABound) {
  const std::vector<TrimCase> cases = {
      {"within the bounds", 6, 12, {cookie("a.cn", "a1"), cookie("b.cn", "b1")}, {}},
      // A bound of 6 is cut back to 5.
      {"one domain past its bound",
       6,
       100,
       {cookie("a.cn", "a1"), cookie("b.cn", "b1"), cookie("a.cn", "a2"), cookie("a.cn", "a3"), cookie("a.cn", "a4"),
        cookie("a.cn", "a5"), cookie("a.cn", "a6"), cookie("a.cn", "a7")},
       {"a1", "a2"}},
      {"leading dot, HttpOnly and capitals name one domain",
       6,
       100,
       {cookie(".A.cn", "a1"), cookie("#HttpOnly_a.cn", "a2"), cookie("a.CN", "a3"), cookie("a.cn", "a4"),
        cookie(".a.cn", "a5"), cookie("a.cn", "a6"), cookie("a.cn", "a7"), cookie("www.a.cn", "w1")},
       {"a1", "a2"}},
      {"session cookies count too",
       6,
       100,
       {cookie("a.cn", "s1", "0"), cookie("a.cn", "s2", "0"), cookie("a.cn", "p1"), cookie("a.cn", "p2"),
        cookie("a.cn", "p3"), cookie("a.cn", "s3", "0"), cookie("a.cn", "p4")},
       {"s1", "s2"}},
      {"the total past its bound", 100, 6,
       {cookie("a.cn", "a1"), cookie("a.cn", "a2"), cookie("b.cn", "b1"), cookie("b.cn", "b2"), cookie("c.cn", "c1"),
        cookie("c.cn", "c2"), cookie("c.cn", "c3")},
       {"a1", "a2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new trimmer for each case, since one that had seen earlier lists would judge age by them.
    // Seven cookies under a bound of 6 lose two, which leaves 5.
    CookieTrimmer trimmer(c.maxPerDomain, c.maxTotal);
    const auto dropped = trimmer.excess(c.lines);
    EXPECT_EQ(namesOf(dropped), c.dropped);
    for (const auto& line : dropped) EXPECT_TRUE(isExpiredCookie(line)) << line;
    EXPECT_EQ(trimmer.totalLeft(), c.lines.size() - c.dropped.size());
  }
}

TEST(CookieTrimmer, CookiesSeenByAnEarlierCheckAreOlderThanAnyListedLater) {
  CookieTrimmer trimmer(100, 6);  // cut back to 5 in all
  std::vector<std::string> store = {cookie("z.cn", "z1"), cookie("z.cn", "z2"), cookie("z.cn", "z3")};
  EXPECT_TRUE(trimmer.excess(store).empty());
  // New cookies of another domain that the store happens to list first.
  store.insert(store.begin(), {cookie("a.cn", "a1"), cookie("a.cn", "a2"), cookie("a.cn", "a3")});
  // Three old and three new cookies just reach the bound of 6, and one has to go to get back to 5.
  // By list order it would be a1; the earlier call makes z1 the oldest.
  const auto dropped = trimmer.excess(store);
  EXPECT_EQ(namesOf(dropped), (std::vector<std::string>{"z1"}));
  // The dropped line is the same cookie, expired: every other field stays.
  ASSERT_EQ(dropped.size(), 1u);
  // Only the fifth field differs from the line put in: the expiry 2000000000 has become 1, long
  // past.
  EXPECT_EQ(dropped[0], "z.cn\tTRUE\t/\tFALSE\t1\tz1\tvalue");
}

}  // namespace
}  // namespace zorvek
