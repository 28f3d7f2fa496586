// Responsiveness and memory of the window under a flood of rows.
//
// Latency: 50,000 rows arrive as fast as the core makes them (harvest workers
// on the transfer engine, one per page, against pages on a loopback server, each new number
// appended to the result store and announced through the window's queued
// updates). Meanwhile a probe thread posts an event to the user-interface
// thread every millisecond; the time from posting to handling is that thread's
// event-loop latency, the delay a click would see. Prints median, 99th
// percentile and maximum, with an idle baseline: into an empty list, and into
// a list of 250,000 rows unsorted and sorted by number (the new numbers fall
// between the rows already there).
//
// Costs: the user-interface time of one queued update of each kind.
//
// Memory: the resident set of the window before and after 1,000,000 rows are
// put in the store and shown by the list view (virtual: no widget per row).
//
//   ui_latency_bench [latency|sorted|costs|memory]   (all when not given; sorted: only the 250,000-row lists)
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "crawl/app_settings.h"
#include "harvest/harvest.h"
#include "harvest/result_list.h"
#include "support/loopback_server.h"
#include "net/page_fetcher.h"
#include "ui/desktop.h"
#include "ui/main_window.h"
#include "ui/result_list_view.h"

namespace zorvek {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPages = 100;
constexpr int kNumbersPerPage = 500;  // 100 x 500 = 50,000 rows
constexpr int kMemoryRows = 1'000'000;
constexpr int kPreloadedRows = 250'000;
// Harvested numbers are multiples of kSpread apart; preloaded ones fill the gaps.
constexpr long long kSpread = 6;

// Nothing leaves the process: no message box, no dialog, no opener.
class SilentDesktop : public Desktop {
 public:
  void message(const QString&, const QString&, int) override {}
  bool ask(const QString&, const QString&) override { return false; }
  std::optional<QString> saveFileName(const QString&) override { return std::nullopt; }
  bool openUrl(const QUrl&) override { return true; }
};

// Every segment is a known one, so every number found becomes a row.
class EverySegmentKnown : public SegmentDatabase {
 public:
  void open() override {}
  void close() override {}
  bool isOpen() const override { return true; }
  SegmentInfo lookup(std::string_view) override {
    return {"\xD6\xD0\xB9\xFA\xD2\xC6\xB6\xAF GSM",  // 中国移动 GSM
            "\xB9\xE3\xB6\xAB", "\xB9\xE3\xD6\xDD"};  // 广东 广州
  }
};

// One run that stays active; the lock is the run lock of the locked steps.
class ActiveRun : public RunGate {
 public:
  bool isRunActive(RunNumber) const override { return true; }
  std::mutex& runLock() override { return lock_; }
  int activeWorkerCount() const override { return 1; }
  FinishResult finishWorker(RunNumber, EntryId) override { return FinishResult::More; }
  void completeRun(RunNumber) override {}

 private:
  std::mutex lock_;
};

long residentKiB(const char* field = "VmRSS:") {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  return -1;
}

// Posted from the probe thread, handled on the user-interface thread.
class ProbeEvent : public QEvent {
 public:
  static QEvent::Type type() {
    static const auto registered = static_cast<QEvent::Type>(QEvent::registerEventType());
    return registered;
  }
  explicit ProbeEvent(Clock::time_point posted) : QEvent(type()), posted(posted) {}
  Clock::time_point posted;
};

class ProbeReceiver : public QObject {
 public:
  std::vector<double> latenciesMs;  // touched on the user-interface thread only
  bool event(QEvent* event) override {
    if (event->type() != ProbeEvent::type()) return QObject::event(event);
    const auto posted = static_cast<ProbeEvent*>(event)->posted;
    latenciesMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - posted).count());
    return true;
  }
};

// Posts one probe event per millisecond until stopped.
class Prober {
 public:
  explicit Prober(ProbeReceiver& receiver)
      : thread_([this, &receiver] {
          auto next = Clock::now();
          while (!stop_.load()) {
            QCoreApplication::postEvent(&receiver, new ProbeEvent(Clock::now()));
            next += std::chrono::milliseconds(1);
            std::this_thread::sleep_until(next);
          }
        }) {}
  ~Prober() { stop(); }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct Summary {
  std::size_t samples = 0;
  double median = 0, p99 = 0, max = 0;
};

Summary summarise(std::vector<double> values) {
  Summary s;
  if (values.empty()) return s;
  std::sort(values.begin(), values.end());
  s.samples = values.size();
  s.median = values[values.size() / 2];
  s.p99 = values[std::min(values.size() - 1, values.size() * 99 / 100)];
  s.max = values.back();
  return s;
}

// Runs the event loop until `done` holds, checking every few milliseconds.
void runUntil(const std::function<bool()>& done) {
  QEventLoop loop;
  QTimer check;
  QObject::connect(&check, &QTimer::timeout, [&] {
    if (done()) loop.quit();
  });
  check.start(5);
  loop.exec();
}

std::string pageWithNumbers(int page) {
  std::string body = "<html><body><ul>\n";
  for (int i = 0; i < kNumbersPerPage; ++i) {
    const long long number = 13800000000LL + (static_cast<long long>(page) * kNumbersPerPage + i) * kSpread;
    body += "<li>\xC1\xAA\xCF\xB5\xC8\xCB\xA3\xBA\xCD\xF5\xBE\xAD\xC0\xED " + std::to_string(number) + "</li>\n";
  }
  return body + "</ul></body></html>";
}

struct WindowUnderTest {
  ResultList rows;
  SilentDesktop desktop;
  AppSettings settings;
  MainWindow window;
  explicit WindowUnderTest(const QString& keywordFile)
      : window(rows, settings, desktop, keywordFile, keywordFile + QStringLiteral(".user.ini")) {
    window.setExitAction([] {});
    window.setCloseAction([] {});
    window.showCentred();
    QCoreApplication::processEvents();
  }
  int shownRows() { return window.resultView().model()->rowCount(); }
};

// `preloaded` rows in the list before the flood, sorted by `sortColumn` (-1: the order found).
void benchLatency(const QString& keywordFile, int preloaded, int sortColumn) {
  test::LoopbackServer server;
  for (int page = 0; page < kPages; ++page)
    server.page("/p" + std::to_string(page) + ".html", pageWithNumbers(page));

  WindowUnderTest ui(keywordFile);
  ProbeReceiver receiver;
  for (int i = 0; i < preloaded; ++i) {
    const long long number = 13800000000LL + (i / (kSpread - 1)) * kSpread + i % (kSpread - 1) + 1;
    ui.rows.append(std::to_string(number), "\xD6\xD0\xB9\xFA\xD2\xC6\xB6\xAF", "\xB9\xE3\xB6\xAB",
                   "\xB9\xE3\xD6\xDD", "http://www.example.cn/contact/1.html");
  }
  ui.window.resultView().rowsAppended(preloaded, -1);
  if (sortColumn >= 0) ui.window.resultView().sortByColumn(sortColumn, Qt::AscendingOrder);
  const int wanted = preloaded + kPages * kNumbersPerPage;

  // Idle baseline: the same probe with nothing else happening, once the
  // window's first paint is over.
  {
    QElapsedTimer settle;
    settle.start();
    runUntil([&] { return settle.elapsed() >= 300; });
    Prober prober(receiver);
    QElapsedTimer idle;
    idle.start();
    runUntil([&] { return idle.elapsed() >= 1000; });
    prober.stop();
    QCoreApplication::processEvents();
  }
  const Summary idle = summarise(receiver.latenciesMs);
  receiver.latenciesMs.clear();

  auto fetcher = std::make_unique<PageFetcher>();
  EverySegmentKnown database;
  ActiveRun run;
  HarvestContext context{*fetcher, database, ui.rows, run, ui.window.windowUpdates()};

  Prober prober(receiver);
  const auto start = Clock::now();
  // The workers are continuations on the transfer engine, as in a run: each
  // starts its fetch and the harvest runs on the engine's pool.
  for (int page = 0; page < kPages; ++page)
    startHarvestWorker(context, HarvestTask{server.url("/p" + std::to_string(page) + ".html"),
                                            static_cast<EntryId>(page + 1), 1});
  double producedMs = -1;
  runUntil([&] {
    if (producedMs < 0 && ui.rows.count() >= wanted)
      producedMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    return producedMs >= 0 && ui.shownRows() >= wanted;
  });
  const double shownMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  prober.stop();
  fetcher.reset();  // joins the pool: no worker step is left that could touch the context
  QCoreApplication::processEvents();

  const Summary loaded = summarise(receiver.latenciesMs);
  std::printf("--- 50,000 rows into a list of %d rows, %s\n", preloaded,
              sortColumn < 0 ? "in the order found" : "sorted by number");
  std::printf("rows: %d in the store, %d shown; all in the store after %.0f ms (seen every 5 ms), all shown after %.0f ms\n",
              ui.rows.count(), ui.shownRows(), producedMs, shownMs);
  std::printf("event-loop latency idle:       median %.3f ms  p99 %.3f ms  max %.3f ms  (%zu samples)\n",
              idle.median, idle.p99, idle.max, idle.samples);
  std::printf("event-loop latency 50k rows:   median %.3f ms  p99 %.3f ms  max %.3f ms  (%zu samples)  target p99 < 50 ms: %s\n",
              loaded.median, loaded.p99, loaded.max, loaded.samples, loaded.p99 < 50 ? "met" : "NOT met");
}

// Time the user-interface thread spends on one queued update of each kind:
// post a batch from the user-interface thread itself, then a probe event, and
// time until the probe is handled (every update of the batch comes first).
void benchUpdateCosts(const QString& keywordFile) {
  constexpr int kBatch = 5000;
  WindowUnderTest ui(keywordFile);
  WindowUpdates& updates = ui.window.windowUpdates();
  ProbeReceiver receiver;
  auto perUpdateUs = [&](const char* what, const std::function<void(int)>& post) {
    const auto start = Clock::now();
    for (int i = 0; i < kBatch; ++i) post(i);
    QCoreApplication::postEvent(&receiver, new ProbeEvent(Clock::now()));
    const std::size_t before = receiver.latenciesMs.size();
    runUntil([&] { return receiver.latenciesMs.size() > before; });
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kBatch;
    std::printf("  %-44s %8.1f us per update\n", what, us);
  };
  auto appendRows = [&](int n) {
    for (int i = 0; i < n; ++i)
      ui.rows.append(std::to_string(13900000000LL + ui.rows.count()), "\xD6\xD0\xB9\xFA\xD2\xC6\xB6\xAF",
                     "\xB9\xE3\xB6\xAB", "\xB9\xE3\xD6\xDD", "http://www.example.cn/contact/1.html");
  };
  std::printf("user-interface time per queued update (%d of a kind):\n", kBatch);
  appendRows(kBatch);
  perUpdateUs("rowAppended, scrolled to, rows 0-5k", [&](int i) { updates.rowAppended(i, true); });
  appendRows(40000);
  for (int i = kBatch; i < kBatch + 40000; ++i) updates.rowAppended(i, false);
  QCoreApplication::processEvents();
  appendRows(kBatch);
  perUpdateUs("rowAppended, scrolled to, rows 45k-50k", [&](int i) { updates.rowAppended(45000 + i, true); });
  appendRows(kBatch);
  perUpdateUs("rowAppended, not scrolled, rows 50k-55k", [&](int i) { updates.rowAppended(50000 + i, false); });
  perUpdateUs("statusText", [&](int i) {
    updates.statusText("\xB5\xB1\xC7\xB0\xD2\xD1\xBE\xAD\xD5\xD2\xB5\xBD" + std::to_string(i) + "\xB8\xF6");
  });
  perUpdateUs("logLine", [&](int i) {
    updates.logLine("http://www.example.cn/contact/" + std::to_string(i) + ".html  \xB9\xB2 3\r\n");
  });
  perUpdateUs("progressStep", [&](int) { updates.progressStep(); });
}

void benchMemory(const QString& keywordFile) {
  auto ui = std::make_unique<WindowUnderTest>(keywordFile);
  const long empty = residentKiB();

  const std::string url = "http://www.example-directory.cn/company/c-1031646/contact/";
  for (int i = 0; i < kMemoryRows; ++i)
    ui->rows.append(std::to_string(13000000000LL + i), "\xD6\xD0\xB9\xFA\xD2\xC6\xB6\xAF GSM",
                    "\xB9\xE3\xB6\xAB", "\xB9\xE3\xD6\xDD", url + std::to_string(i) + ".html");
  const long stored = residentKiB();

  // Announced through the same queued path the workers use, in slices so the
  // queue itself stays small.
  QElapsedTimer timer;
  timer.start();
  WindowUpdates& updates = ui->window.windowUpdates();
  for (int i = 0; i < kMemoryRows; ++i) {
    updates.rowAppended(i, i + 1 == kMemoryRows);
    if (i % 10000 == 9999) QCoreApplication::processEvents();
  }
  // The queue applies its backlog in slices with short pauses between them.
  runUntil([&] { return ui->shownRows() == kMemoryRows; });
  ui->window.resultView().verticalScrollBar()->setValue(ui->window.resultView().verticalScrollBar()->maximum());
  ui->window.repaint();
  QCoreApplication::processEvents();
  const double announceMs = timer.elapsed();
  const long shown = residentKiB();

  std::printf("memory: window %ld KiB; +%d rows in the store %+ld KiB (%.0f bytes/row); "
              "shown by the view %+ld KiB (%.1f bytes/row); %d rows shown in %.0f ms; peak RSS %ld KiB\n",
              empty, kMemoryRows, stored - empty, (stored - empty) * 1024.0 / kMemoryRows, shown - stored,
              (shown - stored) * 1024.0 / kMemoryRows, ui->shownRows(), announceMs, residentKiB("VmHWM:"));
}

}  // namespace
}  // namespace zorvek

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  zorvek::initNetworkOnce();
  QApplication app(argc, argv);
  const std::string which = argc > 1 ? argv[1] : "";
  const QString keywordFile = QDir::temp().filePath(QStringLiteral("ui_latency_bench_zvgjz.txt"));
  if (which.empty() || which == "latency") zorvek::benchLatency(keywordFile, 0, -1);
  if (which.empty() || which == "latency" || which == "sorted") {
    zorvek::benchLatency(keywordFile, zorvek::kPreloadedRows, -1);
    zorvek::benchLatency(keywordFile, zorvek::kPreloadedRows, 1);
  }
  if (which.empty() || which == "costs") zorvek::benchUpdateCosts(keywordFile);
  if (which.empty() || which == "memory") zorvek::benchMemory(keywordFile);
  return 0;
}
