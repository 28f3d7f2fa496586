// Conversions into and out of code page 936, and URL percent-decoding.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zorvek {

// UTF-8 bytes (up to the first zero byte) to code page 936. Invalid input never
// fails: invalid sequences become U+FFFD, and unmappable characters become "?".
std::string utf8ToAnsi(std::string_view bytes);

// UTF-16 code units (up to the first zero unit) to code page 936.
std::string utf16ToAnsi(std::u16string_view units);

// Percent-decodes an ANSI text whose bytes are UTF-8, then converts to code page 936.
std::string percentDecode(std::string_view text);

// Code page 936 text as UTF-8, every byte percent-encoded ("%E6%89%8B") but the
// unreserved ASCII letters, digits and "-._~" (a blank becomes "%20").
std::string percentEncodeUtf8(std::string_view ansi);

// Hexadecimal digits to a value; any other character counts 0 but keeps its place.
std::int32_t hexToInt(std::string_view text);

// Edges of the system (terminal, window, database, settings): code page 936 to UTF-8.
std::string ansiToUtf8(std::string_view ansi);

// True when the bytes are well-formed UTF-8 (used to detect the encoding of files).
bool isValidUtf8(std::string_view bytes);

}  // namespace zorvek
