// The system's only road onto the network: one URL in, the body bytes out.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/fetch_result.h"
#include "net/page_fetcher_settings.h"
#include "net/transfer_engine.h"

namespace zorvek {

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
  // The same, blocking, with how it ended and the URL the body came from
  // after redirects (relative links resolve against it). The group lets a
  // Stop cancel it (the result is then Cancelled). With a sink, the body goes
  // to it as it arrives (see BodySink) and the result's body is empty.
  FetchResult fetchPage(std::string_view url, TransferGroup group = 0, std::shared_ptr<BodySink> sink = nullptr);

  // Queues the fetch and returns at once; `done` runs on the engine's worker
  // pool when the page is harvested, failed or cancelled.
  // With a sink, the body goes to it as it arrives (see BodySink) and the
  // result's body is empty.
  void fetchAsync(std::string url, TransferGroup group, std::function<void(FetchResult&&)> done,
                  std::shared_ptr<BodySink> sink = nullptr);

  TransferEngine& engine();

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
