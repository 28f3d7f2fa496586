/*
 * Serves HTTP pages on a loopback port the kernel picks, from handlers looked up by path. One
 * thread accepts connections and gives each a thread of its own, where serve() reads a single
 * request, records it, runs the handler and sends the reply with the delays, cuts or reset it asks
 * for. mutex_ guards the routes, the recorded requests, the connection limit and the state flags,
 * and changed_ wakes waiters when a request arrives or the server stops. At shutdown a byte left
 * in wakePipe_ ends the polls that watch it, so the threads can be joined.
 */
#include "support/loopback_server.h"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace zorvek::test {

namespace {

// Folds ASCII letters without regard to the locale; bytes above 127 must match exactly.
bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

const char* reasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// Thread with a small stack: load tests open thousands of connections at once.
class SmallThread {
 public:
  // The new thread holds a pointer to this object, so the object must stay at its address until
  // joined. If pthread_create fails, the body never runs and whatever it was to clean up, such as
  // a socket, is left to the caller.
  explicit SmallThread(std::function<void()> body) : body_(std::move(body)) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 512 * 1024);
    started_ = pthread_create(&thread_, &attr, &SmallThread::run, this) == 0;
    pthread_attr_destroy(&attr);
  }
  ~SmallThread() { join(); }
  bool started() const { return started_; }
  bool finished() const { return finished_.load(std::memory_order_acquire); }
  void join() {
    if (started_) {
      pthread_join(thread_, nullptr);
      started_ = false;
    }
  }

 private:
  static void* run(void* self) {
    auto* t = static_cast<SmallThread*>(self);
    t->body_();
    // Stored after the body has returned, so whoever reads true can join without waiting for the
    // body.
    t->finished_.store(true, std::memory_order_release);
    return nullptr;
  }
  std::function<void()> body_;
  pthread_t thread_{};
  bool started_ = false;
  std::atomic<bool> finished_{false};
};

}  // namespace

// The first match wins. An absent header and an empty one both give ""; headerCount() tells them
// apart.
std::string Request::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (equalsIgnoreCase(key, name)) return value;
  return {};
}

std::size_t Request::headerCount(std::string_view name) const {
  return static_cast<std::size_t>(std::count_if(headers.begin(), headers.end(),
                                                [&](const auto& h) { return equalsIgnoreCase(h.first, name); }));
}

struct LoopbackServer::Connection {
  explicit Connection(std::function<void()> body) : thread(std::move(body)) {}
  SmallThread thread;
};

std::string loopbackAddress(int n) { return "127.0.0." + std::to_string(n); }

LoopbackServer::LoopbackServer(std::string address, Listening when) : address_(std::move(address)) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // Tests never listen anywhere but on loopback.
  if (inet_pton(AF_INET, address_.c_str(), &addr.sin_addr) != 1 || (ntohl(addr.sin_addr.s_addr) >> 24) != 127)
    std::abort();
  if (pipe2(wakePipe_, O_CLOEXEC | O_NONBLOCK) != 0) std::abort();
  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listenFd_ < 0) std::abort();
  int one = 1;
  setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  addr.sin_port = 0;  // the kernel picks a free port
  if (bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) std::abort();
  socklen_t len = sizeof addr;
  // Reads back the port the kernel chose; url() and the reserve socket in stopListening() depend
  // on it.
  getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // Bound and not listening, the socket holds the port and connects to it are refused.
  if (when == Listening::Now) startListening();
}

void LoopbackServer::startListening() {
  if (acceptThread_) return;
  if (listen(listenFd_, 4096) != 0) std::abort();
  acceptThread_ = std::make_unique<Connection>([this] { acceptLoop(); });
  if (!acceptThread_->thread.started()) std::abort();
}

LoopbackServer::~LoopbackServer() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex so that pause() cannot check the flag, miss the notification and then
    // sleep its full time.
    stopping_ = true;
  }
  changed_.notify_all();
  // The pipe stays readable from now on, so every poll below returns at once.
  [[maybe_unused]] auto written = write(wakePipe_[1], "x", 1);
  // The accept thread adds to connections_, so it must end before the list is emptied here. The
  // descriptors are closed last, when no thread can still be polling them.
  if (acceptThread_) acceptThread_->thread.join();
  reapFinished(true);
  close(listenFd_);
  if (reserveFd_ >= 0) close(reserveFd_);
  close(wakePipe_[0]);
  close(wakePipe_[1]);
}

int LoopbackServer::port() const { return port_; }

const std::string& LoopbackServer::address() const { return address_; }

std::string LoopbackServer::hostPort() const { return address_ + ":" + std::to_string(port_); }

void LoopbackServer::answerOnlyFirst(std::size_t n, PastTheLimit past) {
  {
    std::lock_guard lock(mutex_);
    connectionsLeft_ = n;
    pastTheLimit_ = past;
  }
  // The accept loop applies a limit when it takes a connection, so a limit of zero has to close
  // the listener here or the first connect would still succeed.
  if (n == 0 && past == PastTheLimit::Refuse) stopListening();
}

void LoopbackServer::stopListening() {
  std::lock_guard lock(mutex_);
  if (!listening_) return;
  listening_ = false;
  // A shut-down listener refuses connects but lets go of its port: a socket
  // bound to the port without listening keeps it, and refuses them too.
  shutdown(listenFd_, SHUT_RDWR);
  reserveFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  inet_pton(AF_INET, address_.c_str(), &addr.sin_addr);
  addr.sin_port = htons(static_cast<std::uint16_t>(port_));
  if (reserveFd_ >= 0) bind(reserveFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
}

std::string LoopbackServer::url(std::string_view pathAndQuery) const {
  return "http://" + hostPort() + std::string(pathAndQuery);
}

void LoopbackServer::route(std::string path, std::function<Reply(const Request&)> handler) {
  std::lock_guard lock(mutex_);
  // A second route for the same path replaces the first; a request already being served keeps the
  // handler it copied.
  routes_[std::move(path)] = std::move(handler);
}

void LoopbackServer::page(std::string path, std::string body, std::string contentType) {
  // The handler owns its body and type and copies them into each reply, so several connection
  // threads can run it at once.
  route(std::move(path), [body = std::move(body), contentType = std::move(contentType)](const Request&) {
    Reply reply;
    reply.body = body;
    reply.headers.emplace_back("Content-Type", contentType);
    return reply;
  });
}

std::vector<Request> LoopbackServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t LoopbackServer::requestCount() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

void LoopbackServer::clearRequests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

bool LoopbackServer::waitForRequests(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // Counts what has been recorded since the last clearRequests(). serve() records before it runs
  // the handler, so true does not mean that a reply has been sent.
  return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
}

bool LoopbackServer::pause(std::chrono::milliseconds duration) const {
  std::unique_lock lock(mutex_);
  // True after the full time, false as soon as the server stops. New requests notify changed_ too,
  // but the predicate sends the wait back to sleep.
  return !changed_.wait_for(lock, duration, [&] { return stopping_; });
}

void LoopbackServer::reapFinished(bool all) {
  // With `all` set, connections still at work are removed as well, and their joins block until
  // serve() returns; the destructor therefore writes to the wake pipe first.
  auto done = [all](const std::unique_ptr<Connection>& c) { return all || c->thread.finished(); };
  // Joining happens in the destructor of each removed entry.
  connections_.erase(std::remove_if(connections_.begin(), connections_.end(), done), connections_.end());
}

void LoopbackServer::acceptLoop() {
  pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
  for (;;) {
    // The one-second limit lets finished connection threads be joined even when no new client
    // comes.
    int ready = poll(fds, 2, 1000);
    if (ready < 0 && errno != EINTR) return;
    if (fds[1].revents != 0) return;
    reapFinished(false);
    if (ready <= 0 || fds[0].revents == 0) continue;
    if (!acceptWaiting()) fds[0].fd = -1;  // poll skips it from now on
  }
}

// Takes connections until accept4 fails, normally because the queue is empty. The answer tells
// acceptLoop whether to keep polling: a listener that has been shut down would report a hang-up at
// every poll and make the loop spin.
bool LoopbackServer::acceptWaiting() {
  for (;;) {
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      // Out of descriptors: let running connections finish, then try again.
      if (errno == EMFILE || errno == ENFILE) poll(nullptr, 0, 10);
      std::lock_guard lock(mutex_);
      return listening_;
    }
    bool answer = true, refuseFromNowOn = false;
    {
      std::lock_guard lock(mutex_);
      // With a limit of 2, the first connection lowers the count to 1 and the second to 0, and
      // both are answered. Under Refuse the listener closes at that 0, so later connects fail;
      // otherwise a third connection is accepted and closed without a reply.
      if (connectionsLeft_) {
        answer = *connectionsLeft_ > 0;
        if (answer) --*connectionsLeft_;
        refuseFromNowOn = *connectionsLeft_ == 0 && pastTheLimit_ == PastTheLimit::Refuse;
      }
    }
    // Called after the lock is released, since stopListening() takes the same mutex.
    if (refuseFromNowOn) stopListening();
    if (!answer) {
      close(fd);
      continue;
    }
    auto connection = std::make_unique<Connection>([this, fd] { serve(fd); });
    if (!connection->thread.started()) {
      close(fd);
      continue;
    }
    connections_.push_back(std::move(connection));
  }
}

namespace {

// Waits until fd is ready for `events`; false when the server stops or the socket fails.
bool waitFor(int fd, short events, int wakeFd) {
  pollfd fds[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
  for (;;) {
    int ready = poll(fds, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || fds[1].revents != 0) return false;
    // A hang-up or error counts as ready, so that the caller's next recv or send meets the real
    // failure.
    if (fds[0].revents & (events | POLLHUP | POLLERR)) return true;
  }
}

bool sendAll(int fd, std::string_view data, int wakeFd) {
  while (!data.empty()) {
    // Tries to send first and waits only when the socket cannot take more; a partial send drops
    // what went out and goes round again. MSG_NOSIGNAL turns a client that has left into an error
    // instead of SIGPIPE.
    ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      if (!waitFor(fd, POLLOUT, wakeFd)) return false;
    } else {
      return false;
    }
  }
  return true;
}

// Reads until the blank line that ends the head; `rest` keeps what came after it.
bool readHead(int fd, std::string& head, std::string& rest, int wakeFd) {
  std::string buffer;
  char chunk[4096];
  for (;;) {
    // Searches the whole buffer each time, so an end mark split between two reads is still found.
    // Heads that end their lines with a bare line feed are accepted too.
    auto end = buffer.find("\r\n\r\n");
    std::size_t skip = 4;
    if (end == std::string::npos) {
      end = buffer.find("\n\n");
      skip = 2;
    }
    if (end != std::string::npos) {
      head = buffer.substr(0, end);
      rest = buffer.substr(end + skip);
      return true;
    }
    // A head still unfinished past 1048576 bytes is given up; serve() then closes without
    // recording a request.
    if (buffer.size() > (1u << 20)) return false;
    ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n > 0) {
      buffer.append(chunk, static_cast<std::size_t>(n));
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      if (!waitFor(fd, POLLIN, wakeFd)) return false;
    } else {
      return false;
    }
  }
}

Request parseHead(const std::string& head) {
  Request request;
  std::size_t lineEnd = head.find('\n');
  std::string_view requestLine = std::string_view(head).substr(0, lineEnd);
  if (!requestLine.empty() && requestLine.back() == '\r') requestLine.remove_suffix(1);
  // method SP target SP version; the target is everything between the first
  // and the last blank, so raw bytes inside it are kept as they came.
  std::size_t first = requestLine.find(' ');
  std::size_t last = requestLine.rfind(' ');
  // "GET /s?wd=a b HTTP/1.1" gives the target "/s?wd=a b". With a single blank, as in "GET /x",
  // the target is "/x" and the version stays empty.
  if (first == std::string_view::npos) {
    request.method = std::string(requestLine);
  } else if (last == first) {
    request.method = std::string(requestLine.substr(0, first));
    request.target = std::string(requestLine.substr(first + 1));
  } else {
    request.method = std::string(requestLine.substr(0, first));
    request.target = std::string(requestLine.substr(first + 1, last - first - 1));
    request.version = std::string(requestLine.substr(last + 1));
  }
  // Routes are matched without the query: "/list?page=2" gives "/list". With no "?", find returns
  // npos and substr keeps the whole target.
  request.path = request.target.substr(0, request.target.find('?'));
  while (lineEnd != std::string::npos) {
    std::size_t start = lineEnd + 1;
    lineEnd = head.find('\n', start);
    // The head was cut before its closing blank line, so the last header has no line feed and runs
    // to the end of the string.
    std::string_view line = std::string_view(head).substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    request.headers.emplace_back(std::string(trimBlanks(line.substr(0, colon))),
                                 std::string(trimBlanks(line.substr(colon + 1))));
  }
  return request;
}

bool hasHeader(const Reply& reply, std::string_view name) {
  return std::any_of(reply.headers.begin(), reply.headers.end(),
                     [&](const auto& h) { return equalsIgnoreCase(h.first, name); });
}

}  // namespace

void LoopbackServer::serve(int fd) {
  const int wakeFd = wakePipe_[0];
  std::string head, rest;
  if (!readHead(fd, head, rest, wakeFd)) {
    close(fd);
    return;
  }
  Request request = parseHead(head);

  // Read and drop a request body so that closing does not reset the connection.
  long long bodyLeft = std::atoll(request.header("Content-Length").c_str()) - static_cast<long long>(rest.size());
  char sink[4096];
  // With a Content-Length of 10 and 4 bytes already read along with the head, 6 are left to drain.
  // Without that header atoll gives 0 and the loop is skipped.
  while (bodyLeft > 0 && waitFor(fd, POLLIN, wakeFd)) {
    ssize_t n = recv(fd, sink, sizeof sink, 0);
    if (n <= 0 && !(n < 0 && (errno == EAGAIN || errno == EINTR))) break;
    if (n > 0) bodyLeft -= n;
  }

  std::function<Reply(const Request&)> handler;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    auto found = routes_.find(request.path);
    // Copied so that the handler runs without the mutex: it may block for long or ask this server
    // for its requests, and other connections go on meanwhile.
    if (found != routes_.end()) handler = found->second;
  }
  changed_.notify_all();

  Reply reply;
  if (handler) {
    reply = handler(request);
  } else {
    reply.status = 404;
    reply.body = "<html><head><title>404 Not Found</title></head><body><h1>Not Found</h1></body></html>";
  }

  // A false pause means the server is stopping, so the connection closes without a reply.
  if (reply.delay.count() > 0 && !pause(reply.delay)) {
    close(fd);
    return;
  }

  std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reasonPhrase(reply.status) + "\r\n";
  if (!hasHeader(reply, "Content-Type")) out += "Content-Type: text/html\r\n";
  if (reply.chunked)
    out += "Transfer-Encoding: chunked\r\n";
  else if (!hasHeader(reply, "Content-Length"))
    out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
  for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
  out += "Connection: close\r\n\r\n";

  bool sendBody = request.method != "HEAD";
  bool ok = sendAll(fd, out, wakeFd);
  if (ok && reply.stallAfterHeaders.count() > 0) ok = pause(reply.stallAfterHeaders);

  std::string_view body = reply.body;
  // The length header above was computed from the whole body. With 1000 bytes and cutAfter 300,
  // the client is told 1000, gets 300 and then sees the connection close. A cut at or past the end
  // changes nothing.
  const bool cut = reply.cutAfter && *reply.cutAfter < body.size();
  if (cut) body = body.substr(0, *reply.cutAfter);
  // Measured against the body as already cut: after a cut at 300, a resetAfter of 500 has no
  // effect.
  const bool reset = reply.resetAfter && *reply.resetAfter < body.size();
  if (reset) body = body.substr(0, *reply.resetAfter);
  if (ok && sendBody) {
    // A chunked body of 10000 bytes without dripBytes goes out as 4096, 4096 and 1808. An empty
    // body makes the piece 0, but the loop below then never starts.
    const std::size_t piece = reply.dripBytes > 0 ? reply.dripBytes : reply.chunked ? 4096 : body.size();
    for (std::size_t at = 0; ok && at < body.size(); at += piece) {
      std::string_view part = body.substr(at, piece);
      // Runs on this connection's thread, so a callback that blocks holds back the last piece
      // while the earlier ones are already sent. An empty body has no pieces and never calls it.
      if (reply.beforeLastPiece && at + piece >= body.size()) reply.beforeLastPiece();
      if (reply.chunked) {
        char size[32];
        // Chunk sizes are written in hexadecimal, so 4096 bytes are announced as "1000".
        std::snprintf(size, sizeof size, "%zx\r\n", part.size());
        ok = sendAll(fd, std::string(size) + std::string(part) + "\r\n", wakeFd);
      } else {
        ok = sendAll(fd, part, wakeFd);
      }
      if (ok && reply.dripDelay.count() > 0 && at + piece < body.size()) ok = pause(reply.dripDelay);
    }
    // The zero-length chunk marks a complete body. It is left out after a cut or before a reset,
    // so the client can tell that the body is unfinished.
    if (ok && reply.chunked && !cut && !reset) ok = sendAll(fd, "0\r\n\r\n", wakeFd);
  }
  if (ok && reset) {
    resetAfterDelivery(fd);
    return;
  }
  shutdown(fd, SHUT_WR);
  close(fd);
}

void LoopbackServer::resetAfterDelivery(int fd) const {
  // The bytes sent must reach the client before the reset, which would
  // otherwise discard them: wait until the client has acknowledged them all and
  // has had a moment to read them.
  for (int waited = 0; waited < 2000; ++waited) {
    int unacknowledged = 0;
    // SIOCOUTQ gives the bytes not yet acknowledged. The loop makes at most 2000 rounds of about 1
    // ms, so a client that stops acknowledging delays the reset by some two seconds, not for ever.
    if (ioctl(fd, SIOCOUTQ, &unacknowledged) != 0 || unacknowledged == 0) break;
    if (!pause(std::chrono::milliseconds(1))) break;
  }
  pause(std::chrono::milliseconds(50));
  linger abort{1, 0};  // close with a zero linger time sends RST
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  close(fd);
}

}  // namespace zorvek::test
