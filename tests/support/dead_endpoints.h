// Loopback endpoints where no HTTP server answers, for connect failures.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zorvek::test {

// A port with nothing listening: connects to it are refused at once. The port
// is held (bound, not listening) for the object's life, so no other server of
// the test run takes it meanwhile.
class DeadPort {
 public:
  explicit DeadPort(std::string address = "127.0.0.1");
  ~DeadPort();
  DeadPort(const DeadPort&) = delete;
  DeadPort& operator=(const DeadPort&) = delete;

  int port() const { return port_; }
  std::string url(std::string_view pathAndQuery) const;

 private:
  std::string address_;
  int fd_ = -1;
  int port_ = 0;
};

// A listener whose accept queue is full and never drained: it was made with a
// backlog of 1 and filled by connections of its own, so the kernel drops every
// further SYN and a client's connect hangs until its own time-out.
class FullAcceptQueue {
 public:
  FullAcceptQueue();
  ~FullAcceptQueue();
  FullAcceptQueue(const FullAcceptQueue&) = delete;
  FullAcceptQueue& operator=(const FullAcceptQueue&) = delete;

  int port() const { return port_; }
  std::string url(std::string_view pathAndQuery) const;

 private:
  int listenFd_ = -1;
  int port_ = 0;
  std::vector<int> fillers_;  // connections that sit in the queue
};

}  // namespace zorvek::test
