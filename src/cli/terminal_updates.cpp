#include "cli/terminal_updates.h"

#include <algorithm>
#include <utility>

#include "cli/display_columns.h"
#include "cli/terminal_size.h"
#include "text/conversions.h"

namespace zorvek::cli {

namespace {

// The live line is drawn anew at most this often, and at least this often
// while the run goes on (its rate and time left move with the clock).
constexpr std::int64_t kRedrawMillis = 100;
constexpr std::int64_t kRefreshMillis = 1000;
constexpr int kUnknownColumns = 80;
constexpr const char* kEraseLine = "\r\x1b[K";

// Log lines arrive with their CR LF; the terminal gets one plain line each.
std::string lineForTerminal(const std::string& ansi) {
  std::string utf8 = ansiToUtf8(ansi);
  while (!utf8.empty() && (utf8.back() == '\n' || utf8.back() == '\r')) utf8.pop_back();
  return escapeControlBytes(utf8);
}

std::int64_t steadyMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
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

TerminalStyle stderrStyle(std::string_view progress, bool quiet, bool verbose) {
  TerminalStyle style;
  style.liveLine = progress == "always" || (progress == "auto" && isTerminal(stderr));
  style.verbosity = quiet ? Verbosity::Quiet : verbose ? Verbosity::Verbose : Verbosity::Normal;
  style.rowsOnTerminal = isTerminal(stdout);
  return style;
}

TerminalUpdates::TerminalUpdates(TerminalStyle style, std::FILE* out, Clock clock, Columns columns)
    : style_(style),
      out_(out),
      clock_(clock ? std::move(clock) : Clock(steadyMillis)),
      columns_(columns ? std::move(columns) : Columns([out] { return terminalColumns(out); })) {}

// Texts are converted on the main thread: workers post them while holding the run lock.
void TerminalUpdates::statusText(const std::string& ansi) { post({Kind::Status, 0, ansi}); }
void TerminalUpdates::progressMaximum(int maximum) { post({Kind::Maximum, maximum, {}}); }
void TerminalUpdates::progressPosition(int position) { post({Kind::Position, position, {}}); }
void TerminalUpdates::progressStep() { post({Kind::Step, 0, {}}); }
void TerminalUpdates::progressToMaximum() { post({Kind::ToMaximum, 0, {}}); }
void TerminalUpdates::logLine(const std::string& ansi) { post({Kind::Event, 0, ansi}); }
void TerminalUpdates::logLineOf(LogKind kind, const std::string& ansi) {
  const Kind mine = kind == LogKind::Page ? Kind::Page : kind == LogKind::FailedPage ? Kind::FailedPage : Kind::Pause;
  post({mine, 0, ansi});
}
// The rows themselves are read from the store by the main thread; an append only wakes it.
void TerminalUpdates::rowAppended(int position, bool) {
  bool wasWaiting;
  {
    std::lock_guard lock(mutex_);
    wasWaiting = !rowsAppended_;
    rowsAppended_ = true;
    rowsFound_ = std::max(rowsFound_, static_cast<long long>(position) + 1);
  }
  // Workers append under the run lock: one wake-up per batch of rows, as with post.
  if (wasWaiting) posted_.notify_all();
}
// The caption has no terminal form.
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

// Queued like the texts, so the text that ends a run is known by its place after Idle;
// posting also wakes the main thread, which then looks at the run state.
void TerminalUpdates::runButtons(bool running) { post({running ? Kind::Running : Kind::Idle, 0, {}}); }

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
  long long rows;
  {
    std::lock_guard lock(mutex_);
    batch.swap(queue_);
    rows = rowsFound_;
  }
  std::string out;
  if (rows != figures_.rows) {
    figures_.rows = rows;
    liveDirty_ = true;
  }
  for (const Update& update : batch) apply(update, out);
  drawLive(out);
  write(out);
}

void TerminalUpdates::apply(const Update& update, std::string& out) {
  const bool everyLine = !style_.liveLine || style_.verbosity == Verbosity::Verbose;
  switch (update.kind) {
    case Kind::Status:
      if (closing_) {
        // The text that ends the run (completed or stopped) takes the live line's place.
        closing_ = false;
        printScrolling(update.text, out);
      } else if (style_.verbosity == Verbosity::Quiet) {
        return;  // quiet shows only the closing text
      } else if (everyLine) {
        printScrolling(update.text, out);
      } else {
        figures_.status = lineForTerminal(update.text);
        liveDirty_ = true;
      }
      return;
    case Kind::Event:
      printScrolling(update.text, out);
      return;
    case Kind::Page:
    case Kind::FailedPage:
      ++figures_.pagesReported;
      if (update.kind == Kind::FailedPage) ++figures_.pagesFailed;
      liveDirty_ = true;
      [[fallthrough]];
    case Kind::Pause:
      if (style_.verbosity != Verbosity::Quiet) printScrolling(update.text, out);
      return;
    case Kind::Maximum:
      figures_.maximum = update.value;
      break;
    case Kind::Position:
      figures_.position = update.value;
      break;
    case Kind::Step:
      // Shown clamped: more pages may end than the maximum allowed for.
      figures_.position = std::min(figures_.position + 1, figures_.maximum);
      break;
    case Kind::ToMaximum:
      figures_.position = figures_.maximum;
      break;
    case Kind::Running:
      running_ = true;
      closing_ = false;
      runStart_ = clock_();
      figures_.pagesReported = figures_.pagesFailed = 0;
      figures_.status.clear();
      break;
    case Kind::Idle:
      running_ = false;
      closing_ = true;
      clearLive(out);
      return;
  }
  liveDirty_ = true;
}

void TerminalUpdates::printScrolling(const std::string& ansi, std::string& out) {
  clearLive(out);
  out += lineForTerminal(ansi);
  out += '\n';
}

void TerminalUpdates::clearLive(std::string& out) {
  if (!liveShown_) return;
  out += kEraseLine;
  liveShown_ = false;
}

void TerminalUpdates::drawLive(std::string& out) {
  if (!style_.liveLine || style_.verbosity == Verbosity::Quiet || !running_) return;
  const std::int64_t now = clock_();
  int columns = columns_();
  if (columns <= 0) columns = kUnknownColumns;
  const bool changed = liveDirty_ || columns != drawnColumns_ || now - lastDraw_ >= kRefreshMillis;
  const bool allowed = !drawnOnce_ || now - lastDraw_ >= kRedrawMillis;
  if (changed && allowed) {
    figures_.elapsedMillis = now - runStart_;
    // One column short of the width: a line that fills the last column wraps on some terminals.
    liveText_ = liveLine(figures_, columns - 1);
    drawnColumns_ = columns;
    lastDraw_ = now;
    drawnOnce_ = true;
    liveDirty_ = false;
    clearLive(out);
  } else if (liveShown_) {
    return;
  } else {
    // Lines scrolled over it: it is put back as it was until a redraw is due.
    liveText_ = std::string(fitColumns(liveText_, columns - 1));
  }
  out += liveText_;
  liveShown_ = true;
}

void TerminalUpdates::write(const std::string& out) {
  if (out.empty()) return;
  std::fwrite(out.data(), 1, out.size(), out_);
  std::fflush(out_);
}

void TerminalUpdates::printLine(const std::string& utf8) {
  drain();
  std::string out;
  clearLive(out);
  out += utf8;
  out += '\n';
  drawLive(out);
  write(out);
}

void TerminalUpdates::aboveLiveLine(const std::function<void()>& writeRows) {
  if (!style_.rowsOnTerminal || !liveShown_) {
    writeRows();
    return;
  }
  std::string out;
  clearLive(out);
  write(out);
  writeRows();
  out.clear();
  drawLive(out);
  write(out);
}

void TerminalUpdates::finish() {
  drain();
  running_ = false;
  std::string out;
  clearLive(out);
  write(out);
}

}  // namespace zorvek::cli
