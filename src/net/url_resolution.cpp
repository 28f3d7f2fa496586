#include "net/url_resolution.h"

#include <curl/curl.h>

#include <memory>

namespace zorvek {

namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

struct CurlTextDeleter {
  void operator()(char* text) const { curl_free(text); }
};

}  // namespace

std::optional<std::string> resolveUrl(std::string_view base, std::string_view reference) {
  const std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url) return std::nullopt;
  // Blanks are allowed as the fetcher allows them in absolute links (it sends them as %20).
  constexpr unsigned int kFlags = CURLU_ALLOW_SPACE;
  if (curl_url_set(url.get(), CURLUPART_URL, std::string(base).c_str(), kFlags) != CURLUE_OK) return std::nullopt;
  // Setting a URL on a handle that holds one resolves it against that one when it is relative.
  if (curl_url_set(url.get(), CURLUPART_URL, std::string(reference).c_str(), kFlags) != CURLUE_OK)
    return std::nullopt;
  curl_url_set(url.get(), CURLUPART_FRAGMENT, nullptr, 0);
  char* text = nullptr;
  if (curl_url_get(url.get(), CURLUPART_URL, &text, 0) != CURLUE_OK) return std::nullopt;
  const std::unique_ptr<char, CurlTextDeleter> owned(text);
  return std::string(text);
}

}  // namespace zorvek
