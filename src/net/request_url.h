// What a URL becomes before it goes to curl: checks, the fragment cut, the
// request target for code page 936 paths, and the key of its host.
#pragma once

#include <string>
#include <string_view>

namespace zorvek::net {

bool equalsAsciiNoCase(std::string_view a, std::string_view b);

// The URL as it goes to curl, or "" when it must not be fetched at all.
std::string prepareUrl(std::string_view url);

// True when a URL with a scheme has a host, credentials or path longer than
// what is ever sent, so that prepareUrl refuses it.
bool exceedsUrlLimits(std::string_view url);

// The request target to send in place of curl's own, or "" to keep curl's.
std::string rawTarget(const std::string& prepared);

// True when the proxy for plain http is itself reached over TLS.
bool proxyForPlainHttpUsesTls();

// "host:port" of a prepared URL, lower-cased, with the scheme's port filled in;
// the unit of the limits per host.
std::string hostKey(std::string_view prepared);

}  // namespace zorvek::net
