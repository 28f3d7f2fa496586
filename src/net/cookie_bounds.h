// Browser-like bounds on the cookie store. A site that sets a few dozen new
// cookies on every page would otherwise grow the store, every request to it and
// the saved cookie file without end; curl keeps whatever it is sent.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zorvek {

// A store past a bound is cut back to this share of it, so that the next
// pages have room before another check is due. With the default bounds a domain
// goes from 180 to 150 cookies, as browsers purge.
constexpr std::size_t cookieRoomAfterTrim(std::size_t bound) { return bound - bound / 6; }

// Chooses which cookies go, oldest first. Not thread-safe: one caller at a time.
class CookieTrimmer {
 public:
  CookieTrimmer(std::size_t maxPerDomain, std::size_t maxTotal);

  // `lines` is the whole store in Netscape format, in the store's own order,
  // which lists the cookies of one domain in the order they were first set.
  // Returns the lines to expire; when the store is past a bound they leave at
  // most cookieRoomAfterTrim(bound) cookies per domain and in total.
  std::vector<std::string> excess(const std::vector<std::string>& lines);

  // What is left after the last excess(): the size of the fullest domain and of the store.
  std::size_t fullestDomainLeft() const { return fullestLeft_; }
  std::size_t totalLeft() const { return totalLeft_; }

  std::size_t maxPerDomain() const { return maxPerDomain_; }
  std::size_t maxTotal() const { return maxTotal_; }

 private:
  std::size_t maxPerDomain_;
  std::size_t maxTotal_;
  // When each cookie (domain, path, name) was first listed: cookies of different
  // domains are ordered by the check that first saw them.
  std::unordered_map<std::string, std::uint64_t> firstSeen_;
  std::uint64_t checks_ = 0;
  std::size_t fullestLeft_ = 0;
  std::size_t totalLeft_ = 0;
};

// Tells when the store may have passed a bound, without listing it. Every
// change to a shared curl cookie store happens under the store's lock, and a
// transfer takes that lock once for each cookie it stores (and about twice more,
// to pick the cookies it sends and to let go of the store), so the lockings since
// the last check bound the cookies added.
class CookieGrowthWatch {
 public:
  void storeLocked() { lockings_.fetch_add(1, std::memory_order_relaxed); }
  std::uint64_t lockings() const { return lockings_.load(std::memory_order_relaxed); }

  // After a check that listed the store when `lockings()` was `lockingsAtListing`
  // and left it with `fullestDomain` and `total` cookies.
  void checked(std::uint64_t lockingsAtListing, std::size_t fullestDomain, std::size_t total,
               const CookieTrimmer& limits);
  // After a change that may add many cookies under one locking (a cookie file read).
  void checkNeeded() { forced_ = true; }
  bool checkDue() const;

 private:
  std::atomic<std::uint64_t> lockings_{0};
  // Read and written by one checker at a time.
  std::uint64_t lockingsAtCheck_ = 0;
  std::uint64_t room_ = 0;  // cookies that may still arrive before a bound can be passed
  bool forced_ = false;
};

}  // namespace zorvek
