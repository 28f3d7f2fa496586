/*
 * Converts texts between code page 936 and UTF-8 and supplies the default session lookups and
 * clean-up that a store builds on its own queries. ASCII texts are copied as they are; the rest go
 * through a converter behind a per-thread memo, so no lock is needed. A text that does not survive
 * the round trip travels as hex beside its UTF-8 form, and the hex wins when it is read back.
 */
#include "session/stored_text.h"

#include <algorithm>
#include <unordered_map>

#include "text/conversions.h"

namespace zorvek::stored {
namespace {

// Found without making a key string.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

// Types, provinces and cities are short and come back again and again: a
// small memo per thread spares the converter most of its calls.
template <typename Value, Value (*convert)(std::string_view)>
Value convertMemo(std::string_view text) {
  if (text.size() > 32) return convert(text);
  // Each pair of result type and converter has its own memo, so toUtf8 and toUtf8Exactly do not
  // share entries. The length limit above and the clearing below bound its memory; results are
  // returned by value, so clearing leaves earlier ones intact.
  thread_local std::unordered_map<std::string, Value, TextHash, std::equal_to<>> memo;
  auto found = memo.find(text);
  if (found != memo.end()) return found->second;
  if (memo.size() >= 4096) memo.clear();
  return memo.emplace(std::string(text), convert(text)).first->second;
}

std::optional<std::string> exactUtf8(std::string_view ansi) {
  std::string utf8 = ansiToUtf8(ansi);
  // Only the way back shows whether the conversion lost anything. The memo keeps a refusal too, so
  // a short bad text is not converted again each time.
  if (utf8ToAnsi(utf8) != ansi) return std::nullopt;
  return utf8;
}

}  // namespace

// Numbers and most URLs are ASCII, which needs no converter.
bool isAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::int64_t nowMillis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string toUtf8(std::string_view ansi) {
  if (isAscii(ansi)) return std::string(ansi);
  return convertMemo<std::string, ansiToUtf8>(ansi);
}

// One memo lookup: the run's texts are converted once for the file and checked once.
std::optional<std::string> toUtf8Exactly(std::string_view ansi) {
  if (isAscii(ansi)) return std::string(ansi);
  return convertMemo<std::optional<std::string>, exactUtf8>(ansi);
}

std::string fromUtf8(std::string_view utf8) {
  if (isAscii(utf8)) return std::string(utf8);
  return convertMemo<std::string, utf8ToAnsi>(utf8);
}

std::string inexactHex(std::string_view ansi) {
  if (isAscii(ansi) || toUtf8Exactly(ansi)) return {};
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(ansi.size() * 2);
  for (const char c : ansi) {
    // Without the unsigned cast a byte from 0x80 up could be negative and index outside the
    // digits. Byte 0xB0 gives 11 and 0, so "b0".
    hex += kDigits[static_cast<unsigned char>(c) >> 4];
    hex += kDigits[static_cast<unsigned char>(c) & 0x0F];
  }
  return hex;
}

std::string fromUtf8OrHex(std::string_view utf8, std::string_view hex) {
  if (hex.empty()) return fromUtf8(utf8);
  // Setting bit 0x20 folds capitals to small letters: 'B' and 'b' both give 11. Input must be hex
  // digits, as nothing else is checked.
  auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  std::string bytes;
  bytes.reserve(hex.size() / 2);
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(nibble(hex[i]) << 4 | nibble(hex[i + 1]));
  return bytes;
}

SessionEnd endingOf(std::string_view text) {
  if (text == "completed") return SessionEnd::Completed;
  if (text == "stopped") return SessionEnd::Stopped;
  return SessionEnd::Interrupted;
}

}  // namespace zorvek::stored

namespace zorvek {

std::unordered_set<std::string> numbersOfRows(const std::vector<ResultRow>& rows) {
  std::unordered_set<std::string> numbers;
  for (const ResultRow& row : rows) numbers.insert(row[Number]);
  return numbers;
}

std::optional<SessionInfo> SessionStore::latestSession() {
  std::vector<SessionInfo> latest = querySessions(SessionFilter::All, {}, 1);
  if (latest.empty()) return std::nullopt;
  return latest.front();
}

std::optional<SessionInfo> SessionStore::findSession(const std::string& name) {
  std::vector<SessionInfo> found = querySessions(SessionFilter::ByName, name, 1);
  if (found.empty()) return std::nullopt;
  return found.front();
}

std::optional<SessionInfo> SessionStore::sessionWithId(SessionId id) {
  std::vector<SessionInfo> found = querySessions(SessionFilter::ById, std::to_string(id), 1);
  if (found.empty()) return std::nullopt;
  return found.front();
}

bool SessionStore::forEachRowWhile(SessionId session, const std::function<bool(const ResultRow&)>& visit) {
  bool visiting = true;
  forEachRow(session, [&](const ResultRow& row) {
    // forEachRow cannot be stopped, so after a refusal the remaining rows are still read but no
    // longer passed on. A session without rows gives true.
    if (visiting) visiting = visit(row);
  });
  return visiting;
}

int SessionStore::forgetSessionsEndedBefore(std::int64_t cutoffMillis) {
  int forgotten = 0;
  for (const SessionInfo& session : listSessions()) {
    // An endedAt of 0 marks a session not ended, which stays. With a cutoff of 1000, one ended at
    // 999 goes and one ended at 1000 stays; only those forgetSession reports as forgotten are
    // counted.
    if (session.endedAt != 0 && session.endedAt < cutoffMillis && forgetSession(session.id)) ++forgotten;
  }
  return forgotten;
}

// A store of one process keeps every number it is offered.
PageClaim SessionStore::claimNumbers(SessionId, const std::vector<ResultRow>& rows) {
  return {numbersOfRows(rows), 0};
}

}  // namespace zorvek
