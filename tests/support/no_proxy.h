// Loopback traffic must never be sent to a proxy named in the environment:
// including this header clears the proxy variables before any test runs.
#pragma once

#include <cstdlib>

namespace zorvek::test {

static const bool proxiesCleared = [] {
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(name);
  return true;
}();

}  // namespace zorvek::test
