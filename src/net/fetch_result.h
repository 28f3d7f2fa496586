// What one fetch gives: the body, how it ended, and where it ended up.
#pragma once

#include <string>

namespace zorvek {

enum class FetchOutcome { Done, Failed, Cancelled };

// Why a page could not be fetched.
enum class FetchFailure {
  None,
  BadUrl,            // refused before anything was sent
  Refused,           // connection refused
  ConnectTimeout,    // no connection within the connect time-out
  TransferTimeout,   // too slow for too long, or the backstop
  Reset,             // connection reset or closed before the page was complete
  NameNotResolved,   // the host name does not resolve
  BadCertificate,    // certificate not trusted or not for this host
  TlsFailed,         // any other failure of the secure connection
  TooManyRedirects,
  HttpStatus,        // the server answered with an error status (httpStatus)
  RetryLater,        // the server asked to be asked again later than the longest wait (retryAfterSeconds)
  NetworkError,      // anything else
};

struct FetchResult {
  std::string body;  // as delivered, or the part received before a failure
  FetchOutcome outcome = FetchOutcome::Done;
  FetchFailure failure = FetchFailure::None;
  long httpStatus = 0;
  // After redirects; the URL as sent when there was none; empty when nothing was fetched.
  std::string finalUrl;
  std::string contentType;  // the Content-Type header of the final reply, as sent; empty when none
  int attempts = 0;
  long long retryAfterSeconds = 0;  // what the server's Retry-After asked for, 0 when it did not
};

// The short reason shown to the user, in code page 936: 连接被拒绝, HTTP 503, ...
std::string failureReasonText(const FetchResult& result);

}  // namespace zorvek
