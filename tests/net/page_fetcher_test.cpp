/*
 * Drives real PageFetcher objects against servers in the test process and checks both ends: the
 * requests a server recorded and the bytes or result a fetch gave back. A test registers its
 * routes first, then builds a fetcher from adjusted settings, fetches, and compares. fetch() gives
 * an empty string for a failure, while fetchPage() adds the outcome, the reason and the final URL.
 * The cookie fixtures build on the plain one and add a route that returns the received Cookie
 * header as its body, so the cookies sent can be read like any page. The last fixture floods the
 * store with cookies to check its bounds and which cookies survive.
 */
#include "net/page_fetcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <latch>
#include <unistd.h>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_server.h"
#include "support/no_proxy.h"
#include "support/tls_loopback_server.h"
#include "text/texts.h"

namespace zorvek {
namespace {

using test::LoopbackServer;
using test::Reply;
using test::Request;
using namespace std::chrono_literals;

// Numbers the lines so that no two stretches of the body look alike: a piece lost, repeated or
// moved in transit makes the comparison fail. The loop overshoots by up to one line and the resize
// cuts back to exactly `size` bytes; size 0 gives an empty body.
std::string bodyOf(std::size_t size) {
  std::string body;
  for (std::size_t i = 0; body.size() < size; ++i) body += "<p>line " + std::to_string(i) + "</p>\n";
  body.resize(size);
  return body;
}

// The process id keeps test processes that run at once out of each other's files. Within one
// process the same name gives the same path, so each test needs a name of its own. Just the
// page_fetcher directory is created, not the returned path.
std::string tempPath(const std::string& name) {
  std::string dir = std::string(ZORVEK_TEST_TMP) + "/page_fetcher";
  std::filesystem::create_directories(dir);
  return dir + "/" + name + "-" + std::to_string(::getpid());
}

Reply textReply(std::string body) {
  Reply reply;
  reply.body = std::move(body);
  return reply;
}

// Both limits are upper bounds that end a hung test; tests about timeouts, redirects, caps or
// cookies change single fields of the returned copy.
FetcherSettings quickSettings() {
  FetcherSettings settings;
  settings.connectTimeoutMs = 20000;
  settings.totalTimeoutMs = 60000;
  return settings;
}

// GoogleTest builds a new fixture object for each test, so routes and recorded requests do not
// carry over from one test to the next.
class PageFetcherTest : public ::testing::Test {
 protected:
  LoopbackServer server;
};

// ---- What reaches the server ---------------------------------------------------

struct TargetCase {
  // Used just for the trace, to tell which row failed.
  const char* name;
  std::string before;   // written before the URL
  std::string pathAndQuery;
  std::string after;    // written after the URL
  std::string expected; // request target the server must see
};

TEST_F(PageFetcherTest, RequestTargetIsTheUrlsPathAndQueryAsWritten) {
  // Written as byte escapes so that the bytes do not depend on the encoding of this source file.
  const std::string keyword = "\xCA\xD6\xBB\xFA";  // 手机 in code page 936
  const std::string company = "\xB9\xAB\xCB\xBE";  // 公司
  const std::vector<TargetCase> cases = {
      {"fragment cut", "", "/a?b=1#top", "", "/a?b=1"},
      {"fragment before a question mark", "", "/a#x?y", "", "/a"},
      {"code page 936 query bytes raw", "", "/s?wd=" + keyword + "&pn=10", "", "/s?wd=" + keyword + "&pn=10"},
      {"code page 936 path bytes raw", "", "/" + company + "/list.html?p=" + keyword, "", "/" + company + "/list.html?p=" + keyword},
      {"raw path with dot segments", "", "/a/./b/../" + company + "/x", "", "/a/" + company + "/x"},
      {"raw path with an inner blank", "", "/" + company + " 2", "", "/" + company + "%202"},
      {"percent escapes kept", "", "/s?wd=%CA%D6", "", "/s?wd=%CA%D6"},
      {"edge blanks not sent", " \t\r\n", "/t?q=1", "\r\n \t", "/t?q=1"},
      {"inner blank as %20", "", "/t?q=a b", "", "/t?q=a%20b"},
      {"dot segments resolved", "", "/x/./y/../z", "", "/x/z"},
      {"no path", "", "", "", "/"},
  };
  PageFetcher fetcher(quickSettings());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the requests of earlier rows would still be counted and the check for exactly
    // one request would fail from the second row on.
    server.clearRequests();
    // The body is ignored: no route is registered here, and the server records the request target
    // even when it answers 404.
    fetcher.fetch(c.before + server.url(c.pathAndQuery) + c.after);
    auto requests = server.requests();
    // Must be an ASSERT, since the next line indexes the first request.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, c.expected);
  }
}

TEST_F(PageFetcherTest, SendsOnlyTheBrowserHeadersOverHttp10) {
  server.page("/h", "ok");
  PageFetcher fetcher(quickSettings());
  EXPECT_EQ(fetcher.fetch(server.url("/h")), "ok");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const Request& r = requests[0];
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.version, "HTTP/1.0");
  EXPECT_EQ(r.header("User-Agent"), "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)");
  // Counted as well as compared, because curl sends an Accept header of its own and a second line
  // with the same value would not show in the value alone.
  EXPECT_EQ(r.headerCount("Accept"), 1u);
  EXPECT_EQ(r.header("Accept"), "*/*");
  EXPECT_EQ(r.header("Host"), server.hostPort());
  // Closes the list: a header beyond these three, such as Connection or Accept-Encoding, fails the
  // test.
  for (const auto& [name, value] : r.headers)
    EXPECT_TRUE(name == "User-Agent" || name == "Accept" || name == "Host") << "unexpected header " << name;
}

// An empty result alone could also mean a failed transfer, so the request count at the end shows
// that no refused URL reached the server.
TEST_F(PageFetcherTest, RefusedUrlsGiveEmptyBytesWithoutTraffic) {
  server.page("/a", "page");
  const std::string hostPort = server.hostPort();
  // The long rows sit exactly on the first refused length. The host is 252 + 4 = 256 bytes; the
  // path is 3 + 2045 = 2048 bytes with its query; the fragment row is 3 + 2000 + 1 + 44 = 2048, so
  // the length is judged before the fragment is cut off.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty", ""},
      {"blanks only", " \t\r\n "},
      {"no scheme", hostPort + "/a"},
      {"ftp", "ftp://" + hostPort + "/a"},
      {"file", "file:///etc/hostname"},
      {"mailto", "mailto:someone@127.0.0.1"},
      {"host of 256 bytes", "http://" + std::string(252, 'a') + ".com/a"},
      {"path of 2048 bytes", server.url("/a?" + std::string(2045, 'q'))},
      {"path of 2048 bytes counting the fragment", server.url("/a?" + std::string(2000, 'q') + "#" + std::string(44, 'f'))},
      {"control byte inside", server.url("/a?x=\x01")},
  };
  PageFetcher fetcher(quickSettings());
  for (const auto& [name, url] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(fetcher.fetch(url), "");
  }
  EXPECT_EQ(server.requestCount(), 0u);

  // The longest path that is still fetched.
  EXPECT_EQ(fetcher.fetch(server.url("/a?" + std::string(2044, 'q'))), "page");
}

// ---- What comes back ----------------------------------------------------------------

TEST_F(PageFetcherTest, BodiesAsDelivered) {
  const std::string big = bodyOf(100000);
  // An error status does not make the fetch fail: its body comes back like that of any page.
  server.route("/missing", [](const Request&) {
    Reply reply;
    reply.status = 404;
    reply.body = "<html>no such page</html>";
    return reply;
  });
  // Starts a chain of two redirects, first a relative location with a query, then an absolute one.
  // The body sent along with the redirect must not show up in the result.
  server.route("/moved", [&](const Request&) {
    Reply reply;
    reply.status = 302;
    reply.body = "redirect body";
    reply.headers = {{"Location", "/hop?x=1"}};
    return reply;
  });
  server.route("/hop", [&](const Request&) {
    Reply reply;
    reply.status = 301;
    reply.headers = {{"Location", server.url("/final")}};
    return reply;
  });
  server.page("/final", "final page");
  server.route("/\xB9\xAB/moved", [&](const Request&) {  // a raw code page 936 path
    Reply reply;
    reply.status = 302;
    reply.headers = {{"Location", "/hop?x=1"}};
    return reply;
  });
  server.route("/chunked", [&](const Request&) {
    Reply reply;
    reply.body = big;
    reply.chunked = true;
    return reply;
  });
  // The connection ends before the whole body was sent; what arrived until then is still returned
  // instead of being thrown away.
  server.route("/cut", [&](const Request&) {
    Reply reply;
    reply.body = big;
    reply.cutAfter = 30000;
    return reply;
  });
  // The same cut inside a chunked body. The expected 30000 bytes are body bytes, without the chunk
  // framing around them.
  server.route("/cut-chunked", [&](const Request&) {
    Reply reply;
    reply.body = big;
    reply.chunked = true;
    reply.cutAfter = 30000;
    return reply;
  });
  // An empty page gives the same result from fetch() as a failure; the outcome in fetchPage() is
  // what separates the two.
  server.route("/empty", [](const Request&) { return Reply{}; });
  // A redirect must not lead to a scheme that would be refused as a starting URL.
  server.route("/to-ftp", [](const Request&) {
    Reply reply;
    reply.status = 302;
    reply.headers = {{"Location", "ftp://127.0.0.1/x"}};
    return reply;
  });
  // Leads back to itself, so no final page exists and the fetcher has to give up by its own limit.
  server.route("/loop", [](const Request&) {
    Reply reply;
    reply.status = 302;
    reply.headers = {{"Location", "/loop"}};
    return reply;
  });

  // The last row has no route, so it expects the server's own 404 page, byte for byte.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"/missing", "<html>no such page</html>"},
      {"/moved", "final page"},
      {"/\xB9\xAB/moved", "final page"},
      {"/chunked", big},
      {"/cut", big.substr(0, 30000)},
      {"/cut-chunked", big.substr(0, 30000)},
      {"/empty", ""},
      {"/to-ftp", ""},
      {"/loop", ""},
      {"/unknown", "<html><head><title>404 Not Found</title></head><body><h1>Not Found</h1></body></html>"},
  };
  PageFetcher fetcher(quickSettings());
  for (const auto& [path, expected] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(fetcher.fetch(server.url(path)), expected);
  }
}

TEST_F(PageFetcherTest, RedirectsStopAtTheLimit) {
  // /r/N redirects to /r/N-1; /r/0 is the page.
  for (int i = 1; i <= 5; ++i)
    server.route("/r/" + std::to_string(i), [i](const Request&) {
      // `i` is captured by value because the handler runs after the loop has ended. With i = 3 the
      // reply points to /r/2.
      Reply reply;
      reply.status = 302;
      reply.headers = {{"Location", "/r/" + std::to_string(i - 1)}};
      return reply;
    });
  server.page("/r/0", "arrived");
  // The same chains starting from a raw code page 936 path, whose first hop the fetcher follows itself.
  for (int i = 4; i <= 5; ++i)
    server.route("/\xB9\xAB/" + std::to_string(i), [i](const Request&) {
      Reply reply;
      reply.status = 302;
      reply.headers = {{"Location", "/r/" + std::to_string(i - 1)}};
      return reply;
    });
  FetcherSettings settings = quickSettings();
  // /r/4 needs four redirects (to 3, 2, 1, 0) and arrives; /r/5 needs a fifth and fails. The raw
  // path with 4 goes to /r/3 and then three more, also four, so the hop the fetcher follows itself
  // has to count towards the same limit.
  settings.maxRedirects = 4;
  PageFetcher fetcher(settings);
  EXPECT_EQ(fetcher.fetch(server.url("/r/4")), "arrived");
  EXPECT_EQ(fetcher.fetch(server.url("/r/5")), "");
  EXPECT_EQ(fetcher.fetch(server.url("/\xB9\xAB/4")), "arrived");
  EXPECT_EQ(fetcher.fetch(server.url("/\xB9\xAB/5")), "");

  // Zero means that no redirect is followed, not that there is no limit; a page without a redirect
  // still arrives.
  settings.maxRedirects = 0;
  PageFetcher noRedirects(settings);
  EXPECT_EQ(noRedirects.fetch(server.url("/r/1")), "");
  EXPECT_EQ(noRedirects.fetch(server.url("/\xB9\xAB/4")), "");
  EXPECT_EQ(noRedirects.fetch(server.url("/r/0")), "arrived");
}

// Answers every request with a 302 to `location`.
std::function<Reply(const Request&)> redirectTo(std::string location) {
  // Captures the location by value, since the server calls the handler long after this function
  // has returned.
  return [location](const Request&) {
    Reply reply;
    reply.status = 302;
    reply.headers = {{"Location", location}};
    return reply;
  };
}

// A redirect past the limit fails the page with its reason, whether curl
// follows the first hop or, for a raw code page 936 path, the fetcher does.
TEST_F(PageFetcherTest, RedirectPastTheLimitIsAFailedPage) {
  server.route("/from", redirectTo("/to"));
  server.route("/\xD6\xD0/from", redirectTo("/to"));
  // Leads to /from and from there to /to, two redirects in all. With a limit of 1 the fetcher's
  // own first hop uses up the allowance, so the second one must fail; with 2 the page arrives.
  server.route("/\xD6\xD0/twice", redirectTo("/from"));
  server.page("/to", "arrived");

  struct Case {
    const char* path;
    long maxRedirects;
    FetchOutcome outcome;
    FetchFailure failure;
  } cases[] = {
      {"/from", 0, FetchOutcome::Failed, FetchFailure::TooManyRedirects},
      {"/\xD6\xD0/from", 0, FetchOutcome::Failed, FetchFailure::TooManyRedirects},
      {"/from", 1, FetchOutcome::Done, FetchFailure::None},
      {"/\xD6\xD0/from", 1, FetchOutcome::Done, FetchFailure::None},
      {"/\xD6\xD0/twice", 1, FetchOutcome::Failed, FetchFailure::TooManyRedirects},
      {"/\xD6\xD0/twice", 2, FetchOutcome::Done, FetchFailure::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " with maxRedirects=" + std::to_string(c.maxRedirects));
    FetcherSettings settings = quickSettings();
    settings.maxRedirects = c.maxRedirects;
    PageFetcher fetcher(settings);
    const FetchResult result = fetcher.fetchPage(server.url(c.path));
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(result.failure, c.failure);
    // A failed page carries no body, not even part of one from a hop on the way.
    EXPECT_EQ(result.body, c.outcome == FetchOutcome::Done ? "arrived" : "");
    if (c.failure == FetchFailure::TooManyRedirects) {
      EXPECT_EQ(failureReasonText(result), texts::reasonTooManyRedirects());
    }
  }
}

TEST_F(PageFetcherTest, FetchPageTellsTheUrlThePageCameFromAfterRedirects) {
  // Resolved against the directory of the page that sent it: /old/ plus ../new/list?p=2 gives
  // /new/list?p=2.
  server.route("/old/list", redirectTo("../new/list?p=2"));  // relative to the old page
  server.route("/hop", redirectTo(server.url("/old/list")));
  server.route("/\xB9\xAB/old", redirectTo("/new/list?p=3"));  // first hop followed by the fetcher itself
  server.page("/new/list", "the list");
  server.page("/plain", "plain page");

  // The final URL is the one actually requested: without a redirect it is the given URL with the
  // blank escaped and the fragment gone, and it stays empty when nothing was requested.
  struct Case {
    const char* name;
    std::string url, body, finalUrl;
  } cases[] = {
      {"no redirect: the url as sent", server.url("/plain?a=b c#top"), "plain page", server.url("/plain?a=b%20c")},
      {"relative location", server.url("/old/list"), "the list", server.url("/new/list?p=2")},
      {"two hops", server.url("/hop"), "the list", server.url("/new/list?p=2")},
      {"raw code page 936 path", server.url("/\xB9\xAB/old"), "the list", server.url("/new/list?p=3")},
      {"never fetched", "ftp://127.0.0.1/x", "", ""},
  };
  PageFetcher fetcher(quickSettings());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FetchResult page = fetcher.fetchPage(c.url);
    EXPECT_EQ(page.body, c.body);
    EXPECT_EQ(page.finalUrl, c.finalUrl);
  }
}

TEST_F(PageFetcherTest, BodyCapKeepsTheFirstBytes) {
  const std::string big = bodyOf(50000);
  // Both ways of sending are needed: a chunked body announces no total length, so the cap has to
  // work on the bytes as they arrive.
  for (bool chunked : {false, true}) {
    std::string path = chunked ? "/big-chunked" : "/big";
    // `chunked` is captured by value because the loop variable is gone by the time a request comes
    // in; `big` lives until the end of the test and can be referenced.
    server.route(path, [&, chunked](const Request&) {
      Reply reply;
      reply.body = big;
      reply.chunked = chunked;
      return reply;
    });
  }
  FetcherSettings settings = quickSettings();
  settings.maxBodyBytes = 10000;
  PageFetcher fetcher(settings);
  // Reaching the cap counts as success: the first 10000 bytes come back instead of an empty
  // string.
  EXPECT_EQ(fetcher.fetch(server.url("/big")), big.substr(0, 10000));
  EXPECT_EQ(fetcher.fetch(server.url("/big-chunked")), big.substr(0, 10000));
}

TEST_F(PageFetcherTest, SilentServersTimeOut) {
  // Each reply would arrive only after a minute; the fetch gives up long before.
  server.route("/stall", [](const Request&) {
    Reply reply;
    reply.body = "late body";
    // Here the headers arrive and then nothing more, which is the case for the low speed limit.
    reply.stallAfterHeaders = 60s;
    return reply;
  });
  server.route("/slow", [](const Request&) {
    Reply reply;
    reply.body = "late reply";
    // Here not even the headers arrive, which is the case for the total time limit.
    reply.delay = 60s;
    return reply;
  });
  FetcherSettings stallSettings = quickSettings();
  // Gives up after 2 seconds below 1 byte per second. The total limit stays at 60 seconds, so it
  // cannot be what ends this fetch early.
  stallSettings.lowSpeedBytesPerSecond = 1;
  stallSettings.lowSpeedSeconds = 2;
  PageFetcher stallFetcher(stallSettings);
  EXPECT_EQ(stallFetcher.fetch(server.url("/stall")), "");

  FetcherSettings totalSettings = quickSettings();
  // Set above the total limit so that the 2 seconds in all, and not the low speed rule, end this
  // fetch.
  totalSettings.lowSpeedSeconds = 120;
  totalSettings.totalTimeoutMs = 2000;
  PageFetcher totalFetcher(totalSettings);
  EXPECT_EQ(totalFetcher.fetch(server.url("/slow")), "");
}

TEST(PageFetcherTls, UntrustedCertificateGivesEmptyBytes) {
  test::TlsLoopbackServer server;
  ASSERT_TRUE(server.ok());
  server.page("/secure", "secret page");

  PageFetcher untrusting(quickSettings());
  EXPECT_EQ(untrusting.fetch(server.url("/secure")), "");
  // The handshake fails before a request is sent, so the server must not have seen one.
  EXPECT_EQ(server.requestCount(), 0u);

  // The same server is fine once its certificate is trusted: the refusal above was the certificate's.
  FetcherSettings settings = quickSettings();
  // The server's own certificate file serves as the CA file, so the check stays switched on and
  // now succeeds.
  settings.caFile = server.certFile();
  PageFetcher trusting(settings);
  EXPECT_EQ(trusting.fetch(server.url("/secure")), "secret page");
}

TEST_F(PageFetcherTest, TransfersPastTheCapWaitForASlot) {
  // `inFlight` counts the handlers running now, `most` the highest such count seen. Both are
  // atomic because the server may run several handlers at once.
  std::atomic<int> inFlight{0}, most{0};
  server.route("/busy", [&](const Request&) {
    int now = ++inFlight;
    int seen = most.load();
    // Raises `most` to `now` without a lock. A failed exchange reloads `seen`, so the loop ends
    // either when the exchange succeeds or when another handler has already stored a value at
    // least as high.
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    std::this_thread::sleep_for(100ms);  // keep the transfer open so that others overlap
    // Counted down before the reply goes out. Otherwise a client could finish, free its slot and
    // let the next request in while this handler was still counted, and the maximum would come out
    // too high.
    --inFlight;
    return textReply("done");
  });
  FetcherSettings settings = quickSettings();
  settings.maxConcurrentTransfers = 2;
  PageFetcher fetcher(settings);
  std::vector<std::string> bodies(12);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < bodies.size(); ++i)
    threads.emplace_back([&, i] { bodies[i] = fetcher.fetch(server.url("/busy")); });
  // The bodies may be read after this point: each thread writes its own element, and the join
  // makes those writes visible here.
  for (auto& t : threads) t.join();
  // All twelve must succeed, so a fetch beyond the cap waits and is not turned away.
  for (const auto& body : bodies) EXPECT_EQ(body, "done");
  // An upper bound and not an exact value, because how far the transfers overlap depends on thread
  // scheduling.
  EXPECT_LE(most.load(), 2);
}

// ---- Cookies ----------------------------------------------------------------------------

class PageFetcherCookieTest : public PageFetcherTest {
 protected:
  // /set hands out one cookie without a lifetime, which makes it a session cookie, and one with
  // Max-Age, which makes it persistent. /echo returns the Cookie header as the page.
  void SetUp() override {
    server.route("/set", [](const Request& r) {
      Reply reply;
      reply.body = "set";
      reply.headers = {{"Set-Cookie", "sid=session1; Path=/"}, {"Set-Cookie", "keep=persistent1; Path=/; Max-Age=86400"}};
      return reply;
    });
    server.route("/echo", [](const Request& r) { return textReply(r.header("Cookie")); });
  }

  // The Cookie header of one fetch made on a thread of its own.
  std::string cookiesSentFromAnotherThread(PageFetcher& fetcher) {
    std::string sent;
    // Joined at once, so the references stay valid and `sent` is complete before it is returned.
    std::thread([&] { sent = fetcher.fetch(server.url("/echo")); }).join();
    return sent;
  }

  // Turns "sid=session1; keep=persistent1" into {"keep", "sid"}. The names are sorted because the
  // order in the header is not what the tests check; an empty header gives an empty list.
  static std::vector<std::string> cookieNames(const std::string& header) {
    std::vector<std::string> names;
    std::istringstream in(header);
    std::string part;
    while (std::getline(in, part, ';')) {
      // Drops the blank that follows each semicolon, which would otherwise become part of the
      // name.
      part.erase(0, part.find_first_not_of(' '));
      names.push_back(part.substr(0, part.find('=')));
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // Unix seconds 30 days ahead, as the expiry column of a cookie file holds them. Taken from the
  // clock so that the cookies written by the tests do not expire as time goes by.
  static std::string futureExpiry() { return std::to_string(std::time(nullptr) + 86400 * 30); }
};

TEST_F(PageFetcherCookieTest, EndBrowserSessionDropsOnlySessionCookiesForEveryThread) {
  PageFetcher fetcher(quickSettings());
  // The cookies are stored by a thread that has ended before they are read, so they must belong to
  // the fetcher and not to a thread.
  std::thread([&] { EXPECT_EQ(fetcher.fetch(server.url("/set")), "set"); }).join();
  EXPECT_EQ(cookieNames(cookiesSentFromAnotherThread(fetcher)), (std::vector<std::string>{"keep", "sid"}));

  fetcher.endBrowserSession();
  EXPECT_EQ(cookiesSentFromAnotherThread(fetcher), "keep=persistent1");
  // This thread makes its first fetch here, after two others have used the store, and must see the
  // same state.
  EXPECT_EQ(fetcher.fetch(server.url("/echo")), "keep=persistent1");
}

TEST_F(PageFetcherCookieTest, SavedFileKeepsPersistentCookiesOnly) {
  FetcherSettings settings = quickSettings();
  // The directories above the file are removed or not yet made, so saving has to create them.
  settings.cookieFile = tempPath("cookies-roundtrip") + "/sub/cookies.txt";
  std::filesystem::remove_all(std::filesystem::path(settings.cookieFile).parent_path());
  {
    PageFetcher first(settings);
    first.fetch(server.url("/set"));
    first.saveCookies();
  }
  std::ifstream in(settings.cookieFile);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The name and the value are the last two columns of a cookie line, separated by a tab.
  EXPECT_NE(text.find("keep\tpersistent1"), std::string::npos) << text;
  EXPECT_EQ(text.find("sid"), std::string::npos) << text;

  // The store is inspected before any fetch, so the cookies must come from the file when the
  // fetcher is built.
  PageFetcher second(settings);
  auto lines = second.cookieLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("keep\tpersistent1"), std::string::npos);
  EXPECT_EQ(second.fetch(server.url("/echo")), "keep=persistent1");
}

TEST_F(PageFetcherCookieTest, RemovePersistentCookiesMatchesWholeDomainLabels) {
  struct CookieCase {
    std::string domain;
    bool persistent;
    bool removed;
  };
  const std::vector<CookieCase> cases = {
      {".google.com.hk", true, true},
      {"www.google.cn", true, true},
      {"#HttpOnly_.google.com", true, true},
      {".GOOGLE.de", true, true},
      {".google.com", false, false},  // a session cookie stays until the session ends
      {"notgoogle.com", true, false},
      {"google-analytics.com", true, false},
      {"www.example.org", true, false},
      {"127.0.0.1", true, false},
  };
  FetcherSettings settings = quickSettings();
  settings.cookieFile = tempPath("cookies-remove");
  {
    std::ofstream out(settings.cookieFile, std::ios::trunc);
    out << "# Netscape HTTP Cookie File\n";
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const auto& c = cases[i];
      // The second column says whether subdomains get the cookie too. It is TRUE for a domain with
      // a leading dot, also behind the #HttpOnly_ prefix, where the dot follows the underscore.
      bool tail = c.domain.find("_.") != std::string::npos || c.domain.front() == '.';
      // An expiry of 0 marks a session cookie in this file format. The row number goes into name
      // and value, so a line can be traced back to its case.
      out << c.domain << '\t' << (tail ? "TRUE" : "FALSE") << "\t/\tFALSE\t" << (c.persistent ? futureExpiry() : "0")
          << "\tc" << i << "\tv" << i << '\n';
    }
  }
  PageFetcher fetcher(settings);
  // All rows have to load first; a line dropped while reading would later look like a removed
  // cookie.
  ASSERT_EQ(fetcher.cookieLines().size(), cases.size());

  fetcher.removePersistentCookies("google");
  std::vector<std::string> kept;
  // The inner search finds the tab before the value, the outer one the tab before the name, so the
  // rest of the line is name, tab, value, such as "c5\tv5".
  for (const auto& line : fetcher.cookieLines()) kept.push_back(line.substr(line.rfind('\t', line.rfind('\t') - 1) + 1));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].domain);
    bool present = std::find(kept.begin(), kept.end(), "c" + std::to_string(i) + "\tv" + std::to_string(i)) != kept.end();
    EXPECT_EQ(present, !cases[i].removed);
  }

  // The loopback cookie from the file is still sent; an expired one never comes back from the file.
  EXPECT_EQ(fetcher.fetch(server.url("/echo")), "c8=v8");
  fetcher.removePersistentCookies("127");
  EXPECT_EQ(fetcher.fetch(server.url("/echo")), "");
  EXPECT_EQ(cookiesSentFromAnotherThread(fetcher), "");
}

TEST_F(PageFetcherCookieTest, ManyThreadsShareOneCookieStore) {
  // Thread i gets cookie t<i> for the path /p<i> only, so its next request must
  // carry exactly that cookie, whatever the other threads store meanwhile.
  constexpr int kThreads = 200;
  for (int i = 0; i < kThreads; ++i) {
    std::string id = std::to_string(i);
    server.route("/p" + id + "/set", [id](const Request&) {
      Reply reply = textReply("own " + id);
      // A cookie path matches whole segments: the cookie for /p1 goes to /p1/echo but not to
      // /p10/echo, so the similar numbers do not mix.
      reply.headers = {{"Set-Cookie", "t" + id + "=" + id + "; Path=/p" + id}};
      return reply;
    });
    server.route("/p" + id + "/echo", [](const Request& r) { return textReply(r.header("Cookie")); });
  }
  FetcherSettings settings = quickSettings();
  settings.maxCookiesPerDomain = 2 * kThreads;  // every cookie stays: this is about sharing, not bounds
  PageFetcher fetcher(settings);
  // Holds the threads until all 200 have started, so that their fetches hit the store together.
  std::latch start(kThreads);
  std::vector<std::string> bodies(kThreads), echoes(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      std::string id = std::to_string(i);
      start.arrive_and_wait();
      bodies[i] = fetcher.fetch(server.url("/p" + id + "/set"));
      // Five of the threads (0, 40, 80, 120 and 160) also list the whole store while others are
      // writing to it.
      if (i % 40 == 0) fetcher.cookieLines();
      echoes[i] = fetcher.fetch(server.url("/p" + id + "/echo"));
    });
  for (auto& t : threads) t.join();

  for (int i = 0; i < kThreads; ++i) {
    std::string id = std::to_string(i);
    EXPECT_EQ(bodies[i], "own " + id);
    EXPECT_EQ(echoes[i], "t" + id + "=" + id);
  }
  // One cookie per thread: fewer would mean a lost update, more a cookie stored twice.
  EXPECT_EQ(fetcher.cookieLines().size(), static_cast<std::size_t>(kThreads));
}

// ---- Bounds of the cookie store ---------------------------------------------------------

// A site whose every page sets 60 new cookies ("c<page>_<n>"), as tracking
// sites do; even pages set session cookies, odd ones persistent ones.
class CookieFloodTest : public PageFetcherCookieTest {
 protected:
  void SetUp() override {
    // Must be called, as it registers the /echo route that the tests here use as well.
    PageFetcherCookieTest::SetUp();
    server.route("/flood", [](const Request& r) {
      // Takes the page number behind the equals sign: "/flood?p=7" gives "7". A request without a
      // number would make stoi throw.
      const std::string page = r.target.substr(r.target.find('=') + 1);
      const bool persistent = std::stoi(page) % 2 == 1;
      Reply reply = textReply("page " + page);
      for (int n = 0; n < kCookiesPerPage; ++n)
        reply.headers.emplace_back("Set-Cookie", "c" + page + "_" + std::to_string(n) + "=" + std::string(64, 'v') +
                                                     "; Path=/" + (persistent ? "; Max-Age=86400" : ""));
      return reply;
    });
  }

  // Page and cookie number of each "c<page>_<n>" cookie in the store.
  static std::vector<std::pair<int, int>> floodCookies(PageFetcher& fetcher) {
    std::vector<std::pair<int, int>> found;
    for (const std::string& line : fetcher.cookieLines()) {
      // Cuts out name and value first; the next line then drops the value, leaving for example
      // "c7_12".
      std::string name = line.substr(line.rfind('\t', line.rfind('\t') - 1) + 1);
      name = name.substr(0, name.find('\t'));
      // Skips cookies that did not come from /flood, such as the "f0_3" ones a test writes to its
      // cookie file.
      if (name.size() < 2 || name[0] != 'c' || name.find('_') == std::string::npos) continue;
      // stoi stops at the first character that is no digit, so "7_12" gives page 7, and the part
      // behind the underscore gives 12.
      found.emplace_back(std::stoi(name.substr(1)), std::stoi(name.substr(name.find('_') + 1)));
    }
    // Sorted by page and then by number, which is the order of arrival, so the front is the oldest
    // cookie kept.
    std::sort(found.begin(), found.end());
    return found;
  }

  static constexpr int kCookiesPerPage = 60;
};

TEST_F(CookieFloodTest, StoreAndFileStayWithinTheBoundsKeepingTheNewestCookies) {
  FetcherSettings settings = quickSettings();
  settings.cookieFile = tempPath("cookies-flood");
  // Starts from an empty store even if an earlier run left a file under the same name.
  std::filesystem::remove(settings.cookieFile);
  PageFetcher fetcher(settings);
  constexpr int kPages = 200;
  for (int page = 0; page < kPages; ++page)
    ASSERT_EQ(fetcher.fetch(server.url("/flood?p=" + std::to_string(page))), "page " + std::to_string(page));

  const auto kept = floodCookies(fetcher);
  ASSERT_FALSE(kept.empty());
  EXPECT_LE(kept.size(), settings.maxCookiesPerDomain);
  // The newest cookies are the ones kept: the last page's in full (as many as
  // curl takes from one reply), and the pages before it back to the oldest kept
  // one, of which only its newest cookies remain.
  std::vector<int> perPage(kPages, 0);
  for (const auto& [page, n] : kept) ++perPage[page];
  // The last page is the newest and must be complete, so its count serves as the measure for the
  // pages before it.
  const int taken = perPage[kPages - 1];
  EXPECT_GE(taken, 50);
  const int oldest = kept.front().first;
  for (int page = oldest + 1; page < kPages; ++page) EXPECT_EQ(perPage[page], taken) << "page " << page;
  for (const auto& [page, n] : kept) {
    if (page == oldest) {
      // Of the oldest page just the end may remain. If 50 were taken and 20 are left, the numbers
      // must be 30 or higher.
      EXPECT_GE(n, taken - perPage[oldest]) << "an older cookie of page " << page << " stayed";
    }
  }
  // Going past the bound cuts the store to about five sixths of it, as 60 goes to 50 in the next
  // test, so the count may lie anywhere between. One page's worth is allowed as slack below that.
  EXPECT_GE(kept.size(), settings.maxCookiesPerDomain * 5 / 6 - static_cast<std::size_t>(taken));

  fetcher.saveCookies();
  EXPECT_LT(std::filesystem::file_size(settings.cookieFile), 32u * 1024);
  // Dropped cookies are not sent either.
  std::string sent = fetcher.fetch(server.url("/echo"));
  EXPECT_NE(sent, "");
  // Page 0 was the first to be stored and must be long gone. The underscore keeps the search from
  // matching other pages: "c10_" does not contain "c0_".
  EXPECT_EQ(sent.find("c0_"), std::string::npos);
}

TEST_F(CookieFloodTest, TheTotalBoundDropsTheOldestCookiesOfEveryDomain) {
  // A cookie file of 6 domains with 12 cookies each, then one page of this site.
  FetcherSettings settings = quickSettings();
  settings.maxCookiesPerDomain = 40;  // cut back to 34
  settings.maxCookies = 60;           // cut back to 50
  settings.cookieFile = tempPath("cookies-total");
  {
    std::ofstream out(settings.cookieFile, std::ios::trunc);
    out << "# Netscape HTTP Cookie File\n";
    for (int domain = 0; domain < 6; ++domain)
      for (int n = 0; n < 12; ++n)
        out << ".d" << domain << ".example\tTRUE\t/\tFALSE\t" << futureExpiry() << "\tf" << domain << "_" << n << "\tv\n";
  }
  PageFetcher fetcher(settings);
  // 6 x 12 = 72 cookies exceed the total of 60, so loading alone already triggers the cut to 50.
  EXPECT_EQ(fetcher.cookieLines().size(), 50u);  // the file alone was past the total

  EXPECT_EQ(fetcher.fetch(server.url("/flood?p=7")), "page 7");
  const auto fromSite = floodCookies(fetcher);
  const auto lines = fetcher.cookieLines();
  EXPECT_LE(lines.size(), 50u);
  // This site's cookies are the newest: all of them stay, at most the bound of a domain.
  ASSERT_EQ(fromSite.size(), 34u);
  // 34 cookies spanning a difference of 33 leave no gap, so those kept are one unbroken run.
  EXPECT_EQ(fromSite.back().second - fromSite.front().second, 33);  // its oldest went first
  // Together with the unbroken run this shows that the run lies at the end of what the page set,
  // so the older numbers were dropped.
  EXPECT_GE(fromSite.back().second, 49);

  // Within each file domain the oldest went first.
  for (int domain = 0; domain < 6; ++domain) {
    SCOPED_TRACE(domain);
    // The leading tab ties the match to the start of the name column. The number behind the prefix
    // ends at the next tab, where stoi stops.
    const std::string prefix = "\tf" + std::to_string(domain) + "_";
    std::vector<int> kept;
    for (const auto& line : lines)
      if (auto at = line.find(prefix); at != std::string::npos) kept.push_back(std::stoi(line.substr(at + prefix.size())));
    std::sort(kept.begin(), kept.end());
    // Those left must be the highest numbers: with 3 kept they are 9, 10 and 11. A domain with
    // nothing left passes without a check.
    for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(kept[i], 12 - static_cast<int>(kept.size()) + static_cast<int>(i));
  }
}

}  // namespace
}  // namespace zorvek
