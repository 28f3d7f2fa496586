// The fetcher over libcurl. One PageFetcher is the process's browser session:
// its share handle holds the cookie store and the DNS cache for every thread.
#include "net/page_fetcher.h"

#include "net/request_url.h"

#include <curl/curl.h>

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <fstream>
#include <mutex>

#include "net/cookie_bounds.h"
#include "net/cookie_lines.h"

namespace zorvek {

namespace {

// Set while a thread changes the cookie store to bring it within its bounds:
// those lockings of the store add no cookie.
thread_local bool trimmingCookies = false;

class TrimmingCookies {
 public:
  TrimmingCookies() { trimmingCookies = true; }
  ~TrimmingCookies() { trimmingCookies = false; }
  TrimmingCookies(const TrimmingCookies&) = delete;
  TrimmingCookies& operator=(const TrimmingCookies&) = delete;
};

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

  // Bounds of the cookie store; see enforceCookieBounds.
  CookieGrowthWatch cookieGrowth;
  std::mutex trimMutex;
  CookieTrimmer trimmer{1, 1};  // guarded by trimMutex

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    auto* impl = static_cast<Impl*>(self);
    impl->locks[data].lock();
    if (data == CURL_LOCK_DATA_COOKIE && !trimmingCookies) impl->cookieGrowth.storeLocked();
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
        if (!isExpiredCookie(item->data)) lines.emplace_back(item->data);
      curl_slist_free_all(list);
    }
    curl_easy_cleanup(handle);
    return lines;
  }

  // Lists the store and expires its oldest cookies past the bounds. Called
  // with trimMutex held.
  void trimCookies() {
    TrimmingCookies trimming;
    const std::uint64_t lockingsAtListing = cookieGrowth.lockings();
    const std::vector<std::string> drop = trimmer.excess(allCookieLines());
    if (!drop.empty()) {
      if (CURL* handle = storeHandle()) {
        for (const std::string& line : drop) curl_easy_setopt(handle, CURLOPT_COOKIELIST, line.c_str());
        curl_easy_cleanup(handle);
      }
    }
    cookieGrowth.checked(lockingsAtListing, trimmer.fullestDomainLeft(), trimmer.totalLeft(), trimmer);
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
  impl_->trimmer = CookieTrimmer(impl_->settings.maxCookiesPerDomain, impl_->settings.maxCookies);
  impl_->loadCookieFile();
  impl_->cookieGrowth.checkNeeded();  // the file may hold any number of cookies
  enforceCookieBounds();
  impl_->engine = std::make_unique<TransferEngine>(impl_->settings, impl_->share);
}

PageFetcher::~PageFetcher() {
  impl_->engine.reset();  // stops and joins its threads while the share still stands
  if (impl_->share) curl_share_cleanup(impl_->share);
}

std::string PageFetcher::fetch(std::string_view url) { return fetchPage(url).body; }

FetchResult PageFetcher::fetchPage(std::string_view url, TransferGroup group, std::shared_ptr<BodySink> sink) {
  std::promise<FetchResult> answer;
  std::future<FetchResult> answered = answer.get_future();
  TransferRequest request;
  request.url = std::string(url);
  request.group = group;
  request.sink = std::move(sink);
  request.callbackOnLoop = true;  // it only hands the result over
  request.done = [&answer](FetchResult&& result) { answer.set_value(std::move(result)); };
  impl_->engine->submit(std::move(request));
  FetchResult result = answered.get();
  enforceCookieBounds();
  return result;
}

void PageFetcher::fetchAsync(std::string url, TransferGroup group, std::function<void(FetchResult&&)> done,
                             std::shared_ptr<BodySink> sink) {
  TransferRequest request;
  request.url = std::move(url);
  request.group = group;
  request.sink = std::move(sink);
  request.done = [this, done = std::move(done)](FetchResult&& result) {
    done(std::move(result));
    enforceCookieBounds();
  };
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
    if (isPersistentCookie(line) && cookieDomainHasLabel(line, label)) impl_->addCookieLine(expiredCookieCopy(line));
}

void PageFetcher::enforceCookieBounds() {
  if (!impl_->share) return;
  // A thread that finds another one checking leaves it to that one; what it
  // stored meanwhile is counted and found by the next check.
  std::unique_lock lock(impl_->trimMutex, std::try_to_lock);
  if (lock.owns_lock() && impl_->cookieGrowth.checkDue()) impl_->trimCookies();
}

void PageFetcher::saveCookies() {
  if (!impl_->share || impl_->settings.cookieFile.empty()) return;
  enforceCookieBounds();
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
      if (isPersistentCookie(line)) out << line << '\n';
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
