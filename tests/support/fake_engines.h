// Loopback stand-ins for the seven search engines and for a company directory.
//
// Each fake engine answers its engine's query path with a result page written
// in that engine's markup (Google's in UTF-8, with its percent-encoded
// "/url?q=" redirect links); the fake site serves the linked pages, which carry
// mobile numbers, and the paged list pages of a directory.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "crawl/engine_profile.h"
#include "support/loopback_server.h"

namespace zorvek::test {

// Percent-encodes every byte except ASCII letters, digits and "-._~:/", the way
// Google writes the target of its redirect links (the scheme stays readable).
std::string percentEncode(std::string_view bytes);

// A result page of engine `index` (0 to 6) with one result entry per link, in
// that engine's markup, between a page head and a page foot as the engine
// writes them. Links and the page are code page 936, except for Google (1),
// whose page is UTF-8 and whose links are percent-encoded UTF-8.
std::string resultPageFor(int index, const std::vector<std::string>& links);

// The path part of an engine's query URL, e.g. "/s" for Baidu.
std::string enginePath(int index);

class FakeEngines {
 public:
  FakeEngines();

  // Engine hosts pointing at the seven servers; cookie domain as given.
  EngineSettings settings(std::string cookieDomain = "google") const;
  LoopbackServer& server(int index) { return *servers_[static_cast<std::size_t>(index)]; }

  // Every request to engine `index` is answered with resultPageFor(index, linksFor(request)).
  void answer(int index, std::function<std::vector<std::string>(const Request&)> linksFor);

  // Requests that reached engine `index`, in arrival order.
  std::vector<Request> requests(int index) const { return servers_[static_cast<std::size_t>(index)]->requests(); }

 private:
  std::array<std::unique_ptr<LoopbackServer>, 7> servers_;
};

// Linked pages and a paged directory on one loopback server.
//  - "/page?k=KEY": a page holding the numbers given for KEY (none when not given);
//    the key ends at the first blank or "&", so links that carry a trailing blank
//    or extra text (as some engines' markers leave them) still reach their page.
//  - "/list?page=N": the list page given for N, else an empty page.
//  - any other path given with contactPage().
class FakeSite {
 public:
  FakeSite();

  std::string linkTo(std::string_view key) const;  // "http://127.0.0.1:PORT/page?k=KEY"
  void numbersAt(const std::string& key, std::vector<std::string> numbers);
  void listPage(int page, std::string body);
  void contactPage(const std::string& path, std::vector<std::string> numbers);

  std::string listTemplate() const;  // "http://127.0.0.1:PORT/list?page={page}"
  std::string url(std::string_view pathAndQuery) const { return server_.url(pathAndQuery); }
  std::string hostPort() const { return server_.hostPort(); }

  LoopbackServer& server() { return server_; }
  // Raw request targets that reached the site, in arrival order.
  std::vector<std::string> targets() const;
  // Keys of the "/page" requests, in arrival order.
  std::vector<std::string> pageKeys() const;

  // A page body that holds `numbers` between some ordinary text.
  static std::string pageWithNumbers(const std::vector<std::string>& numbers);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<std::string>> numbers_;
  std::map<int, std::string> listPages_;
  LoopbackServer server_;  // last: stops (and joins its handlers) before the maps go
};

// The key of a "/page?k=KEY" request target ("" when there is none).
std::string pageKeyOf(std::string_view target);

}  // namespace zorvek::test
