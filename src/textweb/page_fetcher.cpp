// The fetcher over libcurl. One PageFetcher is the process's browser session:
// its share handle holds the cookie store and the DNS cache for every thread.
#include "textweb/page_fetcher.h"

#include "textweb/request_url.h"

#include <curl/curl.h>

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#endif

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <future>
#include <fstream>
#include <mutex>

namespace zorvek {

namespace {

constexpr const char* kUserAgent = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)";
// ---- Cookie lines (Netscape format) -------------------------------------------

constexpr std::string_view kHttpOnlyPrefix = "#HttpOnly_";

// Tab-separated fields: domain, tailmatch, path, secure, expiry, name, value.
std::vector<std::string_view> cookieFields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  for (;;) {
    std::size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  return fields;
}

long long cookieExpiry(std::string_view line) {
  auto fields = cookieFields(line);
  if (fields.size() < 7) return 0;
  return std::atoll(std::string(fields[4]).c_str());
}

bool isPersistent(std::string_view line) { return cookieExpiry(line) != 0; }

bool isExpired(std::string_view line) {
  long long expiry = cookieExpiry(line);
  return expiry != 0 && expiry <= static_cast<long long>(std::time(nullptr));
}

// True when `label` is one of the dot-separated labels of the cookie's domain:
// "google" matches www.google.com.hk and .google.cn, not notgoogle.com.
bool domainHasLabel(std::string_view line, std::string_view label) {
  if (line.substr(0, kHttpOnlyPrefix.size()) == kHttpOnlyPrefix) line.remove_prefix(kHttpOnlyPrefix.size());
  std::string_view domain = line.substr(0, line.find('\t'));
  while (!domain.empty() && domain.front() == '.') domain.remove_prefix(1);
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = domain.find('.', start);
    std::string_view piece = domain.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (net::equalsAsciiNoCase(piece, label)) return true;
    if (dot == std::string_view::npos) return false;
    start = dot + 1;
  }
}

// The same cookie with an expiry in the past: adding it makes curl drop the cookie.
std::string expiredCopy(std::string_view line) {
  auto fields = cookieFields(line);
  std::string out;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += '\t';
    out += i == 4 ? std::string_view("1") : fields[i];
  }
  return out;
}

}  // namespace

void initNetworkOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
#ifndef _WIN32
    // A peer that closes early must not end the process.
    signal(SIGPIPE, SIG_IGN);
    // Every transfer under way holds descriptors; allow as many as the system lets us.
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
      limit.rlim_cur = limit.rlim_max;
      setrlimit(RLIMIT_NOFILE, &limit);
    }
#endif
  });
}

struct PageFetcher::Impl {
  FetcherSettings settings;
  CURLSH* share = nullptr;
  std::mutex locks[CURL_LOCK_DATA_LAST];  // one per kind of shared data
  std::unique_ptr<TransferEngine> engine;  // made after the share, gone before it

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Impl*>(self)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) { static_cast<Impl*>(self)->locks[data].unlock(); }

  // A handle that only reaches the shared cookie store (no transfer).
  CURL* storeHandle() const {
    CURL* handle = curl_easy_init();
    if (handle) curl_easy_setopt(handle, CURLOPT_SHARE, share);
    return handle;
  }

  void addCookieLine(const std::string& line) const {
    if (CURL* handle = storeHandle()) {
      curl_easy_setopt(handle, CURLOPT_COOKIELIST, line.c_str());
      curl_easy_cleanup(handle);
    }
  }

  std::vector<std::string> allCookieLines() const {
    std::vector<std::string> lines;
    CURL* handle = storeHandle();
    if (!handle) return lines;
    curl_slist* list = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_COOKIELIST, &list) == CURLE_OK) {
      for (curl_slist* item = list; item; item = item->next)
        if (!isExpired(item->data)) lines.emplace_back(item->data);
      curl_slist_free_all(list);
    }
    curl_easy_cleanup(handle);
    return lines;
  }

  // The cookie file is read once here. Worker handles name no file: curl 7.88
  // re-reads a named cookie file before every transfer, which would bring
  // deleted cookies back.
  void loadCookieFile() const {
    if (settings.cookieFile.empty()) return;
    std::error_code error;
    if (!std::filesystem::is_regular_file(settings.cookieFile, error)) return;
    CURL* handle = storeHandle();
    if (!handle) return;
    curl_easy_setopt(handle, CURLOPT_COOKIEFILE, settings.cookieFile.c_str());
    curl_easy_setopt(handle, CURLOPT_COOKIELIST, "RELOAD");
    curl_easy_cleanup(handle);
  }

};

PageFetcher::PageFetcher(FetcherSettings settings) : impl_(std::make_unique<Impl>()) {
  initNetworkOnce();
  impl_->settings = std::move(settings);
  impl_->share = curl_share_init();
  if (impl_->share) {
    curl_share_setopt(impl_->share, CURLSHOPT_LOCKFUNC, &Impl::lock);
    curl_share_setopt(impl_->share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock);
    curl_share_setopt(impl_->share, CURLSHOPT_USERDATA, impl_.get());
    curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  }
  impl_->loadCookieFile();
  impl_->engine = std::make_unique<TransferEngine>(impl_->settings, impl_->share);
}

PageFetcher::~PageFetcher() {
  impl_->engine.reset();  // stops and joins its threads while the share still stands
  if (impl_->share) curl_share_cleanup(impl_->share);
}

std::string PageFetcher::fetch(std::string_view url) { return fetchPage(url).body; }

FetchResult PageFetcher::fetchPage(std::string_view url, TransferGroup group) {
  std::promise<FetchResult> answer;
  std::future<FetchResult> answered = answer.get_future();
  TransferRequest request;
  request.url = std::string(url);
  request.group = group;
  request.callbackOnLoop = true;  // it only hands the result over
  request.done = [&answer](FetchResult&& result) { answer.set_value(std::move(result)); };
  impl_->engine->submit(std::move(request));
  return answered.get();
}

void PageFetcher::fetchAsync(std::string url, TransferGroup group, std::function<void(FetchResult&&)> done) {
  TransferRequest request;
  request.url = std::move(url);
  request.group = group;
  request.done = std::move(done);
  impl_->engine->submit(std::move(request));
}

TransferEngine& PageFetcher::engine() { return *impl_->engine; }

void PageFetcher::endBrowserSession() {
  if (!impl_->share) return;
  if (CURL* handle = impl_->storeHandle()) {
    curl_easy_setopt(handle, CURLOPT_COOKIELIST, "SESS");
    curl_easy_cleanup(handle);
  }
}

void PageFetcher::removePersistentCookies(std::string_view label) {
  if (!impl_->share || label.empty()) return;
  // curl has no per-domain delete: expire each matching cookie in place.
  for (const std::string& line : impl_->allCookieLines())
    if (isPersistent(line) && domainHasLabel(line, label)) impl_->addCookieLine(expiredCopy(line));
}

void PageFetcher::saveCookies() {
  if (!impl_->share || impl_->settings.cookieFile.empty()) return;
  const std::filesystem::path target = impl_->settings.cookieFile;
  std::error_code error;
  if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path(), error);
  // Written beside the target and renamed over it, so a crash never leaves half a file.
  std::filesystem::path temporary = target;
  temporary += ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return;
    out << "# Netscape HTTP Cookie File\n";
    for (const std::string& line : impl_->allCookieLines())
      if (isPersistent(line)) out << line << '\n';
    if (!out.flush()) return;
  }
  std::filesystem::permissions(temporary, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                               error);
  std::filesystem::rename(temporary, target, error);
}

std::vector<std::string> PageFetcher::cookieLines() {
  if (!impl_->share) return {};
  return impl_->allCookieLines();
}

const FetcherSettings& PageFetcher::settings() const { return impl_->settings; }

}  // namespace zorvek
