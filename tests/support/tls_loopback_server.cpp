/*
 * Serves pages over HTTPS on a loopback port, with a key and certificate that the openssl command
 * makes for each instance. The constructor works in steps, from a temporary folder through the
 * certificate, the server and the port to the thread that runs it, and returns early when one
 * fails, which leaves an object whose ok() is false. Pages lie in a map that page() fills and the
 * request handler reads on the server's threads, both under one mutex. The destructor stops the
 * server and joins the thread before it deletes the folder.
 */
#include "support/tls_loopback_server.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

namespace zorvek::test {

struct TlsLoopbackServer::Impl {
  std::filesystem::path dir;
  std::string certFile, keyFile;
  std::unique_ptr<httplib::SSLServer> server;
  std::thread thread;
  int port = -1;
  std::atomic<std::size_t> requests{0};
  std::mutex mutex;
  std::map<std::string, std::pair<std::string, std::string>> pages;  // path -> body, content type
};

namespace {

// A fresh key and certificate for 127.0.0.1 (name and address), valid for a few days.
bool makeCertificate(const std::string& certFile, const std::string& keyFile) {
  std::string command =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 3"
      " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1"
      " -keyout '" + keyFile + "' -out '" + certFile + "' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0 && std::filesystem::exists(certFile);
}

}  // namespace

TlsLoopbackServer::TlsLoopbackServer() : impl_(std::make_unique<Impl>()) {
  std::error_code error;
  std::string pattern = (std::filesystem::temp_directory_path(error) / "zorvek-tls-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in place, so the pattern must be a writable
  // string. On failure `dir` stays empty and the destructor has nothing to delete.
  if (mkdtemp(pattern.data()) == nullptr) return;
  impl_->dir = pattern;
  impl_->certFile = (impl_->dir / "cert.pem").string();
  impl_->keyFile = (impl_->dir / "key.pem").string();
  if (!makeCertificate(impl_->certFile, impl_->keyFile)) return;

  impl_->server = std::make_unique<httplib::SSLServer>(impl_->certFile.c_str(), impl_->keyFile.c_str());
  if (!impl_->server->is_valid()) return;
  // One catch-all handler, set before the server runs; pages are looked up under a lock.
  impl_->server->Get(".*", [impl = impl_.get()](const httplib::Request& request, httplib::Response& response) {
    // Counted before the lookup, so requests answered with 404 count too.
    impl->requests.fetch_add(1);
    std::lock_guard lock(impl->mutex);
    // The path comes without its query: a page stored as "/a" also answers "/a?x=1".
    auto found = impl->pages.find(request.path);
    if (found == impl->pages.end()) {
      response.status = 404;
      response.set_content("<html><body>Not Found</body></html>", "text/html");
    } else {
      response.set_content(found->second.first, found->second.second.c_str());
    }
  });
  // Binding comes before the thread starts, so port() and url() hold the real port once the
  // constructor returns.
  impl_->port = impl_->server->bind_to_any_port("127.0.0.1");
  if (impl_->port <= 0) return;
  impl_->thread = std::thread([server = impl_->server.get()] { server->listen_after_bind(); });
  // stop() is ignored until the loop runs, so wait for it here.
  for (int i = 0; i < 10000 && !impl_->server->is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TlsLoopbackServer::~TlsLoopbackServer() {
  if (impl_->server) {
    // stop() makes the listening call return; without it the join would wait forever.
    impl_->server->stop();
    if (impl_->thread.joinable()) impl_->thread.join();
  }
  std::error_code error;
  if (!impl_->dir.empty()) std::filesystem::remove_all(impl_->dir, error);
}

bool TlsLoopbackServer::ok() const { return impl_->server && impl_->server->is_running(); }

int TlsLoopbackServer::port() const { return impl_->port; }

std::string TlsLoopbackServer::url(std::string_view pathAndQuery) const {
  return "https://127.0.0.1:" + std::to_string(impl_->port) + std::string(pathAndQuery);
}

const std::string& TlsLoopbackServer::certFile() const { return impl_->certFile; }

void TlsLoopbackServer::page(std::string path, std::string body, std::string contentType) {
  std::lock_guard lock(impl_->mutex);
  impl_->pages[std::move(path)] = {std::move(body), std::move(contentType)};
}

std::size_t TlsLoopbackServer::requestCount() const { return impl_->requests.load(); }

}  // namespace zorvek::test
