// The links that the directory crawl finds on a list page in full mode.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "net/page_fetcher.h"

namespace zorvek {

// Which links besides absolute http ones the crawl takes. Both off is the
// plain rule: only links written "http://...".
struct LinkRules {
  bool followHttps = false;     // also links written "https://..."
  bool followRelative = false;  // also relative links, resolved against the list page
};

// Group 1 of every match of the plain link pattern in (already lower-cased) page text.
std::vector<std::string> findListPageLinks(std::string_view lowerCasedPage);

// The links of a fetched list page, in page order, before the link filter.
// The page is lower-cased first, so links come out lower-cased. Absolute links
// are taken as written. A relative link (trimmed of edge blanks) is resolved
// against the page's final URL, without its fragment; empty and fragment-only
// links ("#top") and links of any other scheme (mailto:, javascript:, ftp:)
// are left out. A <base> element is not looked at.
std::vector<std::string> listPageLinks(const FetchResult& page, LinkRules rules);

}  // namespace zorvek
