// Name lookups on a few threads of their own, so that a slow or silent name
// server never holds up the transfer loop and never makes the thread count
// grow with the number of hosts. A lookup that has started cannot be called
// off (getaddrinfo cannot be interrupted); its answer is then not wanted.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace zorvek {

struct HostLookup {
  bool found = false;
  // Addresses as curl's resolve list takes them: "192.0.2.1,[2001:db8::1]".
  std::string addresses;
};

class HostResolver {
 public:
  static constexpr std::size_t kThreads = 4;  // the most lookups under way at once

  HostResolver();
  // Returns at once: lookups not begun are dropped, and a thread that waits on
  // a silent name server ends by itself when its lookup does, its answer unsent.
  ~HostResolver();
  HostResolver(const HostResolver&) = delete;
  HostResolver& operator=(const HostResolver&) = delete;

  // Looks `host` up on a resolver thread (started when first needed) and calls
  // `answer` there.
  void lookUp(std::string host, std::function<void(HostLookup)> answer);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// True for an address literal ("127.0.0.1", "[::1]"), which needs no lookup.
bool isAddressLiteral(const std::string& host);

}  // namespace zorvek
