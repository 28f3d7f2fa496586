// Figures for the harvest's data path: the number scan (against Boost.Regex,
// with all seven prefixes against the default four, and with the number forms
// and the whole-number rule against the plain scan),
// lookups in the real segment store, and the duplicate check plus append of
// the result store at 10,000 and at 1,000,000 rows.
//
//   harvest_data_bench [benchmark flags]
//   harvest_data_bench --write-page FILE   writes the 50 MB scan page and exits
//
// The store is build/bin/pavix.px (beside the programs), or $ZORVEK_SEGMENT_DB.
#include <benchmark/benchmark.h>

#include <boost/regex.hpp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "harvest/number_pattern.h"
#include "harvest/number_scan.h"
#include "harvest/result_list.h"
#include "harvest/segment_database.h"
#include "text/app_paths.h"
#include "text/conversions.h"

namespace zorvek {
namespace {

constexpr std::size_t kPageSize = 50u << 20;

// A page that looks like the ones harvested: markup, code page 936 text,
// dates, prices and ids (digit runs that are not numbers), and a mobile
// number every few kilobytes, its second digit one of `secondDigits`.
std::string makeScanPage(std::string_view secondDigits) {
  std::mt19937 random(42);
  std::string text;
  text.reserve(kPageSize + 4096);
  const char* markup[] = {"<div class=\"item\"><a href=\"/company/", "\">", "</a></div>\r\n",
                          "<span>2024-05-17 ", "</span><td>", "</td>", "<p>&nbsp;"};
  while (text.size() < kPageSize) {
    switch (random() % 8) {
      case 0: case 1: case 2:
        text += markup[random() % 7];
        break;
      case 3: case 4: {  // a run of Chinese text
        const int n = 4 + random() % 30;
        for (int i = 0; i < n; ++i) {
          text += static_cast<char>(0xB0 + random() % 0x40);
          text += static_cast<char>(0xA1 + random() % 0x5E);
        }
        break;
      }
      case 5: {  // ids, prices, phone-like numbers that are not mobiles
        text += std::to_string(random() % 100000000);
        break;
      }
      case 6:
        if (random() % 16 == 0) {
          text += "\xCA\xD6\xBB\xFA\xA3\xBA" "1";  // 手机：
          text += secondDigits[random() % secondDigits.size()];
          for (int i = 0; i < 9; ++i) text += static_cast<char>('0' + random() % 10);
        }
        break;
      default:
        text += "0571-8888";
        text += std::to_string(random() % 10000);
        break;
    }
  }
  return text;
}

// Numbers of the default prefixes only.
const std::string& scanPage() {
  static const std::string page = makeScanPage("3584");
  return page;
}

// Numbers of every prefix from 13 to 19.
const std::string& allPrefixesScanPage() {
  static const std::string page = makeScanPage("3456789");
  return page;
}

void BM_ScanHandWritten(benchmark::State& state) {
  const std::string& page = scanPage();
  std::size_t found = 0;
  for (auto _ : state) {
    auto numbers = findMobileNumbers(page);
    found = numbers.size();
    benchmark::DoNotOptimize(numbers.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
  state.counters["numbers"] = static_cast<double>(found);
}
BENCHMARK(BM_ScanHandWritten)->Unit(benchmark::kMillisecond);

// The scan with the default four prefixes against all seven (13 to 19), on
// the page of default numbers and on one with numbers of every prefix.
// Arguments: page (0 default numbers, 1 every prefix), set (0 default, 1 all).
void BM_PrefixScan(benchmark::State& state) {
  const bool everyPrefixPage = state.range(0) != 0;
  const NumberPrefixes prefixes = state.range(1) != 0 ? NumberPrefixes::all() : NumberPrefixes();
  const std::string& page = everyPrefixPage ? allPrefixesScanPage() : scanPage();
  std::size_t found = 0;
  for (auto _ : state) {
    auto numbers = findMobileNumbers(page, prefixes);
    found = numbers.size();
    benchmark::DoNotOptimize(numbers.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
  state.SetLabel(std::string(everyPrefixPage ? "page of 13-19 numbers" : "page of 13/14/15/18 numbers") +
                 ", prefixes " + prefixes.toList());
  state.counters["numbers"] = static_cast<double>(found);
}
BENCHMARK(BM_PrefixScan)
    ->ArgNames({"everyPrefixPage", "allPrefixes"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond);

// The same page in UTF-8.
const std::string& utf8ScanPage() {
  static const std::string page = ansiToUtf8(scanPage());
  return page;
}

// The scan as the harvest makes it (findNumbers, encoding known) with the
// default rules, every form, whole numbers, and both; on the code page 936
// page and on its UTF-8 copy. Arguments: rules (0 plain, 1 every form,
// 2 whole numbers, 3 every form and whole numbers), page (0 GBK, 1 UTF-8).
void BM_FormScan(benchmark::State& state) {
  static const char* const kRuleNames[] = {"plain", "every form", "whole numbers", "every form, whole numbers"};
  const int rules = static_cast<int>(state.range(0));
  const bool utf8 = state.range(1) != 0;
  NumberRules numberRules;
  numberRules.forms = rules % 2 == 1 ? NumberForms::all() : NumberForms();
  numberRules.wholeNumbers = rules >= 2;
  const std::string& page = utf8 ? utf8ScanPage() : scanPage();
  const PageEncoding encoding = utf8 ? PageEncoding::Utf8 : PageEncoding::Gbk;
  std::size_t found = 0;
  for (auto _ : state) {
    auto numbers = findNumbers(page, numberRules, encoding);
    found = numbers.size();
    benchmark::DoNotOptimize(numbers.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
  state.SetLabel(std::string(kRuleNames[rules]) + (utf8 ? ", UTF-8 page" : ", GBK page"));
  state.counters["numbers"] = static_cast<double>(found);
}
BENCHMARK(BM_FormScan)
    ->ArgNames({"rules", "utf8"})
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// The test that spares a page the search for its encoding when no full-width
// character could take part in a number. Argument: page (0 GBK, 1 UTF-8).
void BM_FullWidthCheck(benchmark::State& state) {
  const std::string& page = state.range(0) != 0 ? utf8ScanPage() : scanPage();
  bool couldMatter = false;
  for (auto _ : state) benchmark::DoNotOptimize(couldMatter = fullWidthCouldMatter(page));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
  state.SetLabel(std::string(state.range(0) != 0 ? "UTF-8 page" : "GBK page") +
                 (couldMatter ? ", could matter" : ", cannot matter"));
}
BENCHMARK(BM_FullWidthCheck)->ArgName("utf8")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ScanBoostRegex(benchmark::State& state) {
  const std::string& page = scanPage();
  const boost::regex pattern(kMobileNumberPattern, boost::regex::perl);
  std::size_t found = 0;
  for (auto _ : state) {
    found = 0;
    boost::cregex_iterator it(page.data(), page.data() + page.size(), pattern), end;
    for (; it != end; ++it) ++found;
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
  state.counters["numbers"] = static_cast<double>(found);
}
BENCHMARK(BM_ScanBoostRegex)->Unit(benchmark::kMillisecond);

std::string storePath() {
  if (const char* path = std::getenv("ZORVEK_SEGMENT_DB")) return path;
  return programDir() + "/../bin/pavix.px";
}

// Segments spread over the whole table, a quarter of them of unknown type.
std::vector<std::string> segments() {
  std::mt19937 random(7);
  const char seconds[] = "3458";
  std::vector<std::string> list;
  for (int i = 0; i < 4096; ++i) {
    std::string segment = "1";
    segment += seconds[random() % 4];
    for (int k = 0; k < 5; ++k) segment += static_cast<char>('0' + random() % 10);
    list.push_back(segment);
  }
  return list;
}

void lookups(benchmark::State& state, const std::string& odbcDriver) {
  auto database = makeSegmentDatabase({storePath(), "", odbcDriver});
  database->open();
  if (!database->isOpen()) {
    state.SkipWithError(("cannot open " + storePath()).c_str());
    return;
  }
  const auto list = segments();
  std::size_t i = 0, known = 0;
  for (auto _ : state) {
    const SegmentInfo info = database->lookup(list[i++ % list.size()]);
    known += !info.type.empty();
    benchmark::DoNotOptimize(info);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["answered"] = static_cast<double>(known) / static_cast<double>(state.iterations());
}

void BM_LookupSqlite(benchmark::State& state) { lookups(state, ""); }
BENCHMARK(BM_LookupSqlite);

void BM_LookupOdbcSqliteDriver(benchmark::State& state) { lookups(state, "SQLite3"); }
BENCHMARK(BM_LookupOdbcSqliteDriver);

// The duplicate check and the append of a new number, as one harvest makes
// them, on a store of N rows. Each timed batch appends 1,000 rows, which are
// then removed from the end (untimed, and cheap), so N stays put.
void BM_FindNumberAndAppend(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  ResultList list;
  for (int i = 0; i < rows; ++i) {
    list.append(std::to_string(13000000000LL + i * 7LL), "T", "P", "C", "http://a/");
  }
  constexpr int kBatch = 1000;
  long long next = 18000000000LL;
  std::vector<std::string> batch(kBatch);
  for (auto _ : state) {
    state.PauseTiming();
    for (auto& number : batch) number = std::to_string(next++);
    state.ResumeTiming();
    for (const auto& number : batch) {
      if (list.findNumber(number) < 0) list.append(number, "T", "P", "C", "http://a/");
    }
    state.PauseTiming();
    for (int k = 0; k < kBatch; ++k) list.removeAt(list.count() - 1);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_FindNumberAndAppend)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

// A hit: the number is already kept (the common case on busy pages).
void BM_FindNumberHit(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  ResultList list;
  for (int i = 0; i < rows; ++i) {
    list.append(std::to_string(13000000000LL + i), "T", "P", "C", "http://a/");
  }
  std::mt19937 random(3);
  std::vector<std::string> probes;
  for (int i = 0; i < 4096; ++i) probes.push_back(std::to_string(13000000000LL + random() % rows));
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(list.findNumber(probes[i++ % probes.size()]));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FindNumberHit)->Arg(10000)->Arg(1000000);

}  // namespace
}  // namespace zorvek

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--write-page") == 0) {
    const std::string& page = zorvek::scanPage();
    std::ofstream out(argv[2], std::ios::binary);
    out.write(page.data(), static_cast<std::streamsize>(page.size()));
    std::printf("%zu bytes, %zu numbers\n", page.size(), zorvek::findMobileNumbers(page).size());
    return out ? 0 : 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
