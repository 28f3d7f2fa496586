// The fetcher over libcurl. One PageFetcher is the process's browser session:
// its share handle holds the cookie store and the DNS cache for every thread.
#include "textweb/page_fetcher.h"

#include <curl/curl.h>

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#endif

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "textweb/cookie_bounds.h"
#include "textweb/cookie_lines.h"

namespace zorvek {

namespace {

constexpr const char* kUserAgent = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)";
constexpr std::size_t kMaxHostBytes = 255;
constexpr std::size_t kMaxCredentialBytes = 127;
constexpr std::size_t kMaxPathBytes = 2047;  // path with query and fragment

// ---- URL preparation -------------------------------------------------------

bool isEdgeBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool equalsAsciiNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The URL as it goes to curl, or "" when it must not be fetched at all.
// Edge blanks are not sent (as browsers do) and an inner blank goes out as
// %20, because curl refuses a URL with a blank and would fetch nothing. Every
// other byte stays as the caller wrote it; curl refuses control bytes itself.
std::string prepareUrl(std::string_view url) {
  while (!url.empty() && isEdgeBlank(url.front())) url.remove_prefix(1);
  while (!url.empty() && isEdgeBlank(url.back())) url.remove_suffix(1);
  if (url.empty()) return {};

  std::size_t schemeEnd = url.find("://");
  if (schemeEnd == std::string_view::npos) return {};
  std::string_view scheme = url.substr(0, schemeEnd);
  if (!equalsAsciiNoCase(scheme, "http") && !equalsAsciiNoCase(scheme, "https")) return {};

  std::string_view rest = url.substr(schemeEnd + 3);
  std::size_t authorityEnd = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authorityEnd);
  std::string_view pathPart = authorityEnd == std::string_view::npos ? std::string_view{} : rest.substr(authorityEnd);
  if (pathPart.size() > kMaxPathBytes) return {};

  std::size_t at = authority.rfind('@');
  std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);
  if (at != std::string_view::npos) {
    std::string_view userInfo = authority.substr(0, at);
    std::size_t colon = userInfo.find(':');
    if (userInfo.substr(0, colon).size() > kMaxCredentialBytes) return {};
    if (colon != std::string_view::npos && userInfo.substr(colon + 1).size() > kMaxCredentialBytes) return {};
  }
  std::size_t portColon = host.rfind(':');
  if (portColon != std::string_view::npos && host.find(']', portColon) == std::string_view::npos)
    host = host.substr(0, portColon);
  if (host.empty() || host.size() > kMaxHostBytes) return {};

  std::string prepared;
  prepared.reserve(url.size() + 16);
  for (char c : url.substr(0, url.find('#'))) {  // the fragment never reaches the server
    if (c == ' ')
      prepared += "%20";
    else
      prepared += c;
  }
  return prepared;
}

// "." and ".." path segments resolved (RFC 3986, 5.2.4), as curl does for the
// targets it builds itself.
std::string removeDotSegments(std::string in) {
  std::string out;
  while (!in.empty()) {
    if (in.rfind("../", 0) == 0) {
      in.erase(0, 3);
    } else if (in.rfind("./", 0) == 0) {
      in.erase(0, 2);
    } else if (in.rfind("/./", 0) == 0 || in == "/.") {
      in.replace(0, in == "/." ? 2 : 3, "/");
    } else if (in.rfind("/../", 0) == 0 || in == "/..") {
      in.replace(0, in == "/.." ? 3 : 4, "/");
      std::size_t slash = out.rfind('/');
      out.erase(slash == std::string::npos ? 0 : slash);
    } else if (in == "." || in == "..") {
      in.clear();
    } else {
      std::size_t next = in.find('/', 1);
      out += in.substr(0, next);
      in.erase(0, next);
    }
  }
  return out;
}

bool hasHighBytes(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  return false;
}

// The proxy curl takes for plain http from the environment, or "" for none.
std::string_view proxyForPlainHttp() {
  for (const char* name : {"http_proxy", "all_proxy", "ALL_PROXY"}) {
    const char* value = std::getenv(name);
    if (value && *value) return value;
  }
  return {};
}

bool proxyForPlainHttpUsesTls() { return equalsAsciiNoCase(proxyForPlainHttp().substr(0, 8), "https://"); }

// The request target to send in place of curl's own, or "" to keep curl's.
// curl percent-encodes bytes of 0x80 and above in the path (the query it sends
// raw), while the path of a page with code page 936 names must go out byte for
// byte. Through a proxy a plain http target would have to be absolute: there
// curl's own target stays.
std::string rawTarget(const std::string& prepared) {
  std::size_t schemeEnd = prepared.find("://");
  std::size_t start = prepared.find_first_of("/?", schemeEnd + 3);
  if (start == std::string::npos) return {};
  std::string_view pathAndQuery = std::string_view(prepared).substr(start);
  std::size_t query = pathAndQuery.find('?');
  std::string_view path = pathAndQuery.substr(0, query);
  if (!hasHighBytes(path)) return {};
  if (equalsAsciiNoCase(prepared.substr(0, schemeEnd), "http") && !proxyForPlainHttp().empty()) return {};
  std::string target = removeDotSegments(path.empty() ? std::string("/") : std::string(path));
  if (query != std::string_view::npos) target += pathAndQuery.substr(query);
  return target;
}

// ---- Process-wide cap on transfers under way ---------------------------------

// Each blocking transfer holds descriptors; past the cap a transfer waits for a
// free slot instead of failing. One count for the whole process; each fetch
// compares it with the cap of its own fetcher's settings.
class TransferSlots {
 public:
  void acquire(int cap) {
    if (cap < 1) cap = 1;
    std::unique_lock lock(mutex_);
    freed_.wait(lock, [&] { return inUse_ < cap; });
    ++inUse_;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      --inUse_;
    }
    freed_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable freed_;
  int inUse_ = 0;
};

TransferSlots& transferSlots() {
  // Never destroyed: detached workers may still fetch while the process ends.
  static auto* slots = new TransferSlots;
  return *slots;
}

class SlotGuard {
 public:
  explicit SlotGuard(int cap) { transferSlots().acquire(cap); }
  ~SlotGuard() { transferSlots().release(); }
  SlotGuard(const SlotGuard&) = delete;
  SlotGuard& operator=(const SlotGuard&) = delete;
};

// ---- Body collection ----------------------------------------------------------

struct Body {
  std::string bytes;
  std::size_t cap = 0;
};

// Counts the bytes itself: curl's file-size limit does not stop a chunked body.
// Past the cap the transfer is stopped and the first `cap` bytes are kept.
size_t collectBody(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<Body*>(user);
  std::size_t n = size * count;
  std::size_t room = body->cap - body->bytes.size();
  if (n > room) {
    body->bytes.append(data, room);
    return 0;  // aborts the transfer
  }
  body->bytes.append(data, n);
  return n;
}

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
  curl_slist* acceptHeader = nullptr;

  // Idle transfer handles. A new handle costs curl a private transfer engine
  // (a multi handle with its caches and a wake-up socket pair) on its first
  // transfer, and each fetch runs on a short-lived thread of its own, so the
  // handles are kept here for the next fetch of any thread.
  std::mutex idleMutex;
  std::vector<CURL*> idle;

  CURL* takeHandle() {
    {
      std::lock_guard lock(idleMutex);
      if (!idle.empty()) {
        CURL* handle = idle.back();
        idle.pop_back();
        return handle;
      }
    }
    return curl_easy_init();
  }

  // A handle is kept only when nothing of its fetch can reach the next one. A
  // reset keeps the handle's TLS session cache (a later fetch to the same host
  // would resume a session instead of starting afresh), so a handle that may
  // have spoken TLS is dropped. A reset also keeps the share and the cookie
  // engine; an idle handle lets go of both, and the next fetch sets them again.
  void giveBack(CURL* handle, bool spokeOnlyPlainHttp) {
    if (spokeOnlyPlainHttp) {
      curl_easy_setopt(handle, CURLOPT_COOKIEFILE, nullptr);  // before the reset, which would leak its list
      curl_easy_reset(handle);
      curl_easy_setopt(handle, CURLOPT_SHARE, nullptr);
      std::lock_guard lock(idleMutex);
      if (idle.size() < static_cast<std::size_t>(std::max(1, settings.maxConcurrentTransfers))) {
        idle.push_back(handle);
        return;
      }
    }
    curl_easy_cleanup(handle);
  }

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

  void configure(CURL* handle, const std::string& url, Body& body) const {
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_SHARE, share);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
    curl_easy_setopt(handle, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, acceptHeader);
    curl_easy_setopt(handle, CURLOPT_COOKIEFILE, "");  // cookies on, from the shared store only
    // A connection of its own per fetch, as the server must see it.
    curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(handle, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, settings.maxRedirects);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, settings.connectTimeoutMs);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, settings.lowSpeedBytesPerSecond);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, settings.lowSpeedSeconds);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, settings.totalTimeoutMs);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!settings.caFile.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, settings.caFile.c_str());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &collectBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
  }

  // True when it made a second transfer.
  bool followFirstRedirect(CURL* handle, Body& body) const {
    long status = 0;
    char* location = nullptr;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &location);
    bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    if (!redirect || location == nullptr) return false;
    body.bytes.clear();  // the redirect's own body is never the answer
    if (settings.maxRedirects < 1) return false;
    const std::string next = location;  // owned by the handle until it is changed
    curl_easy_setopt(handle, CURLOPT_REQUEST_TARGET, nullptr);
    curl_easy_setopt(handle, CURLOPT_URL, next.c_str());
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, settings.maxRedirects - 1);
    curl_easy_perform(handle);
    return true;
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
  // Replaces curl's own Accept header, so exactly one goes out.
  impl_->acceptHeader = curl_slist_append(nullptr, "Accept: */*");
  impl_->trimmer = CookieTrimmer(impl_->settings.maxCookiesPerDomain, impl_->settings.maxCookies);
  impl_->loadCookieFile();
  impl_->cookieGrowth.checkNeeded();  // the file may hold any number of cookies
  enforceCookieBounds();
}

PageFetcher::~PageFetcher() {
  for (CURL* handle : impl_->idle) curl_easy_cleanup(handle);
  if (impl_->share) curl_share_cleanup(impl_->share);
  curl_slist_free_all(impl_->acceptHeader);
}

std::string PageFetcher::fetch(std::string_view url) {
  std::string prepared = prepareUrl(url);
  if (prepared.empty() || !impl_->share) return {};

  SlotGuard slot(impl_->settings.maxConcurrentTransfers);
  CURL* handle = impl_->takeHandle();
  if (!handle) return {};
  Body body;
  body.cap = impl_->settings.maxBodyBytes;
  impl_->configure(handle, prepared, body);
  // Whatever goes wrong, the bytes received so far are the answer.
  const std::string target = rawTarget(prepared);
  bool redirected = false;
  if (target.empty()) {
    curl_easy_perform(handle);
  } else {
    // A set target would be sent again to every host a redirect leads to, so
    // the first redirect is followed here and the rest by curl.
    curl_easy_setopt(handle, CURLOPT_REQUEST_TARGET, target.c_str());
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_perform(handle);
    redirected = impl_->followFirstRedirect(handle, body);
  }
  long redirects = 0;
  curl_easy_getinfo(handle, CURLINFO_REDIRECT_COUNT, &redirects);
  bool plainHttp = equalsAsciiNoCase(std::string_view(prepared).substr(0, 7), "http://") && !redirected &&
                   redirects == 0 && !proxyForPlainHttpUsesTls();
  impl_->giveBack(handle, plainHttp);
  enforceCookieBounds();
  return std::move(body.bytes);
}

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
