// The misbehaving loopback servers of tests/support, each seen through a raw
// socket (what exactly goes over the wire) and through the page fetcher.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "support/dead_endpoints.h"
#include "support/loopback_server.h"
#include "support/no_proxy.h"
#include "support/reply_sequence.h"
#include "net/page_fetcher.h"

namespace zorvek {
namespace {

using test::DeadPort;
using test::FullAcceptQueue;
using test::LoopbackServer;
using test::Reply;
using test::ReplySequence;
using test::Request;
using namespace std::chrono_literals;

// What one plain GET over a socket of its own brings back: the raw reply bytes
// and the error that ended the reading (0 for an orderly end).
struct RawReply {
  // Status line, headers and body as received; what came before an error is kept.
  std::string bytes;
  int error = 0;
};

// Sends one request and reads until the server ends the connection. It speaks HTTP/1.0, where a
// connection is not kept open by default, so the end of the stream marks the end of the reply.
RawReply rawGet(const std::string& address, int port, const std::string& path) {
  RawReply reply;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // Saved before close, which may set errno itself.
    reply.error = errno;
    close(fd);
    return reply;
  }
  const std::string request = "GET " + path + " HTTP/1.0\r\nHost: " + address + "\r\n\r\n";
  // If the server has already closed, the send fails quietly; without the flag SIGPIPE would end
  // the whole test program.
  send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  char chunk[4096];
  for (;;) {
    // A positive count is data, zero is an orderly end and a negative one an error such as
    // ECONNRESET. One call may bring any part of the reply, hence the loop.
    ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n > 0) {
      reply.bytes.append(chunk, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0) reply.error = errno;
    break;
  }
  close(fd);
  return reply;
}

// Everything after the first blank line. The reply must hold complete headers.
std::string bodyOf(const RawReply& reply) { return reply.bytes.substr(reply.bytes.find("\r\n\r\n") + 4); }

// Numbered paragraphs cut to the exact size, so lost, repeated or swapped pieces show in a
// comparison. A size of 10 gives the eight characters of paragraph 0 and then the first two of
// paragraph 1.
std::string pattern(std::size_t size) {
  std::string text;
  for (std::size_t i = 0; text.size() < size; ++i) text += "<p>" + std::to_string(i) + "</p>";
  text.resize(size);
  return text;
}

// The short connect limit keeps the test with the full queue to about a second, while the total
// limit leaves ample room for replies sent in pieces.
FetcherSettings quickSettings() {
  FetcherSettings settings;
  settings.connectTimeoutMs = 1000;
  settings.totalTimeoutMs = 20000;
  return settings;
}

// The full queue is tried only through the fetcher: rawGet sets no time limit on its connect and
// would hang there for long.
TEST(DeadEndpoints, ADeadPortRefusesAndAFullQueueNeverConnects) {
  DeadPort dead;
  EXPECT_EQ(rawGet("127.0.0.1", dead.port(), "/").error, ECONNREFUSED);
  FullAcceptQueue full;

  PageFetcher fetcher(quickSettings());
  EXPECT_EQ(fetcher.fetch(dead.url("/")), "");
  EXPECT_EQ(fetcher.fetch(full.url("/")), "");  // after the connect time-out
}

class MisbehavingServerTest : public ::testing::Test {
 protected:
  // A reply that differs from the default only in its body; tests then add the misbehaviour they
  // need.
  static Reply withBody(std::string body) {
    Reply reply;
    reply.body = std::move(body);
    return reply;
  }
  LoopbackServer server;
};

TEST_F(MisbehavingServerTest, DripFeedAndResetBodies) {
  const std::string body = pattern(20000);
  Reply drip = withBody(body);
  // 20000 bytes in pieces of 1000 with 5 ms between them take about a tenth of a second.
  drip.dripBytes = 1000;
  drip.dripDelay = 5ms;
  server.route("/drip", [drip](const Request&) { return drip; });
  Reply reset = withBody(body);
  reset.resetAfter = 7000;
  server.route("/reset", [reset](const Request&) { return reset; });
  // Takes over the reset at 7000 and adds pieces of 3000, which do not divide 7000, so the cut
  // falls inside the third piece.
  Reply resetDrip = reset;
  resetDrip.dripBytes = 3000;
  resetDrip.dripDelay = 5ms;
  server.route("/reset-drip", [resetDrip](const Request&) { return resetDrip; });

  struct Case {
    const char* path;
    std::string body;
    int error;  // how the raw reading ends
  };
  const std::vector<Case> cases = {
      {"/drip", body, 0},
      {"/reset", body.substr(0, 7000), ECONNRESET},
      {"/reset-drip", body.substr(0, 7000), ECONNRESET},
  };
  PageFetcher fetcher(quickSettings());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    RawReply raw = rawGet("127.0.0.1", server.port(), c.path);
    EXPECT_EQ(raw.error, c.error);
    EXPECT_EQ(bodyOf(raw), c.body);
    // The fetcher hands out what arrived before the reset and gives no sign of the break, so a
    // caller cannot tell a cut page from a whole one by this result.
    EXPECT_EQ(fetcher.fetch(server.url(c.path)), c.body);
  }
}

TEST_F(MisbehavingServerTest, ASlowDripIsAbandonedByTheLowSpeedLimit) {
  Reply slow = withBody(pattern(100));
  slow.dripBytes = 1;
  // One byte every 300 ms is a little over 3 bytes a second, well below the limit of 10 set
  // further down, and the full body would need about 30 seconds.
  slow.dripDelay = 300ms;
  server.route("/slow", [slow](const Request&) { return slow; });
  FetcherSettings settings = quickSettings();
  settings.lowSpeedBytesPerSecond = 10;
  settings.lowSpeedSeconds = 1;
  PageFetcher fetcher(settings);
  const std::string got = fetcher.fetch(server.url("/slow"));
  EXPECT_FALSE(got.empty());
  EXPECT_LT(got.size(), 100u);
  // What was read before giving up is returned, and it must be an unbroken start of the body.
  EXPECT_EQ(got, pattern(100).substr(0, got.size()));
}

TEST_F(MisbehavingServerTest, ErrorRepliesComeFirstThenThePage) {
  struct Case {
    const char* path;
    int status;
    int retryAfter;
    std::size_t failures;
  };
  // Path, status, Retry-After in seconds and number of failing replies; -1 means that the header
  // is left out.
  const std::vector<Case> cases = {{"/busy", 429, 2, 2}, {"/down", 503, -1, 1}, {"/down-later", 503, 30, 3}};
  std::vector<ReplySequence> sequences;
  for (const auto& c : cases) {
    sequences.push_back(ReplySequence::failingFirst(c.failures, test::errorReply(c.status, c.retryAfter), withBody("page")));
    server.route(c.path, sequences.back());
  }
  // One attempt per fetch, so each reply of the sequence is seen.
  FetcherSettings settings = quickSettings();
  settings.retries = 0;
  PageFetcher fetcher(settings);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.path);
    // This raw request uses up the first failing reply, which is why the loop over the remaining
    // failures starts at 1.
    RawReply first = rawGet("127.0.0.1", server.port(), c.path);
    // Twelve characters are the nine of "HTTP/1.1 " and the three digits of the status.
    EXPECT_EQ(first.bytes.substr(0, 12), "HTTP/1.1 " + std::to_string(c.status));
    EXPECT_EQ(first.bytes.find("Retry-After: ") != std::string::npos, c.retryAfter >= 0);
    if (c.retryAfter >= 0) {
      EXPECT_NE(first.bytes.find("\r\nRetry-After: " + std::to_string(c.retryAfter) + "\r\n"), std::string::npos);
    }
    for (std::size_t attempt = 1; attempt < c.failures; ++attempt)
      EXPECT_EQ(fetcher.fetch(server.url(c.path)), test::errorReply(c.status).body);
    // Once the failures are used up the page comes, and asking again must not bring an error back.
    EXPECT_EQ(fetcher.fetch(server.url(c.path)), "page");
    EXPECT_EQ(fetcher.fetch(server.url(c.path)), "page");
    // For /busy that is one raw request, one failing fetch and two pages, 4 in all. The count is
    // read here although the replies went out through the route, so both must share one counter.
    EXPECT_EQ(sequences[i].attempts(), c.failures + 2);  // counted per route
  }
}

TEST_F(MisbehavingServerTest, OnlyTheFirstConnectionsAreAnswered) {
  for (auto past : {LoopbackServer::PastTheLimit::CloseAtOnce, LoopbackServer::PastTheLimit::Refuse}) {
    SCOPED_TRACE(past == LoopbackServer::PastTheLimit::Refuse ? "refuse" : "close at once");
    // A new server for each way of turning connections away, because the limit of two is used up
    // by the end of a round.
    LoopbackServer limited;
    limited.page("/p", "page");
    limited.answerOnlyFirst(2, past);
    PageFetcher fetcher(quickSettings());
    EXPECT_EQ(fetcher.fetch(limited.url("/p")), "page");
    EXPECT_EQ(fetcher.fetch(limited.url("/p")), "page");
    // The third connection is past the limit, and both ways of turning it away look the same to a
    // caller of the fetcher: an empty page.
    EXPECT_EQ(fetcher.fetch(limited.url("/p")), "");
    RawReply late = rawGet("127.0.0.1", limited.port(), "/p");
    EXPECT_EQ(late.bytes, "");
    if (past == LoopbackServer::PastTheLimit::Refuse) {
      EXPECT_EQ(late.error, ECONNREFUSED);
    } else {  // accepted, then closed: an orderly end, or a reset when the request had already arrived
      EXPECT_TRUE(late.error == 0 || late.error == ECONNRESET) << late.error;
    }
    // Neither the fetch nor the raw request past the limit may count as a request.
    EXPECT_EQ(limited.requestCount(), 2u);
  }
}

TEST(ManyHosts, ServersOnOtherLoopbackAddressesActAsHostsOfTheirOwn) {
  // Held by pointer, so a server stays where it is while the vector grows.
  std::vector<std::unique_ptr<LoopbackServer>> hosts;
  // Gives 2, 13, 24 and so on up to 200, 19 hosts in all.
  for (int n = 2; n <= 200; n += 11) {
    hosts.push_back(std::make_unique<LoopbackServer>(test::loopbackAddress(n)));
    // The number is captured by value because the handler runs long after this turn of the loop is
    // over.
    hosts.back()->route("/who", [n](const Request& r) {
      Reply reply;
      reply.body = std::to_string(n) + " " + r.header("Host");
      return reply;
    });
  }
  PageFetcher fetcher(quickSettings());
  for (const auto& host : hosts) {
    SCOPED_TRACE(host->address());
    EXPECT_EQ(host->url("/who"), "http://" + host->address() + ":" + std::to_string(host->port()) + "/who");
    // The last part of the address is the number the host was made with, so the reply shows which
    // server really answered.
    const std::string n = host->address().substr(host->address().rfind('.') + 1);
    EXPECT_EQ(fetcher.fetch(host->url("/who")), n + " " + host->hostPort());
    // One request each: none was sent twice or ended up at another host.
    EXPECT_EQ(host->requestCount(), 1u);
  }
}

}  // namespace
}  // namespace zorvek
