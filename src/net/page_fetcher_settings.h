// Settings of the fetcher and its transfer engine ([network] in zorvek.ini).
#pragma once

#include <cstddef>
#include <string>

namespace zorvek {

struct FetcherSettings {
  long connectTimeoutMs = 15000;
  long lowSpeedBytesPerSecond = 1024;  // a transfer below this rate ...
  long lowSpeedSeconds = 30;           // ... for this long is abandoned
  long totalTimeoutMs = 120000;        // backstop for one whole transfer
  long maxRedirects = 10;
  std::size_t maxBodyBytes = 32u << 20;
  int maxConcurrentTransfers = 1000;   // transfers past this wait for a free slot
  int maxTransfersPerHost = 16;        // transfers to one host:port at once
  long perHostDelayMs = 0;             // least time between two starts to one host
  std::size_t maxBufferedBytes = std::size_t{256} << 20;  // body bytes held in memory, all pages together
  int retries = 2;                     // further attempts after a transient failure
  long retryBaseDelayMs = 1000;        // first retry delay; doubles with each attempt (jittered)
  long retryMaxDelayMs = 60000;        // no retry waits longer, whatever Retry-After asks
  int workerThreads = 0;               // CPU pool; 0: one per core
  std::string cookieFile;              // persistent cookies; empty keeps them in memory only
  std::string caFile;                  // extra trusted certificates (tests); empty: the system's
  // Bounds of the cookie store, session and persistent cookies together, as
  // browsers keep them (180 a domain, 3000 in all). Past one, the oldest
  // cookies go, down to five sixths of the bound (150 a domain, 2500 in all).
  std::size_t maxCookiesPerDomain = 180;
  std::size_t maxCookies = 3000;
};

}  // namespace zorvek
