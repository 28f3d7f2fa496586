#include "crawl/list_page_links.h"

#include <exception>

#include <boost/regex.hpp>

#include "text/ansi_text.h"
#include "net/url_resolution.h"

namespace zorvek {

namespace {

constexpr auto kPatternOptions = boost::regex::perl | boost::regex::icase | boost::regex::mod_s;

// Only absolute http links in the first attribute of an anchor; an unquoted
// href runs on to the next quote, bar or ">".
const boost::regex& httpLinkPattern() {
  static const boost::regex pattern(R"re(<a\s+href\s*=\s*[\ "| ']?(http://.*?)['|"|>])re", kPatternOptions);
  return pattern;
}

// The same anchors, with https links as well.
const boost::regex& httpOrHttpsLinkPattern() {
  static const boost::regex pattern(R"re(<a\s+href\s*=\s*[\ "| ']?(https?://.*?)['|"|>])re", kPatternOptions);
  return pattern;
}

// The same anchors, with whatever the href holds.
const boost::regex& anyLinkPattern() {
  static const boost::regex pattern(R"re(<a\s+href\s*=\s*[\ "| ']?(.*?)['|"|>])re", kPatternOptions);
  return pattern;
}

std::vector<std::string> groupOneOfEveryMatch(std::string_view text, const boost::regex& pattern) {
  std::vector<std::string> found;
  try {
    boost::cregex_iterator it(text.data(), text.data() + text.size(), pattern);
    for (boost::cregex_iterator end; it != end; ++it) found.emplace_back((*it)[1].first, (*it)[1].second);
  } catch (const std::exception&) {
    // A page too complex for the matcher keeps the links found before it gave up.
  }
  return found;
}

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool isEdgeBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && isEdgeBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isEdgeBlank(text.back())) text.remove_suffix(1);
  return text;
}

// "mailto:", "javascript:", "ftp://" ...: a scheme name and a colon before any "/", "?" or "#".
bool hasScheme(std::string_view link) {
  const std::size_t colon = link.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  const auto isLetter = [](char c) { return c >= 'a' && c <= 'z'; };
  if (!isLetter(link[0])) return false;
  for (char c : link.substr(1, colon - 1)) {
    if (!isLetter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

// The link to follow for one href of the any-link pattern, or "" for none.
std::string linkToFollow(std::string_view href, std::string_view base, LinkRules rules) {
  // Absolute links keep their bytes, as the plain pattern gives them.
  if (startsWith(href, "http://")) return std::string(href);
  if (startsWith(href, "https://")) return rules.followHttps ? std::string(href) : std::string();
  const std::string_view relative = trimmed(href);
  // An empty or fragment-only link is the list page itself, which full mode does not harvest.
  if (relative.empty() || relative.front() == '#' || hasScheme(relative)) return {};
  return resolveUrl(base, relative).value_or(std::string());
}

}  // namespace

std::vector<std::string> findListPageLinks(std::string_view lowerCasedPage) {
  return groupOneOfEveryMatch(lowerCasedPage, httpLinkPattern());
}

std::vector<std::string> listPageLinks(const FetchResult& page, LinkRules rules) {
  const std::string lowered = text::lowerAscii(text::untilZero(page.body));
  if (!rules.followRelative) {
    return groupOneOfEveryMatch(lowered, rules.followHttps ? httpOrHttpsLinkPattern() : httpLinkPattern());
  }
  std::vector<std::string> links;
  for (const std::string& href : groupOneOfEveryMatch(lowered, anyLinkPattern())) {
    std::string link = linkToFollow(href, page.finalUrl, rules);
    if (!link.empty()) links.push_back(std::move(link));
  }
  return links;
}

}  // namespace zorvek
