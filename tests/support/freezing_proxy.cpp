/*
 * Relays bytes between loopback TCP clients and a Unix socket. One acceptor thread gives each
 * client a thread of its own, which opens a matching connection to the Unix socket and copies
 * whichever side has data. The polls and the frozen sleep last one slice at most, after which the
 * loops look at the flags again. While frozen, nothing is read, so bytes wait in the kernel's
 * buffers and flow on after a thaw.
 */
#include "support/freezing_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace zorvek::test {
namespace {

constexpr int kSliceMillis = 50;  // how often the threads look at the stop flag

int connectUnix(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

// Passes what `from` has to `to`; false once either side is closed.
bool pass(int from, int to) {
  char buffer[16384];
  const ssize_t n = read(from, buffer, sizeof buffer);
  if (n <= 0) return false;
  for (ssize_t sent = 0; sent < n;) {
    // A side that closed while the proxy held its bytes must not end the test process with SIGPIPE.
    const ssize_t written = send(to, buffer + sent, static_cast<std::size_t>(n - sent), MSG_NOSIGNAL);
    if (written <= 0) return false;
    sent += written;
  }
  return true;
}

}  // namespace

FreezingProxy::FreezingProxy(std::string unixSocket) : unixSocket_(std::move(unixSocket)) {
  listener_ = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener_, 16) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // On failure port_ stays 0 and no acceptor thread exists, which is why the destructor asks
    // joinable() first.
    return;
  }
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

FreezingProxy::~FreezingProxy() {
  stopping_ = true;
  // The acceptor is the one thread that adds to threads_, so once it has ended the vector can be
  // walked without the mutex.
  if (acceptor_.joinable()) acceptor_.join();
  for (std::thread& thread : threads_) thread.join();
  if (listener_ >= 0) close(listener_);
}

void FreezingProxy::acceptLoop() {
  while (!stopping_) {
    pollfd waiting{listener_, POLLIN, 0};
    if (poll(&waiting, 1, kSliceMillis) <= 0) continue;
    const int client = accept(listener_, nullptr, nullptr);
    if (client < 0) continue;
    std::lock_guard lock(mutex_);
    threads_.emplace_back([this, client] { forward(client); });
  }
}

void FreezingProxy::forward(int client) {
  const int server = connectUnix(unixSocket_);
  while (server >= 0 && !stopping_) {
    if (frozen_) {
      usleep(kSliceMillis * 1000);
      continue;
    }
    pollfd ends[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    // Asks again because freeze() may have come while poll waited; the bytes that ended the wait
    // then stay unread.
    if (poll(ends, 2, kSliceMillis) <= 0 || frozen_) continue;
    // A hang-up or error also goes to pass(), whose read takes any bytes still queued before it
    // reports the end.
    if ((ends[0].revents & (POLLIN | POLLHUP | POLLERR)) && !pass(client, server)) break;
    if ((ends[1].revents & (POLLIN | POLLHUP | POLLERR)) && !pass(server, client)) break;
  }
  if (server >= 0) close(server);
  close(client);
}

}  // namespace zorvek::test
