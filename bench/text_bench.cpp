// Throughput of the code page 936 text operations and of utf8ToAnsi on a
// 10 MB page of mixed ASCII markup and Chinese text, in bytes per second; and
// the time to find a 30 KB page's encoding from its header, its meta element
// or its bytes (the number forms read full-width digits in it).
#include <benchmark/benchmark.h>

#include <string>

#include "text/ansi_text.h"
#include "text/conversions.h"
#include "net/page_encoding.h"

namespace {

constexpr std::size_t kPageBytes = 10u << 20;

// A listing page as the crawler sees them: markup, Chinese names and
// addresses, full-width punctuation and blanks, numbers. Built in UTF-8 and
// converted once, so both encodings hold the same text.
const std::string& utf8Page() {
  static const std::string page = [] {
    const char* rows[] = {
        "<div class=\"item\"><a href=\"http://www.example.cn/company/show.php?id=",
        "\">\xE5\x8C\x97\xE4\xBA\xAC\xE5\xB8\x82\xE6\x9C\x9D\xE9\x98\xB3\xE5\x8C\xBA"
        "\xE7\xA7\x91\xE6\x8A\x80\xE6\x9C\x89\xE9\x99\x90\xE5\x85\xAC\xE5\x8F\xB8</a>"  // 北京市朝阳区科技有限公司
        "<SPAN CLASS=\"tel\">\xE6\x89\x8B\xE6\x9C\xBA\xEF\xBC\x9A",                    // 手机：
        "</SPAN>\xE3\x80\x80\xE8\x81\x94\xE7\xB3\xBB\xE4\xBA\xBA\xEF\xBC\x9A"
        "\xE5\xBC\xA0\xE5\x85\x88\xE7\x94\x9F Tel: 010-6543 2100<br>"                 // 　联系人：张先生
        "\xE5\x9C\xB0\xE5\x9D\x80\xEF\xBC\x9A\xE5\xBB\xBA\xE5\x9B\xBD\xE8\xB7\xAF"
        "\xEF\xBC\x98\xEF\xBC\x98\xE5\x8F\xB7 Room 1203</div>\r\n"};                   // 地址：建国路８８号
    std::string s;
    s.reserve(kPageBytes + 512);
    for (long long id = 0; s.size() < kPageBytes; ++id) {
      s += rows[0];
      s += std::to_string(id);
      s += rows[1];
      s += std::to_string(13800000000LL + id * 7919 % 100000000);
      s += rows[2];
    }
    return s;
  }();
  return page;
}

const std::string& ansiPage() {
  static const std::string page = zorvek::utf8ToAnsi(utf8Page());
  return page;
}

void setBytes(benchmark::State& state, const std::string& page) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(page.size()));
}

void BM_FindAsciiAbsent(benchmark::State& state) {
  const std::string& page = ansiPage();
  for (auto _ : state) benchmark::DoNotOptimize(zorvek::text::find(page, "</table>"));
  setBytes(state, page);
}

void BM_FindChineseAbsent(benchmark::State& state) {
  const std::string& page = ansiPage();
  const std::string needle = zorvek::utf8ToAnsi("\xE6\x89\xBE\xE4\xB8\x8D\xE5\x88\xB0");  // 找不到
  for (auto _ : state) benchmark::DoNotOptimize(zorvek::text::find(page, needle));
  setBytes(state, page);
}

void BM_Split(benchmark::State& state) {
  const std::string& page = ansiPage();
  for (auto _ : state) benchmark::DoNotOptimize(zorvek::text::split(page, "<div class=\"item\">"));
  setBytes(state, page);
}

void BM_ReplaceAll(benchmark::State& state) {
  const std::string& page = ansiPage();
  for (auto _ : state) benchmark::DoNotOptimize(zorvek::text::replaceAll(page, "<br>", "\r\n"));
  setBytes(state, page);
}

void BM_LowerAscii(benchmark::State& state) {
  const std::string& page = ansiPage();
  for (auto _ : state) benchmark::DoNotOptimize(zorvek::text::lowerAscii(page));
  setBytes(state, page);
}

void BM_RemoveBlanks(benchmark::State& state) {
  const std::string& page = ansiPage();
  for (auto _ : state) benchmark::DoNotOptimize(zorvek::text::removeBlanks(page));
  setBytes(state, page);
}

void BM_Utf8ToAnsi(benchmark::State& state) {
  const std::string& page = utf8Page();
  for (auto _ : state) benchmark::DoNotOptimize(zorvek::utf8ToAnsi(page));
  setBytes(state, page);
}

// Arguments: source (0 Content-Type header, 1 meta element, 2 the detector),
// page (0 code page 936, 1 UTF-8).
void BM_PageEncoding(benchmark::State& state) {
  static const char* const kSources[] = {"header", "meta element", "detector"};
  const int source = static_cast<int>(state.range(0));
  const bool utf8 = state.range(1) != 0;
  std::string page = (utf8 ? utf8Page() : ansiPage()).substr(0, 30 * 1024);
  if (source == 1) page.insert(0, utf8 ? "<meta charset=\"utf-8\">" : "<meta charset=\"gbk\">");
  const std::string contentType = source == 0 ? (utf8 ? "text/html; charset=utf-8" : "text/html; charset=gbk")
                                              : "text/html";
  const zorvek::PageEncoding expected = utf8 ? zorvek::PageEncoding::Utf8 : zorvek::PageEncoding::Gbk;
  for (auto _ : state) {
    const zorvek::PageEncoding found = zorvek::pageEncoding(contentType, page);
    if (found != expected) state.SkipWithError("the encoding was not found");
    benchmark::DoNotOptimize(found);
  }
  state.SetLabel(std::string(kSources[source]) + (utf8 ? ", UTF-8 page" : ", GBK page"));
}

BENCHMARK(BM_FindAsciiAbsent)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindChineseAbsent)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Split)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReplaceAll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LowerAscii)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RemoveBlanks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Utf8ToAnsi)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageEncoding)->ArgNames({"source", "utf8"})->ArgsProduct({{0, 1, 2}, {0, 1}})->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
