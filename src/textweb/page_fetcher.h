// The system's only road onto the network: one URL in, the body bytes out.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zorvek {

struct FetcherSettings {
  long connectTimeoutMs = 15000;
  long lowSpeedBytesPerSecond = 1024;  // a transfer below this rate ...
  long lowSpeedSeconds = 30;           // ... for this long is abandoned
  long totalTimeoutMs = 120000;        // backstop for one whole transfer
  long maxRedirects = 10;
  std::size_t maxBodyBytes = 32u << 20;
  int maxConcurrentTransfers = 1000;   // transfers past this wait for a free slot
  std::string cookieFile;              // persistent cookies; empty keeps them in memory only
  std::string caFile;                  // extra trusted certificates (tests); empty: the system's
  // Bounds of the cookie store, session and persistent cookies together, as
  // browsers keep them (180 a domain, 3000 in all). Past one, the oldest
  // cookies go, down to five sixths of the bound (150 a domain, 2500 in all).
  std::size_t maxCookiesPerDomain = 180;
  std::size_t maxCookies = 3000;
};

// Once per process, before any thread: curl's global state, SIGPIPE ignored,
// the soft descriptor limit raised to the hard one.
void initNetworkOnce();

class PageFetcher {
 public:
  explicit PageFetcher(FetcherSettings settings = {});
  ~PageFetcher();
  PageFetcher(const PageFetcher&) = delete;
  PageFetcher& operator=(const PageFetcher&) = delete;

  // GET over HTTP/1.0; the body as delivered (error pages included), or the
  // part received before a failure; empty bytes for every failure.
  std::string fetch(std::string_view url);

  // Drops every session cookie for the whole process; persistent ones stay.
  void endBrowserSession();

  // Expires the persistent cookies whose domain has `label` as one of its dot-separated labels.
  void removePersistentCookies(std::string_view label);

  // Brings the cookie store within its bounds, dropping the oldest cookies.
  // Meant to be called after every transfer, from any thread: it lists the
  // store only when the cookies stored since its last check may have passed a
  // bound. fetch and saveCookies call it themselves.
  void enforceCookieBounds();

  // Writes the persistent cookies to the cookie file (session cookies never reach it).
  void saveCookies();

  // The cookie store in Netscape format, one line per cookie (for tests and diagnostics).
  std::vector<std::string> cookieLines();

  const FetcherSettings& settings() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zorvek
