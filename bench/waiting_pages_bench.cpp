// CPU of the transfer engine while pages only wait: 10,000 pages queued behind
// the limits, with one transfer under way that the server never answers (a
// listener that never accepts). For each way of holding pages back the
// program prints the process's CPU seconds over a few seconds of waiting and
// how many loop turns did not wait at all. Figures only.
//
//   waiting_pages_bench [PAGES] [SECONDS]     (default 10000 and 5)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "net/page_fetcher.h"

namespace {

double processCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A loopback port whose connections complete in the kernel and are never answered.
int silentListener(int& port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 64) != 0) {
    std::perror("listener");
    std::exit(1);
  }
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return fd;
}

void measure(const char* name, zorvek::FetcherSettings settings, int pages, int seconds) {
  int port = 0;
  const int listener = silentListener(port);
  settings.lowSpeedSeconds = 3600;
  settings.totalTimeoutMs = 3600 * 1000;
  {
    zorvek::PageFetcher fetcher(settings);
    const zorvek::TransferGroup group = zorvek::makeTransferGroup(1, 1);
    const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/p?i=";
    for (int i = 0; i < pages; ++i) fetcher.fetchAsync(base + std::to_string(i), group, [](zorvek::FetchResult&&) {});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // all queued, the first under way
    const zorvek::TransferStats before = fetcher.engine().stats();
    const double cpuBefore = processCpuSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double cpu = processCpuSeconds() - cpuBefore;
    const zorvek::TransferStats after = fetcher.engine().stats();
    std::printf("%-44s %6.3f s CPU in %d s, %zu loop turns, %zu without waiting\n", name, cpu, seconds,
                after.loopTurns - before.loopTurns, after.immediatePolls - before.immediatePolls);
    fetcher.engine().cancelGroup(group);
  }
  close(listener);
}

}  // namespace

int main(int argc, char** argv) {
  const int pages = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 5;
  zorvek::initNetworkOnce();
  std::printf("%d pages waiting, one transfer under way that is never answered\n", pages);

  zorvek::FetcherSettings totalLimit;
  totalLimit.maxConcurrentTransfers = 1;
  totalLimit.perHostDelayMs = 1;
  measure("total limit 1, per-host delay 1 ms", totalLimit, pages, seconds);

  zorvek::FetcherSettings hostLimit;
  hostLimit.maxTransfersPerHost = 1;
  measure("per-host limit 1", hostLimit, pages, seconds);

  zorvek::FetcherSettings delay;
  delay.perHostDelayMs = 3600 * 1000;
  measure("per-host delay of an hour", delay, pages, seconds);
  return 0;
}
