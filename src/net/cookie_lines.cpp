/*
 * Splits a store line at its tabs and derives from the fields what the trimming needs: expiry,
 * domain, identity and an expired copy. The functions keep no state. Those that need fields by
 * position first check for all seven, so a comment or a broken line yields a neutral result
 * instead of a read past the end.
 */
#include "net/cookie_lines.h"

#include <cstdlib>
#include <ctime>

#include "text/ansi_text.h"

namespace zorvek {

namespace {

constexpr std::string_view kHttpOnlyPrefix = "#HttpOnly_";

enum Field { kDomain = 0, kPath = 2, kExpiry = 4, kName = 5, kFieldCount = 7 };

std::string_view domainField(std::string_view line) {
  if (line.substr(0, kHttpOnlyPrefix.size()) == kHttpOnlyPrefix) line.remove_prefix(kHttpOnlyPrefix.size());
  std::string_view domain = line.substr(0, line.find('\t'));
  while (!domain.empty() && domain.front() == '.') domain.remove_prefix(1);
  return domain;
}

}  // namespace

// The views point into `line`, which must outlive them. Empty fields are kept so that positions
// hold: an empty line gives one empty field.
std::vector<std::string_view> cookieFields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  for (;;) {
    std::size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  return fields;
}

long long cookieExpiry(std::string_view line) {
  auto fields = cookieFields(line);
  if (fields.size() < kFieldCount) return 0;
  // atoll needs a terminated string, which a view does not promise; text that is not a number
  // gives 0, the same as a session cookie.
  return std::atoll(std::string(fields[kExpiry]).c_str());
}

bool isPersistentCookie(std::string_view line) { return cookieExpiry(line) != 0; }

bool isExpiredCookie(std::string_view line) {
  long long expiry = cookieExpiry(line);
  return expiry != 0 && expiry <= static_cast<long long>(std::time(nullptr));
}

std::string cookieDomain(std::string_view line) { return text::lowerAscii(domainField(line)); }

std::string cookieIdentity(std::string_view line) {
  auto fields = cookieFields(line);
  std::string identity = cookieDomain(line);
  if (fields.size() < kFieldCount) return identity;
  identity += '\t';
  identity += fields[kPath];
  identity += '\t';
  identity += fields[kName];
  return identity;
}

bool cookieDomainHasLabel(std::string_view line, std::string_view label) {
  const std::string domain = cookieDomain(line);
  const std::string wanted = text::lowerAscii(label);
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = domain.find('.', start);
    // Compares whole labels, so a `label` that itself contains a dot never matches.
    if (domain.compare(start, dot == std::string::npos ? std::string::npos : dot - start, wanted) == 0) return true;
    if (dot == std::string::npos) return false;
    start = dot + 1;
  }
}

std::string expiredCookieCopy(std::string_view line) {
  auto fields = cookieFields(line);
  std::string out;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += '\t';
    // The expiry is 1 and not 0, since 0 would mark a session cookie. The other fields, the
    // HttpOnly prefix included, are copied unchanged so that the line still names the same cookie.
    out += i == kExpiry ? std::string_view("1") : fields[i];
  }
  return out;
}

}  // namespace zorvek
