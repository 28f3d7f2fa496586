// Real HTTP servers on loopback for the tests: canned replies, exact records
// of what arrived, and the faults a crawler meets (slow, stalled, dripping,
// cut-off, reset and chunked replies, redirects, cookies, servers that stop
// answering, an untrusted certificate).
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
  // Body sent dripBytes at a time with dripDelay after each piece (0: all at once).
  std::size_t dripBytes = 0;
  std::chrono::milliseconds dripDelay{0};
  // Reset the connection (RST) once this many body bytes have reached the client.
  std::optional<std::size_t> resetAfter;
  // Called on the connection's thread before the body's last piece is sent:
  // a test holds a page unfinished until it has seen what it waits for.
  std::function<void()> beforeLastPiece;
};

// "127.0.0.<n>": every address of 127.0.0.0/8 is this machine, so servers on
// 127.0.0.2 ... 127.0.0.200 act as that many hosts.
std::string loopbackAddress(int n);

// A small hand-written HTTP/1.0 and 1.1 server over POSIX sockets: one thread
// per connection, one request per connection ("Connection: close"), so many
// hundreds of clients can be served at once. Request targets are kept byte for
// byte, which a general-purpose server library would decode. Handlers run
// concurrently on the connection threads and must be thread-safe.
class LoopbackServer {
 public:
  enum class Listening {
    Now,
    Later,  // the port is taken but connects are refused until startListening
  };
  // `address` must be a 127.x.y.z address.
  explicit LoopbackServer(std::string address = "127.0.0.1", Listening when = Listening::Now);
  ~LoopbackServer();  // stops accepting, wakes delayed replies and joins every thread
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // A server made to listen later starts listening now (a server that comes up late).
  void startListening();

  int port() const;
  const std::string& address() const;
  std::string hostPort() const;                          // "127.0.0.1:PORT"
  std::string url(std::string_view pathAndQuery) const;  // "http://127.0.0.1:PORT" + pathAndQuery

  // What becomes of connections past a limit set by answerOnlyFirst.
  enum class PastTheLimit {
    CloseAtOnce,  // accepted and closed without a reply
    Refuse,       // the server stops listening; connects are refused and the port stays taken
  };
  // Serves only the next n connections; later ones meet `past`.
  void answerOnlyFirst(std::size_t n, PastTheLimit past = PastTheLimit::CloseAtOnce);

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
  // Accepts what is waiting; false once the server has stopped listening.
  bool acceptWaiting();
  void stopListening();  // keeps the port bound, so that nothing else takes it
  void serve(int fd);
  void reapFinished(bool all);
  // Sleeps for `duration` unless the server stops first; false when stopping.
  bool pause(std::chrono::milliseconds duration) const;
  void resetAfterDelivery(int fd) const;  // closes fd with RST

  int listenFd_ = -1;
  int reserveFd_ = -1;     // holds the port once the server has stopped listening
  bool listening_ = true;  // guarded by mutex_
  int wakePipe_[2] = {-1, -1};
  int port_ = 0;
  std::string address_;
  bool stopping_ = false;  // guarded by mutex_
  std::optional<std::size_t> connectionsLeft_;           // guarded by mutex_
  PastTheLimit pastTheLimit_ = PastTheLimit::CloseAtOnce;  // guarded by mutex_

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::map<std::string, std::function<Reply(const Request&)>> routes_;
  std::vector<Request> requests_;
  std::vector<std::unique_ptr<Connection>> connections_;  // touched only by the accept thread and the destructor
  std::unique_ptr<Connection> acceptThread_;
};

}  // namespace zorvek::test
