// Operations on text held as code page 936 bytes.
//
// Every search here walks the text character by character: a byte of 0x80 or
// more is taken together with the byte after it as one double-byte character,
// so no match ever starts on the second byte of such a character.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zorvek::text {

inline bool isLeadByte(unsigned char c) { return c >= 0x80; }

// Text taken from fetched bytes, a file or a database ends at its first zero byte.
std::string_view untilZero(std::string_view bytes);

// 1-based byte position of the first occurrence of `needle`, or -1.
// An empty needle is found at position 1 of any non-empty text and not in an empty one.
long long find(std::string_view text, std::string_view needle);

// 0-based offset of the first occurrence at or after `from` (which must be a
// character boundary), or std::string_view::npos. An empty needle matches at `from`.
std::size_t findFrom(std::string_view text, std::string_view needle, std::size_t from);

bool contains(std::string_view text, std::string_view needle);

// Pieces before, between and after the separators; empty pieces count except an
// empty piece after the last separator. An empty text gives no piece.
std::vector<std::string> split(std::string_view text, std::string_view separator);

// Replaces every non-overlapping occurrence, left to right; inserted text is not searched again.
std::string replaceAll(std::string_view text, std::string_view from, std::string_view to);

// Lower-cases ASCII capitals only; double-byte characters are left untouched.
std::string lowerAscii(std::string_view text);

// Removes the ASCII blank and the full-width blank (A1 A1); tabs stay.
std::string removeBlanks(std::string_view text);

// A box read as a number: full-width forms count as ASCII, then the longest
// leading decimal number (blanks, sign, digits, point, exponent); 0 when none.
double readNumber(std::string_view box);

// A box read as a whole number: leading sign and digits only; 0 when none.
// Saturates at the limits of the type.
long long readWholeNumber(std::string_view box);

// Truncation toward zero of a box read as a number, clamped to the int range.
int truncateToInt(double value);

// Plain decimal text without grouping.
std::string decimal(long long value);

}  // namespace zorvek::text
