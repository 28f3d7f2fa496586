// Reading and writing the cookie store's lines (Netscape format: domain,
// tailmatch, path, secure, expiry, name, value, tab-separated; an HttpOnly
// cookie's domain carries the prefix "#HttpOnly_").
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zorvek {

std::vector<std::string_view> cookieFields(std::string_view line);

// Seconds since the epoch; 0 for a session cookie (and for a line that is no cookie).
long long cookieExpiry(std::string_view line);
bool isPersistentCookie(std::string_view line);
bool isExpiredCookie(std::string_view line);

// The domain in lower case, without the HttpOnly prefix and leading dots: the
// cookies of "www.example.com" and ".Example.com" are counted apart, as the
// store keeps them.
std::string cookieDomain(std::string_view line);

// Domain, path and name: what tells one cookie from another in the store.
std::string cookieIdentity(std::string_view line);

// True when `label` is one of the dot-separated labels of the cookie's domain:
// "google" matches www.google.com.hk and .google.cn, not notgoogle.com.
bool cookieDomainHasLabel(std::string_view line, std::string_view label);

// The same cookie with an expiry in the past: adding it makes the store drop the cookie.
std::string expiredCookieCopy(std::string_view line);

}  // namespace zorvek
