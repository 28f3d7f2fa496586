// A loopback TCP proxy in front of a Unix socket (such as the test
// PostgreSQL server's): it forwards both ways until told to freeze, and then
// holds every connection open without passing a byte, as a dropped network
// path or a paused machine does. New connections are accepted and held too.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zorvek::test {

class FreezingProxy {
 public:
  // Listens on 127.0.0.1 (port chosen by the system) and forwards to `unixSocket`.
  explicit FreezingProxy(std::string unixSocket);
  ~FreezingProxy();
  FreezingProxy(const FreezingProxy&) = delete;
  FreezingProxy& operator=(const FreezingProxy&) = delete;

  int port() const { return port_; }
  void freeze() { frozen_ = true; }
  void thaw() { frozen_ = false; }

 private:
  void acceptLoop();
  void forward(int client);

  const std::string unixSocket_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> frozen_{false}, stopping_{false};
  std::mutex mutex_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace zorvek::test
