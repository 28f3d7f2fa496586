#include "cli/terminal_updates.h"

#include <cstdio>
#include <utility>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "textweb/conversions.h"

namespace zorvek::cli {

namespace {

constexpr int kBarWidth = 30;
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

// Log lines arrive with their CR LF; the terminal gets one plain line each.
std::string lineForTerminal(const std::string& ansi) {
  std::string utf8 = ansiToUtf8(ansi);
  while (!utf8.empty() && (utf8.back() == '\n' || utf8.back() == '\r')) utf8.pop_back();
  return escapeControlBytes(utf8);
}

}  // namespace

std::string escapeControlBytes(std::string_view text, ControlBytes which) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 && (b != '\t' || which == ControlBytes::TabToo)) || b == 0x7F) {
      escaped += "\\x";
      escaped += kHex[b >> 4];
      escaped += kHex[b & 0x0F];
    } else {
      escaped += c;
    }
  }
  return escaped;
}

bool stderrIsTerminal() {
#ifdef _WIN32
  return _isatty(_fileno(stderr)) != 0;
#else
  return isatty(fileno(stderr)) != 0;
#endif
}

TerminalUpdates::TerminalUpdates(bool progressBar) : progressBar_(progressBar) {}

// Texts are converted on the main thread: workers post them while holding the run lock.
void TerminalUpdates::statusText(const std::string& ansi) { post({Kind::Text, 0, ansi}); }
void TerminalUpdates::progressMaximum(int maximum) { post({Kind::Maximum, maximum, {}}); }
void TerminalUpdates::progressPosition(int position) { post({Kind::Position, position, {}}); }
void TerminalUpdates::progressStep() { post({Kind::Step, 0, {}}); }
void TerminalUpdates::progressToMaximum() { post({Kind::ToMaximum, 0, {}}); }
void TerminalUpdates::logLine(const std::string& ansi) { post({Kind::Text, 0, ansi}); }
// The rows themselves are read from the store by the main thread; an append only wakes it.
void TerminalUpdates::rowAppended(int, bool) {
  {
    std::lock_guard lock(mutex_);
    rowsAppended_ = true;
  }
  posted_.notify_all();
}
// The buttons and the caption have no terminal form.
void TerminalUpdates::rowRemoved(int) {}
void TerminalUpdates::stopCaption(const std::string&) {}

void TerminalUpdates::pageFailed(const std::string& url, const std::string&) {
  std::lock_guard lock(mutex_);
  failedUrls_.push_back(url);
}

std::vector<std::string> TerminalUpdates::failedUrls() {
  std::lock_guard lock(mutex_);
  return failedUrls_;
}
void TerminalUpdates::runButtons(bool) {
  // Wakes the main thread, which then looks at the run state.
  posted_.notify_all();
}

void TerminalUpdates::post(Update update) {
  bool wasEmpty;
  {
    std::lock_guard lock(mutex_);
    wasEmpty = queue_.empty();
    queue_.push_back(std::move(update));
  }
  // The main thread sleeps only on an empty queue: one wake-up per batch.
  if (wasEmpty) posted_.notify_all();
}

void TerminalUpdates::waitForUpdates(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  posted_.wait_for(lock, timeout, [this] { return !queue_.empty() || rowsAppended_; });
  rowsAppended_ = false;
}

void TerminalUpdates::drain() {
  std::deque<Update> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(queue_);
  }
  if (batch.empty()) return;
  std::string out;
  for (const Update& update : batch) apply(update, out);
  if (progressBar_) {
    const auto now = std::chrono::steady_clock::now();
    if (!barShown_ || now - lastDraw_ >= kRedrawInterval) {
      clearBar(out);
      drawBar(out);
      lastDraw_ = now;
    }
  }
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
}

void TerminalUpdates::apply(const Update& update, std::string& out) {
  switch (update.kind) {
    case Kind::Text:
      clearBar(out);
      out += lineForTerminal(update.text);
      out += '\n';
      break;
    case Kind::Maximum:
      maximum_ = update.value;
      break;
    case Kind::Position:
      position_ = update.value;
      break;
    case Kind::Step:
      // Shown clamped: more pages may end than the maximum allowed for.
      position_ = position_ + 1 > maximum_ ? maximum_ : position_ + 1;
      break;
    case Kind::ToMaximum:
      position_ = maximum_;
      break;
  }
}

void TerminalUpdates::clearBar(std::string& out) {
  if (!barShown_) return;
  out += "\r\x1b[K";
  barShown_ = false;
}

void TerminalUpdates::drawBar(std::string& out) {
  const long long maximum = maximum_ > 0 ? maximum_ : 0;
  const long long position = position_ < 0 ? 0 : (position_ > maximum ? maximum : position_);
  const int filled = maximum > 0 ? static_cast<int>(position * kBarWidth / maximum) : 0;
  out += '[';
  out.append(static_cast<std::size_t>(filled), '#');
  out.append(static_cast<std::size_t>(kBarWidth - filled), '.');
  out += "] " + std::to_string(position) + "/" + std::to_string(maximum);
  barShown_ = true;
}

void TerminalUpdates::printLine(const std::string& utf8) {
  drain();
  std::string out;
  clearBar(out);
  out += utf8;
  out += '\n';
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
}

void TerminalUpdates::finish() {
  drain();
  std::string out;
  clearBar(out);
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
}

}  // namespace zorvek::cli
