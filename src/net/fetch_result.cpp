/*
 * Turns the failure recorded in a fetch result into the short text for the user; two cases also
 * draw on the result's numbers, the HTTP status and the requested wait.
 */
#include "net/fetch_result.h"

#include "text/texts.h"

namespace zorvek {

std::string failureReasonText(const FetchResult& result) {
  // There is no default label, so a compiler can warn when a new failure has no case; a value that
  // matches none still gets the general network text.
  switch (result.failure) {
    case FetchFailure::None: return {};
    case FetchFailure::HttpStatus: return "HTTP " + std::to_string(result.httpStatus);
    case FetchFailure::BadUrl: return texts::reasonBadUrl();
    case FetchFailure::Refused: return texts::reasonRefused();
    case FetchFailure::ConnectTimeout: return texts::reasonConnectTimeout();
    case FetchFailure::TransferTimeout: return texts::reasonTransferTimeout();
    case FetchFailure::Reset: return texts::reasonReset();
    case FetchFailure::NameNotResolved: return texts::reasonNameNotResolved();
    case FetchFailure::BadCertificate: return texts::reasonBadCertificate();
    case FetchFailure::TlsFailed: return texts::reasonTlsFailed();
    case FetchFailure::TooManyRedirects: return texts::reasonTooManyRedirects();
    case FetchFailure::RetryLater: return texts::reasonRetryLater(result.retryAfterSeconds);
    case FetchFailure::NetworkError: break;
  }
  return texts::reasonNetworkError();
}

}  // namespace zorvek
