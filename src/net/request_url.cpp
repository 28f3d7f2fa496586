// URL preparation shared by the fetcher and the transfer engine.
#include "net/request_url.h"

#include <cstdlib>

namespace zorvek::net {

namespace {

constexpr std::size_t kMaxHostBytes = 255;
constexpr std::size_t kMaxCredentialBytes = 127;
constexpr std::size_t kMaxPathBytes = 2047;  // path with query and fragment

bool isEdgeBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool equalsAsciiNoCaseImpl(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Host, credentials and path (with query and fragment) of the part after
// "scheme://" within the lengths that are ever sent.
bool withinLimits(std::string_view rest) {
  std::size_t authorityEnd = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authorityEnd);
  std::string_view pathPart = authorityEnd == std::string_view::npos ? std::string_view{} : rest.substr(authorityEnd);
  if (pathPart.size() > kMaxPathBytes) return false;

  std::size_t at = authority.rfind('@');
  std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);
  if (at != std::string_view::npos) {
    std::string_view userInfo = authority.substr(0, at);
    std::size_t colon = userInfo.find(':');
    if (userInfo.substr(0, colon).size() > kMaxCredentialBytes) return false;
    if (colon != std::string_view::npos && userInfo.substr(colon + 1).size() > kMaxCredentialBytes) return false;
  }
  std::size_t portColon = host.rfind(':');
  if (portColon != std::string_view::npos && host.find(']', portColon) == std::string_view::npos)
    host = host.substr(0, portColon);
  return !host.empty() && host.size() <= kMaxHostBytes;
}

std::string_view trimEdgeBlanks(std::string_view url) {
  while (!url.empty() && isEdgeBlank(url.front())) url.remove_prefix(1);
  while (!url.empty() && isEdgeBlank(url.back())) url.remove_suffix(1);
  return url;
}

// The URL as it goes to curl, or "" when it must not be fetched at all.
// Edge blanks are not sent (as browsers do) and an inner blank goes out as
// %20, because curl refuses a URL with a blank and would fetch nothing. Every
// other byte stays as the caller wrote it; curl refuses control bytes itself.
std::string prepareUrlImpl(std::string_view url) {
  url = trimEdgeBlanks(url);
  if (url.empty()) return {};

  std::size_t schemeEnd = url.find("://");
  if (schemeEnd == std::string_view::npos) return {};
  std::string_view scheme = url.substr(0, schemeEnd);
  if (!equalsAsciiNoCaseImpl(scheme, "http") && !equalsAsciiNoCaseImpl(scheme, "https")) return {};

  if (!withinLimits(url.substr(schemeEnd + 3))) return {};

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

bool proxyForPlainHttpUsesTlsImpl() { return equalsAsciiNoCaseImpl(proxyForPlainHttp().substr(0, 8), "https://"); }

// The request target to send in place of curl's own, or "" to keep curl's.
// curl percent-encodes bytes of 0x80 and above in the path (the query it sends
// raw), while the path of a page with code page 936 names must go out byte for
// byte. Through a proxy a plain http target would have to be absolute: there
// curl's own target stays.
std::string rawTargetImpl(const std::string& prepared) {
  std::size_t schemeEnd = prepared.find("://");
  std::size_t start = prepared.find_first_of("/?", schemeEnd + 3);
  if (start == std::string::npos) return {};
  std::string_view pathAndQuery = std::string_view(prepared).substr(start);
  std::size_t query = pathAndQuery.find('?');
  std::string_view path = pathAndQuery.substr(0, query);
  if (!hasHighBytes(path)) return {};
  if (equalsAsciiNoCaseImpl(prepared.substr(0, schemeEnd), "http") && !proxyForPlainHttp().empty()) return {};
  std::string target = removeDotSegments(path.empty() ? std::string("/") : std::string(path));
  if (query != std::string_view::npos) target += pathAndQuery.substr(query);
  return target;
}


}  // namespace

bool equalsAsciiNoCase(std::string_view a, std::string_view b) { return equalsAsciiNoCaseImpl(a, b); }
std::string prepareUrl(std::string_view url) { return prepareUrlImpl(url); }

bool exceedsUrlLimits(std::string_view url) {
  url = trimEdgeBlanks(url);
  const std::size_t schemeEnd = url.find("://");
  return schemeEnd != std::string_view::npos && !withinLimits(url.substr(schemeEnd + 3));
}
std::string rawTarget(const std::string& prepared) { return rawTargetImpl(prepared); }
bool proxyForPlainHttpUsesTls() { return proxyForPlainHttpUsesTlsImpl(); }

std::string hostKey(std::string_view prepared) {
  std::size_t schemeEnd = prepared.find("://");
  std::string_view scheme = prepared.substr(0, schemeEnd);
  std::string_view rest = schemeEnd == std::string_view::npos ? prepared : prepared.substr(schemeEnd + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string key;
  key.reserve(authority.size() + 6);
  for (char c : authority) key += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  std::size_t colon = key.rfind(':');
  bool hasPort = colon != std::string::npos && key.find(']', colon) == std::string::npos;
  if (!hasPort) key += equalsAsciiNoCaseImpl(scheme, "https") ? ":443" : ":80";
  return key;
}

}  // namespace zorvek::net
