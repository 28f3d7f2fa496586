// Links written relative to the page they stand on, made absolute.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zorvek {

// `reference` resolved against the absolute URL `base` by libcurl's URL API
// (RFC 3986 rules: "./x", "../x", "/x", "x", "?q=1", "//host/x"), without its
// fragment; nullopt when either cannot be parsed. curl percent-encodes blanks
// and bytes of 0x80 and above that come from the reference; the base keeps its bytes.
std::optional<std::string> resolveUrl(std::string_view base, std::string_view reference);

}  // namespace zorvek
