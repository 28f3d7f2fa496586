/*
 * Picks the oldest cookies to expire from a full listing of the store, first within each domain
 * and then across all the survivors. Ages come from `firstSeen_`, which carries over between
 * checks, so one trimmer must see a store's successive listings. The counts left by a trim go to
 * CookieGrowthWatch, which turns them into the number of store lockings that can pass before a new
 * listing is needed.
 */
#include "net/cookie_bounds.h"

#include <algorithm>

#include "net/cookie_lines.h"

namespace zorvek {

// A bound of 0 is raised to 1, and cookieRoomAfterTrim(1) is 1, so a trim always keeps at least
// one cookie of a store that has any.
CookieTrimmer::CookieTrimmer(std::size_t maxPerDomain, std::size_t maxTotal)
    : maxPerDomain_(std::max<std::size_t>(1, maxPerDomain)), maxTotal_(std::max<std::size_t>(1, maxTotal)) {}

std::vector<std::string> CookieTrimmer::excess(const std::vector<std::string>& lines) {
  ++checks_;
  // Age of each cookie: the check that first saw it, then its place in the
  // listing (which keeps a domain's cookies in the order they were set).
  struct Cookie {
    std::uint64_t seen;
    std::size_t place;
    bool dropped = false;
  };
  std::vector<Cookie> cookies;
  cookies.reserve(lines.size());
  std::unordered_map<std::string, std::uint64_t> seen;
  seen.reserve(lines.size());
  std::vector<std::string> identities;
  identities.reserve(lines.size());
  std::unordered_map<std::string, std::vector<std::size_t>> byDomain;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    identities.push_back(cookieIdentity(lines[i]));
    const std::string& identity = identities.back();
    auto known = firstSeen_.find(identity);
    // A new cookie gets this check's number; a known one keeps its old number even when its value
    // has changed, as the value is no part of the identity.
    std::uint64_t when = known == firstSeen_.end() ? checks_ : known->second;
    seen.emplace(identity, when);
    cookies.push_back({when, i});
    byDomain[identity.substr(0, identity.find('\t'))].push_back(i);
  }
  firstSeen_ = std::move(seen);  // forgets the cookies that are gone

  auto older = [&](std::size_t a, std::size_t b) {
    return cookies[a].seen != cookies[b].seen ? cookies[a].seen < cookies[b].seen : a < b;
  };
  std::vector<std::string> drop;
  auto dropOldest = [&](std::vector<std::size_t>& members, std::size_t keep) {
    if (members.size() <= keep) return;
    std::sort(members.begin(), members.end(), older);
    for (std::size_t i = 0; i + keep < members.size(); ++i) {
      cookies[members[i]].dropped = true;
      drop.push_back(expiredCookieCopy(lines[members[i]]));
    }
    members.erase(members.begin(), members.end() - static_cast<std::ptrdiff_t>(keep));
  };

  // Every check leaves room below the bounds, so that checks stay rare.
  const std::size_t keepPerDomain = cookieRoomAfterTrim(maxPerDomain_);
  fullestLeft_ = 0;
  for (auto& [domain, members] : byDomain) {
    // With a bound of 180, a domain holding 160 cookies keeps its youngest 150.
    dropOldest(members, keepPerDomain);
    fullestLeft_ = std::max(fullestLeft_, members.size());
  }
  std::vector<std::size_t> left;
  for (std::size_t i = 0; i < cookies.size(); ++i)
    if (!cookies[i].dropped) left.push_back(i);
  dropOldest(left, cookieRoomAfterTrim(maxTotal_));
  totalLeft_ = left.size();
  // The total trim may have shrunk the fullest domain further, so this is an upper limit; too high
  // a figure only brings the next check sooner.
  fullestLeft_ = std::min(fullestLeft_, totalLeft_);
  // A dropped cookie that is set again later then counts as new, not as one of the oldest.
  for (auto& cookie : cookies)
    if (cookie.dropped) firstSeen_.erase(identities[cookie.place]);
  return drop;
}

void CookieGrowthWatch::checked(std::uint64_t lockingsAtListing, std::size_t fullestDomain, std::size_t total,
                                const CookieTrimmer& limits) {
  lockingsAtCheck_ = lockingsAtListing;
  std::size_t domainRoom = limits.maxPerDomain() > fullestDomain ? limits.maxPerDomain() - fullestDomain : 0;
  std::size_t totalRoom = limits.maxTotal() > total ? limits.maxTotal() - total : 0;
  // With 150 of 180 cookies left in the fullest domain and ample total room, this is 30:
  // checkDue() turns true at the 31st locking after the listing.
  room_ = std::min(domainRoom, totalRoom);
  forced_ = false;
}

bool CookieGrowthWatch::checkDue() const { return forced_ || lockings() - lockingsAtCheck_ > room_; }

}  // namespace zorvek
