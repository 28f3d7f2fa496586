// What the session stores share: texts stored as UTF-8 (the core's are code
// page 936), the clock they stamp runs with, and the names of run endings.
#pragma once

#include <chrono>
#include <optional>
#include <cstdint>
#include <string>
#include <string_view>

#include "session/session_store.h"

namespace zorvek::stored {

// Milliseconds since the Unix epoch.
std::int64_t nowMillis();

// True when every byte is ASCII, which reads the same in both encodings.
bool isAscii(std::string_view text);

// Code page 936 to UTF-8 and back; the short texts that come again and again
// (types, provinces, cities) are memoised per thread.
std::string toUtf8(std::string_view ansi);
std::string fromUtf8(std::string_view utf8);
// The UTF-8 form of a text that comes back from it byte for byte; nothing for
// a text holding bytes that are not code page 936 (kept as they are instead).
std::optional<std::string> toUtf8Exactly(std::string_view ansi);

// For a store that keeps only UTF-8 texts: the bytes of a text that its UTF-8
// form does not give back, in hex ("" when it does), kept beside that form;
// and the text again from the two.
std::string inexactHex(std::string_view ansi);
std::string fromUtf8OrHex(std::string_view utf8, std::string_view hex);

// The ending a stored run names; none (empty: never told) is Interrupted.
SessionEnd endingOf(std::string_view text);

// One row of the session listing both stores query (id, name, created_at,
// mode, inputs, page_range, ended_at, ending, rows), read through `columns`:
// text(i), where a NULL is empty, and int64(i).
template <typename Columns>
SessionInfo sessionInfoOf(const Columns& columns) {
  SessionInfo info;
  info.id = columns.int64(0);
  info.name = columns.text(1);
  info.startedAt = columns.int64(2);
  info.mode = columns.text(3) == "navigation" ? SessionMode::Navigation : SessionMode::Keywords;
  info.inputs = fromUtf8(columns.text(4));
  info.pageRange = fromUtf8(columns.text(5));
  info.endedAt = columns.int64(6);
  info.end = endingOf(columns.text(7));
  info.rows = columns.int64(8);
  return info;
}

}  // namespace zorvek::stored
