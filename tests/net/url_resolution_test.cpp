// Relative links made absolute with libcurl's URL API.
#include "net/url_resolution.h"

#include <gtest/gtest.h>

namespace zorvek {
namespace {

TEST(UrlResolutionTest, ReferencesResolveAgainstTheBaseWithoutFragments) {
  // The base has a file name and a query so that both can be seen to go: "x.html" replaces
  // "list.html?page=2", while "?q=1" keeps the file name and replaces only "page=2".
  const std::string base = "http://127.0.0.1:8080/dir/sub/list.html?page=2";
  struct Case {
    const char* reference;
    // Empty when the reference gives no address to fetch, as for the mailto link.
    std::optional<std::string> resolved;
  } cases[] = {
      {"./x.html", "http://127.0.0.1:8080/dir/sub/x.html"},
      {"../x.html", "http://127.0.0.1:8080/dir/x.html"},
      {"../../../x.html", "http://127.0.0.1:8080/x.html"},  // no climbing above the root
      {"/x.html", "http://127.0.0.1:8080/x.html"},
      {"x.html", "http://127.0.0.1:8080/dir/sub/x.html"},
      {"?q=1", "http://127.0.0.1:8080/dir/sub/list.html?q=1"},
      {"x.html#part", "http://127.0.0.1:8080/dir/sub/x.html"},
      {"//other.cn/y", "http://other.cn/y"},
      {"https://other.cn/z#f", "https://other.cn/z"},
      {"x y.html", "http://127.0.0.1:8080/dir/sub/x%20y.html"},
      {"\xB9\xAB.html", "http://127.0.0.1:8080/dir/sub/%b9%ab.html"},
      {"mailto:a@b.cn", std::nullopt},
  };
  for (const Case& c : cases) {
    // Every case fails at the same expectation, so the trace tells which reference it was.
    SCOPED_TRACE(c.reference);
    EXPECT_EQ(resolveUrl(base, c.reference), c.resolved);
  }
}

TEST(UrlResolutionTest, TheBaseKeepsItsBytesAndMustBeAbsolute) {
  // Bytes above ASCII stay raw in the base, though the same two in a reference come out as %b9%ab.
  EXPECT_EQ(resolveUrl("http://h.cn/\xB9\xAB/list", "x"), "http://h.cn/\xB9\xAB/x");
  EXPECT_EQ(resolveUrl("http://h.cn", "x"), "http://h.cn/x");
  // Without a scheme and host there is nothing to resolve against, so the result is empty rather
  // than a relative path.
  EXPECT_EQ(resolveUrl("", "x"), std::nullopt);
  EXPECT_EQ(resolveUrl("/dir/list", "x"), std::nullopt);
}

}  // namespace
}  // namespace zorvek
