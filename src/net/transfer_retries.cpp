// Finished attempts: what happened, read from curl; a transient failure waits
// for its retry with backoff, anything else ends the page. The engine's own
// deadline of each attempt lives here too.
#include "net/transfer_engine_impl.h"

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

namespace zorvek {

using namespace engine_internal;

namespace {

// A lowered limit grows by one after this many successes.
constexpr int kSuccessesPerStep = 8;
// How often the deadlines of the attempts under way are looked at.
constexpr long long kDeadlineCheckMs = 100;

bool isRedirectStatus(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool isTransientStatus(long status) { return status == 429 || status == 502 || status == 503 || status == 504; }

bool isExhaustionErrno(long error) {
  return error == EMFILE || error == ENFILE || error == ENOMEM || error == ENOBUFS || error == EADDRNOTAVAIL ||
         error == EAGAIN;
}

}  // namespace

// Attempts past their deadline end as timed out; paused time is not counted.
void TransferEngine::Impl::expireOverdue(long long now) {
  if (settings.totalTimeoutMs <= 0 || now < nextDeadlineCheck) return;
  nextDeadlineCheck = now + kDeadlineCheckMs;
  std::vector<std::uint64_t> overdue;
  for (const auto& [seq, transfer] : running) {
    const long long paused = transfer->pausedFor + (transfer->paused ? now - transfer->pausedSince : 0);
    if (now - transfer->startedAt - paused > settings.totalTimeoutMs) overdue.push_back(seq);
  }
  for (std::uint64_t seq : overdue) {
    auto found = running.find(seq);
    std::unique_ptr<Transfer> transfer = std::move(found->second);
    running.erase(found);
    settle(std::move(transfer), CURLE_OPERATION_TIMEDOUT, now);
  }
}

void TransferEngine::Impl::collectDone(long long now) {
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    Transfer* raw = transferOf(message->easy_handle);
    const CURLcode code = message->data.result;
    auto found = running.find(raw->seq);
    if (found == running.end()) continue;
    if (followRawTargetRedirect(*raw, code)) continue;
    std::unique_ptr<Transfer> transfer = std::move(found->second);
    running.erase(found);
    settle(std::move(transfer), code, now);
  }
}

// The first redirect of a request with a target of its own is followed by
// hand (see begin). True when the transfer went on.
bool TransferEngine::Impl::followRawTargetRedirect(Transfer& transfer, CURLcode code) {
  if (transfer.target.empty() || transfer.followedFirstRedirect || code != CURLE_OK) return false;
  long status = 0;
  char* location = nullptr;
  curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_getinfo(transfer.handle, CURLINFO_REDIRECT_URL, &location);
  if (!isRedirectStatus(status) || location == nullptr) return false;
  releaseBytes(transfer.body.size());
  transfer.body.clear();  // the redirect's own body is never the answer
  transfer.beyondBudget = 0;
  restartSink(transfer);
  if (settings.maxRedirects < 1) {
    transfer.redirectRefused = true;  // as curl would have said with its own limit of none
    return false;
  }
  transfer.followedFirstRedirect = true;
  transfer.redirectUrl = location;  // owned by the handle until it is changed
  curl_multi_remove_handle(multi, transfer.handle);
  curl_easy_setopt(transfer.handle, CURLOPT_REQUEST_TARGET, nullptr);
  curl_easy_setopt(transfer.handle, CURLOPT_URL, transfer.redirectUrl.c_str());
  curl_easy_setopt(transfer.handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(transfer.handle, CURLOPT_MAXREDIRS, settings.maxRedirects - 1);
  return curl_multi_add_handle(multi, transfer.handle) == CURLM_OK;
}

TransferEngine::Impl::Verdict TransferEngine::Impl::classify(CURLcode code, bool capped, long status,
                                                             double connectSeconds, long osErrno) {
  if (code == CURLE_OK || (code == CURLE_WRITE_ERROR && capped)) {
    if (status >= 400) return {FetchFailure::HttpStatus, isTransientStatus(status)};
    return {};
  }
  switch (code) {
    case CURLE_COULDNT_CONNECT:
      return {osErrno == ECONNREFUSED || osErrno == 0 ? FetchFailure::Refused : FetchFailure::NetworkError, true};
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return {FetchFailure::NameNotResolved, true};
    case CURLE_OPERATION_TIMEDOUT:
      if (connectSeconds <= 0) return {FetchFailure::ConnectTimeout, true};
      return {FetchFailure::TransferTimeout, true};
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      return {FetchFailure::Reset, true};
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      return {FetchFailure::BadCertificate, false};
    case CURLE_SSL_CONNECT_ERROR:
      return {FetchFailure::TlsFailed, false};
    case CURLE_TOO_MANY_REDIRECTS:
      return {FetchFailure::TooManyRedirects, false};
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return {FetchFailure::BadUrl, false};
    default:
      return {FetchFailure::NetworkError, false};
  }
}

long TransferEngine::Impl::retryDelayMs(const Transfer& transfer, long retryAfterSeconds) {
  // 1 s, 2 s, 4 s ... from the base, each between three quarters and five quarters of itself.
  const int exponent = std::min(transfer.attempts - 1, 20);
  const double base = static_cast<double>(settings.retryBaseDelayMs) * static_cast<double>(1LL << exponent);
  std::uniform_real_distribution<double> jitter(0.75, 1.25);
  double delay = base * jitter(random);
  if (retryAfterSeconds > 0) delay = std::max(delay, static_cast<double>(retryAfterSeconds) * 1000.0);
  return static_cast<long>(std::min(delay, static_cast<double>(settings.retryMaxDelayMs)));
}

void TransferEngine::Impl::settle(std::unique_ptr<Transfer> transfer, CURLcode code, long long now) {
  CURL* handle = transfer->handle;
  long status = 0, osErrno = 0;
  double connectSeconds = 0;
  curl_off_t retryAfter = 0;
  char* effective = nullptr;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_getinfo(handle, CURLINFO_OS_ERRNO, &osErrno);
  curl_easy_getinfo(handle, CURLINFO_CONNECT_TIME, &connectSeconds);
  curl_easy_getinfo(handle, CURLINFO_RETRY_AFTER, &retryAfter);
  curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &effective);
  char* contentTypeHeader = nullptr;
  curl_easy_getinfo(handle, CURLINFO_CONTENT_TYPE, &contentTypeHeader);
  std::string contentType = contentTypeHeader ? contentTypeHeader : "";  // curl's copy goes with the handle
  long redirects = 0;
  curl_easy_getinfo(handle, CURLINFO_REDIRECT_COUNT, &redirects);
  // Without a redirect the page is the URL as sent: curl's copy may be
  // normalised (a "/" added to a bare host).
  std::string finalUrl =
      redirects == 0 && !transfer->followedFirstRedirect ? transfer->prepared : (effective ? effective : "");
  Host* host = transfer->host;

  std::string body = std::move(transfer->body);
  transfer->body.clear();
  takeOffTheNetwork(*transfer);

  if (transfer->socketErrno != 0) osErrno = transfer->socketErrno;
  const bool exhausted = (code == CURLE_COULDNT_CONNECT && isExhaustionErrno(osErrno)) || code == CURLE_OUT_OF_MEMORY;
  // A refusal is no sign of a busy host (a full accept queue drops SYNs, it
  // does not refuse): nothing listens, as while a server restarts. It is a
  // failed attempt of this page, retried by the retry rules, and leaves the
  // host's limit alone.
  // While other transfers of ours run, they give descriptors back as they
  // end, so the wait has no end of its own; alone, a page waits a while.
  if (exhausted && (!running.empty() || ++transfer->exhaustionWaits <= kMaxFreeRequeues)) {
    // Out of descriptors or memory: lower the limit, wait a moment and try
    // again without counting it.
    releaseBytes(body.size());
    --transfer->attempts;
    effectiveCap = std::max(1, static_cast<int>(running.size()));
    capSuccesses = 0;
    globalNotBefore = now + kExhaustionPauseMs;
    {
      std::lock_guard lock(statsMutex);
      ++stats.exhaustionWaits;
    }
    host->queue.push_front(std::move(transfer));
    enterRing(host);
    return;
  }

  const Verdict verdict = transfer->redirectRefused ? Verdict{FetchFailure::TooManyRedirects, false}
                                                    : classify(code, transfer->capped, status, connectSeconds, osErrno);
  if (verdict.failure == FetchFailure::None) noteSuccess();
  FetchResult result;
  result.body = std::move(body);
  result.httpStatus = status;
  result.finalUrl = std::move(finalUrl);
  result.contentType = std::move(contentType);
  result.retryAfterSeconds = static_cast<long long>(retryAfter);
  retryOrFinish(std::move(transfer), verdict, now, std::move(result));
}

// A failed attempt that may be made again waits for its time; anything else
// ends the page with `result`.
void TransferEngine::Impl::retryOrFinish(std::unique_ptr<Transfer> transfer, Verdict verdict, long long now,
                                         FetchResult result) {
  // A server that wants to be left alone for longer than we ever wait gets
  // no further attempt; the page fails now and can be fetched on a later run.
  const long long retryAfter = result.retryAfterSeconds;
  const bool asksTooLong = verdict.transient && retryAfter > 0 && retryAfter * 1000 > settings.retryMaxDelayMs;
  if (verdict.transient && !asksTooLong && transfer->attempts <= settings.retries) {
    releaseBytes(result.body.size());
    transfer->dueAt = now + retryDelayMs(*transfer, static_cast<long>(retryAfter));
    {
      std::lock_guard lock(statsMutex);
      ++stats.retries;
    }
    const long long due = transfer->dueAt;
    ++transfer->host->waitingRetries;
    waiting.emplace(due, std::move(transfer));
    return;
  }
  result.attempts = transfer->attempts;
  if (verdict.failure != FetchFailure::None) {
    result.outcome = FetchOutcome::Failed;
    result.failure = asksTooLong ? FetchFailure::RetryLater : verdict.failure;
  }
  finish(std::move(transfer), std::move(result));
}

void TransferEngine::Impl::noteSuccess() {
  if (effectiveCap < settings.maxConcurrentTransfers && ++capSuccesses >= kSuccessesPerStep) {
    ++effectiveCap;
    capSuccesses = 0;
  }
}

// Retries whose time has come go back to the front of their host's queue.
void TransferEngine::Impl::promoteDue(long long now) {
  while (!waiting.empty() && waiting.begin()->first <= now) {
    std::unique_ptr<Transfer> transfer = std::move(waiting.begin()->second);
    waiting.erase(waiting.begin());
    Host* host = transfer->host;
    --host->waitingRetries;
    host->queue.push_front(std::move(transfer));
    enterRing(host);
  }
}

}  // namespace zorvek
