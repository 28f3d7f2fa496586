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
};

// Once per process, before any thread: curl's global state, SIGPIPE ignored,
// the soft descriptor limit raised to the hard one.
void initNetworkOnce();

// A fetched page: the body as fetch() gives it, and the URL it came from after
// redirects (the URL as sent when there was none; empty for a URL that is never fetched).
struct FetchResult {
  std::string body;
  std::string finalUrl;
};

class PageFetcher {
 public:
  explicit PageFetcher(FetcherSettings settings = {});
  ~PageFetcher();
  PageFetcher(const PageFetcher&) = delete;
  PageFetcher& operator=(const PageFetcher&) = delete;

  // GET over HTTP/1.0; the body as delivered (error pages included), or the
  // part received before a failure; empty bytes for every failure.
  std::string fetch(std::string_view url);
  // The same fetch, also telling where the body came from (relative links resolve against it).
  FetchResult fetchPage(std::string_view url);

  // Drops every session cookie for the whole process; persistent ones stay.
  void endBrowserSession();

  // Expires the persistent cookies whose domain has `label` as one of its dot-separated labels.
  void removePersistentCookies(std::string_view label);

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
