// An HTTPS loopback server for the tests that check certificate handling.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace zorvek::test {

// An HTTPS server on 127.0.0.1 with a freshly made self-signed certificate for
// "127.0.0.1": clients that trust only the system's authorities must refuse it,
// clients given certFile() must accept it.
class TlsLoopbackServer {
 public:
  TlsLoopbackServer();
  ~TlsLoopbackServer();
  TlsLoopbackServer(const TlsLoopbackServer&) = delete;
  TlsLoopbackServer& operator=(const TlsLoopbackServer&) = delete;

  bool ok() const;  // false when the certificate could not be made or the server did not start
  int port() const;
  std::string url(std::string_view pathAndQuery) const;  // "https://127.0.0.1:PORT" + pathAndQuery
  const std::string& certFile() const;                   // PEM of the self-signed certificate
  void page(std::string path, std::string body, std::string contentType = "text/html");
  std::size_t requestCount() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zorvek::test
