#include "crawl/crawl_pauses.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "text/ansi_text.h"

namespace zorvek {

bool pauseWatchingRun(RunController& controller, RunNumber run, long long millis) {
  constexpr long long kCheckEveryMs = 20;
  const long long wanted = std::max(millis, 0LL);
  const std::uint64_t started = steadyMillis();
  for (;;) {
    if (!controller.isRunActive(run)) return false;
    const long long elapsed = static_cast<long long>(steadyMillis() - started);
    if (elapsed > wanted) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(wanted - elapsed + 1, kCheckEveryMs)));
  }
}

bool isMultipleOf(long long count, double interval) {
  // An interval of 0 (or a box without a number) has no multiples: never pause.
  if (interval == 0 || std::isnan(interval)) return false;
  // fmod takes the sign of the count, so a negative interval acts as its absolute value.
  return std::fabs(std::fmod(static_cast<double>(count), interval)) <= 1e-7;
}

long long pauseMillis(const std::string& secondsText) {
  const long long seconds = text::readWholeNumber(secondsText);
  constexpr long long kLimit = 9'000'000'000'000'000LL / 1000;  // keeps the product in range
  return std::clamp(seconds, -kLimit, kLimit) * 1000;
}

}  // namespace zorvek
