/*
 * Builds loopback TCP endpoints where a connect is either refused or left hanging, and the URLs
 * that point to them. Both classes bind a socket to a port the kernel picks and hold it until
 * destruction; one never listens, the other listens and fills its own queue. A socket, bind or
 * listen that fails aborts the process.
 */
#include "support/dead_endpoints.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace zorvek::test {

namespace {

sockaddr_in loopback(const std::string& address, int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  if (inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1 || (ntohl(addr.sin_addr.s_addr) >> 24) != 127)
    std::abort();  // tests never reach past loopback
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  return addr;
}

// A socket bound to a free port of `address`; the port goes to *port.
int boundSocket(const std::string& address, int* port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) std::abort();
  sockaddr_in addr = loopback(address, 0);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) std::abort();
  socklen_t len = sizeof addr;
  // The bind asked for port 0, so the number the kernel chose has to be read back.
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  *port = ntohs(addr.sin_port);
  return fd;
}

std::string urlOf(const std::string& address, int port, std::string_view pathAndQuery) {
  return "http://" + address + ":" + std::to_string(port) + std::string(pathAndQuery);
}

// True when a non-blocking connect to the port completes within `waitMs`.
bool connectsWithin(int port, int waitMs, int* fdOut) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) std::abort();
  *fdOut = fd;
  sockaddr_in addr = loopback("127.0.0.1", port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return true;
  if (errno != EINPROGRESS) return false;
  pollfd p{fd, POLLOUT, 0};
  // A dropped SYN leaves the connect pending, so poll returns 0 after waitMs and the result is
  // false.
  return poll(&p, 1, waitMs) == 1;
}

}  // namespace

DeadPort::DeadPort(std::string address) : address_(std::move(address)) { fd_ = boundSocket(address_, &port_); }

DeadPort::~DeadPort() { close(fd_); }

std::string DeadPort::url(std::string_view pathAndQuery) const { return urlOf(address_, port_, pathAndQuery); }

FullAcceptQueue::FullAcceptQueue() {
  listenFd_ = boundSocket("127.0.0.1", &port_);
  if (listen(listenFd_, 1) != 0) std::abort();
  // Linux queues backlog + 1 connections; fill until one no longer gets through.
  for (int i = 0; i < 16; ++i) {
    int fd = -1;
    bool through = connectsWithin(port_, 200, &fd);
    // The connection that did not get through is kept too, so the destructor closes it. With a
    // backlog of 1, i = 0 and i = 1 connect, and i = 2 waits out its 200 ms and ends the loop.
    fillers_.push_back(fd);
    if (!through) break;
  }
}

FullAcceptQueue::~FullAcceptQueue() {
  for (int fd : fillers_) close(fd);
  close(listenFd_);
}

std::string FullAcceptQueue::url(std::string_view pathAndQuery) const {
  return urlOf("127.0.0.1", port_, pathAndQuery);
}

}  // namespace zorvek::test
