// Real HTTP servers on 127.0.0.1 for the tests: canned replies, exact records
// of what arrived, and the faults a crawler meets (slow, stalled, cut-off and
// chunked replies, redirects, cookies, an untrusted certificate).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorvek::test {

struct Request {
  std::string method;
  std::string target;   // raw request-target bytes exactly as received
  std::string path;     // target before the first '?'
  std::string version;  // e.g. "HTTP/1.0"
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order

  // Value of the first header of that name (case-insensitive); "" when absent.
  std::string header(std::string_view name) const;
  // How many headers of that name arrived (case-insensitive).
  std::size_t headerCount(std::string_view name) const;
};

struct Reply {
  int status = 200;
  std::string body;
  // Extra headers, e.g. Set-Cookie, Location, Content-Type (default text/html).
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds delay{0};  // before answering
  bool chunked = false;                // Transfer-Encoding: chunked instead of Content-Length
  // Close the connection after this many body bytes, having announced the full length.
  std::optional<std::size_t> cutAfter;
  std::chrono::milliseconds stallAfterHeaders{0};  // silence between headers and body
};

// A small hand-written HTTP/1.0 and 1.1 server over POSIX sockets: one thread
// per connection, one request per connection ("Connection: close"), so many
// hundreds of clients can be served at once. Request targets are kept byte for
// byte, which a general-purpose server library would decode. Handlers run
// concurrently on the connection threads and must be thread-safe.
class LoopbackServer {
 public:
  LoopbackServer();
  ~LoopbackServer();  // stops accepting, wakes delayed replies and joins every thread
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const;
  std::string hostPort() const;                          // "127.0.0.1:PORT"
  std::string url(std::string_view pathAndQuery) const;  // "http://127.0.0.1:PORT" + pathAndQuery

  // Exact match on the path (without the query). Unknown paths get a 404 with a small HTML body.
  void route(std::string path, std::function<Reply(const Request&)> handler);
  void page(std::string path, std::string body, std::string contentType = "text/html");

  std::vector<Request> requests() const;
  std::size_t requestCount() const;
  void clearRequests();
  // True once at least n requests have arrived (counted since the last clearRequests).
  bool waitForRequests(std::size_t n, std::chrono::milliseconds timeout) const;

 private:
  struct Connection;
  void acceptLoop();
  void serve(int fd);
  void reapFinished(bool all);
  // Sleeps for `duration` unless the server stops first; false when stopping.
  bool pause(std::chrono::milliseconds duration) const;

  int listenFd_ = -1;
  int wakePipe_[2] = {-1, -1};
  int port_ = 0;
  bool stopping_ = false;  // guarded by mutex_

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::map<std::string, std::function<Reply(const Request&)>> routes_;
  std::vector<Request> requests_;
  std::vector<std::unique_ptr<Connection>> connections_;  // touched only by the accept thread and the destructor
  std::unique_ptr<Connection> acceptThread_;
};

}  // namespace zorvek::test
