/*
 * Serves made-up search result pages, and the pages they link to, from loopback servers. For an
 * engine, answer() ties an index to a path and to a function that picks the links, and
 * resultPageFor() wraps those links in that engine's markup. FakeSite is the other end: linkTo()
 * makes links to put into result pages, and its handlers look up what a test has stored. The
 * engine index selects path, markup and charset alike, so these must stay in step. FakeSite's maps
 * are shared by its setters and its handlers under one mutex.
 */
#include "support/fake_engines.h"

#include <cstdio>
#include <utility>

#include "text/conversions.h"

namespace zorvek::test {

namespace {

// Code page 936 from a UTF-8 literal, so the markup below stays readable.
std::string ansi(std::string_view utf8) { return utf8ToAnsi(utf8); }

// Entries count from 1 in the markup, so index 0 gives "1".
std::string entryNumber(std::size_t i) { return std::to_string(i + 1); }

std::string baiduPage(const std::vector<std::string>& links) {
  std::string page = ansi("<html><head><title>百度搜索_关键字</title></head><body><div id=\"content_left\">");
  for (std::size_t i = 0; i < links.size(); ++i) {
    page += "<table cellpadding=\"0\" cellspacing=\"0\" class=\"result\" id=\"" + entryNumber(i) +
            "\"><tr><td class=f><h3 class=\"t\"><a onmousedown=\"return c({'fm':'as','F':'778317EA','p1':" +
            entryNumber(i) + "})\" href=\"" + links[i] + "\" target=\"_blank\">" + ansi("公司黄页") +
            "</a></h3></td></tr></table><br>";
  }
  return page + ansi("</div><p id=\"page\">下一页</p></body></html>");
}

std::string googlePage(const std::vector<std::string>& links) {
  std::string page =
      "<!doctype html><html><head><meta charset=\"UTF-8\"><title>关键字 - Google 搜索</title></head>"
      "<body><div id=\"ires\"><ol>";
  for (const std::string& link : links) {
    // This page is UTF-8 while the links come in code page 936, so each link is converted first
    // and then escaped. Escaping keeps a link's own query inside the q value: "/page?k=a" becomes
    // "/page%3Fk%3Da", and an "&" in it would become "%26" instead of ending q.
    page += "<li class=\"g\"><h3 class=\"r\"><a href=\"/url?q=" + percentEncode(ansiToUtf8(link)) +
            "&amp;sa=U&amp;ei=Xy1&amp;ved=0CBQQFjAA\">联系我们 – 公司</a></h3><div class=\"s\">电话 …</div></li>";
  }
  return page + "</ol></div><div id=\"foot\">下一页</div></body></html>";
}

// Yahoo China, Soso, Youdao: "<h3>" entries and a foot that also opens with "<h3>".
std::string h3Page(const std::vector<std::string>& links, const std::string& afterLink) {
  std::string page = ansi("<html><head><title>搜索结果</title></head><body><ul>");
  for (std::size_t i = 0; i < links.size(); ++i) {
    std::string tail = afterLink;
    if (!tail.empty() && tail.back() == '#') tail.replace(tail.size() - 1, 1, entryNumber(i));
    page += "<li><h3><a class=\"t\" href=\"" + links[i] + "\" " + tail + ">" + ansi("联系我们") +
            "</a></h3><div class=\"abs\">" + ansi("电话") + "</div></li>";
  }
  return page + ansi("</ul><h3>相关搜索</h3><div>下一页</div></body></html>");
}

std::string sogouPage(const std::vector<std::string>& links) {
  std::string page = ansi("<html><head><title>搜狗搜索</title></head><body><div class=\"results\">");
  for (std::size_t i = 0; i < links.size(); ++i) {
    page += "<div class=\"rb\"><h3 class=\"pt\"><a name=\"dttl\" href=\"" + links[i] + "\" id=\"uigs_" +
            entryNumber(i) + "\" target=\"_blank\">" + ansi("联系方式") + "</a></h3></div>";
  }
  return page + ansi("</div><div id=\"pagebar\">下一页</div></body></html>");
}

std::string zhongsouPage(const std::vector<std::string>& links) {
  std::string page = ansi("<html><head><title>中搜</title></head><body>");
  for (const std::string& link : links) {
    page += "<div class=\"record_wangye\"><a href=\"" + link + "\" target=\"_blank\">" + ansi("联系我们") +
            "</a><span>" + ansi("电话") + "</span></div>";
  }
  return page + "</body></html>";
}

}  // namespace

std::string percentEncode(std::string_view bytes) {
  std::string out;
  for (const char c : bytes) {
    // Where char is signed, a byte such as 0xD6 would be negative and print as FFFFFFD6, cut to
    // "%FF" by the buffer size.
    const auto b = static_cast<unsigned char>(c);
    const bool plain = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
                       b == '-' || b == '.' || b == '_' || b == '~' || b == ':' || b == '/';
    if (plain) {
      out.push_back(c);
    } else {
      // Holds exactly the percent sign, two hex digits and the closing zero: byte 0xD6 gives
      // "%D6".
      char escape[4];
      std::snprintf(escape, sizeof escape, "%%%02X", b);
      out += escape;
    }
  }
  return out;
}

// Index 6 and every index outside 0 to 6 get the last layout, which agrees with the fallback in
// enginePath().
std::string resultPageFor(int index, const std::vector<std::string>& links) {
  switch (index) {
    case 0: return baiduPage(links);
    case 1: return googlePage(links);
    case 2: return h3Page(links, "target=\"_blank\"");
    case 3: return h3Page(links, "id=\"res#\" target=\"_blank\"");
    case 4: return h3Page(links, "id=\"hitURL#\" target=\"_blank\"");
    case 5: return sogouPage(links);
    default: return zhongsouPage(links);
  }
}

std::string enginePath(int index) {
  static const char* const paths[] = {"/s", "/search", "/s", "/q", "/search", "/web", "/third.cgi"};
  // An index outside the table is read as 6, so the array is never overrun.
  return paths[index < 0 || index > 6 ? 6 : index];
}

FakeEngines::FakeEngines() {
  for (auto& server : servers_) server = std::make_unique<LoopbackServer>();
}

EngineSettings FakeEngines::settings(std::string cookieDomain) const {
  EngineSettings settings;
  // Slot i of the hosts gets the address of server i, so both sides must number the engines alike.
  for (std::size_t i = 0; i < servers_.size(); ++i) settings.hosts[i] = servers_[i]->hostPort();
  settings.cookieDomain = std::move(cookieDomain);
  return settings;
}

void FakeEngines::answer(int index, std::function<std::vector<std::string>(const Request&)> linksFor) {
  // linksFor moves into the handler and is asked anew for each request, so the links can depend on
  // the query, such as a page number. The index is captured by value because the handler outlives
  // this call.
  server(index).route(enginePath(index), [index, linksFor = std::move(linksFor)](const Request& request) {
    Reply reply;
    reply.body = resultPageFor(index, linksFor(request));
    // Index 1 is the one page built in UTF-8; the others pass their Chinese text through ansi(),
    // so their header has to name a GB charset.
    reply.headers.emplace_back("Content-Type", index == 1 ? "text/html; charset=UTF-8" : "text/html; charset=gb2312");
    return reply;
  });
}

// Finds the key only when k is the first parameter: "/page?k=abc&x=1" gives "abc", and
// "/page?x=1&k=abc" gives an empty string. With no space or "&" after the key, the rest of the
// target is taken.
std::string pageKeyOf(std::string_view target) {
  const std::size_t at = target.find("?k=");
  if (at == std::string_view::npos) return {};
  std::string_view key = target.substr(at + 3);
  return std::string(key.substr(0, key.find_first_of(" &")));
}

FakeSite::FakeSite() {
  // Both handlers capture this and read the maps at request time, so a test can add or replace
  // pages after construction.
  server_.route("/page", [this](const Request& request) {
    std::vector<std::string> numbers;
    {
      // The lock covers just the copy; the page is built from that copy after it is released. An
      // unknown key leaves the list empty and gets a page without numbers, not an error.
      std::lock_guard lock(mutex_);
      auto found = numbers_.find(pageKeyOf(request.target));
      if (found != numbers_.end()) numbers = found->second;
    }
    Reply reply;
    reply.body = pageWithNumbers(numbers);
    return reply;
  });
  server_.route("/list", [this](const Request& request) {
    const std::size_t at = request.target.find("page=");
    // Skips the five characters of "page=", so "/list?page=3" gives 3. A missing parameter or one
    // that does not start with a number gives 0.
    const int page = at == std::string::npos ? 0 : std::atoi(request.target.c_str() + at + 5);
    Reply reply;
    std::lock_guard lock(mutex_);
    auto found = listPages_.find(page);
    // A page number that was never stored still gets a well-formed page, one without links, so a
    // crawl can run past the last stored page.
    reply.body = found == listPages_.end() ? "<html><body>empty</body></html>" : found->second;
    return reply;
  });
}

std::string FakeSite::linkTo(std::string_view key) const { return server_.url("/page?k=" + std::string(key)); }

void FakeSite::numbersAt(const std::string& key, std::vector<std::string> numbers) {
  std::lock_guard lock(mutex_);
  numbers_[key] = std::move(numbers);
}

void FakeSite::listPage(int page, std::string body) {
  std::lock_guard lock(mutex_);
  listPages_[page] = std::move(body);
}

void FakeSite::contactPage(const std::string& path, std::vector<std::string> numbers) {
  // The body is built once, here, and does not go through numbers_, so numbersAt() has no effect
  // on it.
  server_.page(path, pageWithNumbers(numbers));
}

// The braces are a literal placeholder that the user of the template must replace with a number;
// left in place, the /list handler would read it as page 0.
std::string FakeSite::listTemplate() const { return server_.url("/list?page={page}"); }

std::vector<std::string> FakeSite::targets() const {
  std::vector<std::string> targets;
  for (const Request& request : server_.requests()) targets.push_back(request.target);
  return targets;
}

std::vector<std::string> FakeSite::pageKeys() const {
  std::vector<std::string> keys;
  // List and contact pages are left out. Repeated requests stay in as repeats, and a request
  // without a key adds an empty string.
  for (const Request& request : server_.requests())
    if (request.path == "/page") keys.push_back(pageKeyOf(request.target));
  return keys;
}

std::string FakeSite::pageWithNumbers(const std::vector<std::string>& numbers) {
  std::string body = "<html><head><title>" + utf8ToAnsi("联系我们") + "</title></head><body>";
  // Only the label is converted; the numbers go in byte for byte, and plain digits are the same in
  // code page 936 and UTF-8.
  for (const std::string& number : numbers) body += "<p>" + utf8ToAnsi("手机：") + number + "</p>";
  return body + "</body></html>";
}

}  // namespace zorvek::test
