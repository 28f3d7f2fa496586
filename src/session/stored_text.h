// What the session stores share: texts stored as UTF-8 (the core's are code
// page 936), the clock they stamp runs with, and the names of run endings.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "session/session_store.h"

namespace zorvek::stored {

// Milliseconds since the Unix epoch.
std::int64_t nowMillis();

// Code page 936 to UTF-8 and back; the short texts that come again and again
// (types, provinces, cities) are memoised per thread.
std::string toUtf8(std::string_view ansi);
std::string fromUtf8(std::string_view utf8);

// The ending a stored run names; nullptr (never told) is Interrupted.
SessionEnd endingOf(const char* text);

// True for a non-empty text of at most 18 digits: a session id.
bool isSessionId(std::string_view text);

}  // namespace zorvek::stored
