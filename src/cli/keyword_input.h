// Text from the command line and the keyword file into the core's code page 936.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvek::cli {

// An argument is UTF-8 when it is well-formed UTF-8, otherwise taken as code page 936.
std::string argumentToAnsi(std::string_view argument);
// The same, but nothing when the argument holds a character that code page 936
// cannot hold (which argumentToAnsi would turn into "?").
std::optional<std::string> argumentToAnsiExactly(std::string_view argument);

// The keyword box text of a keyword file: UTF-8 (BOM skipped) or code page 936,
// its lines joined with CR LF. False, with the reason, when the file cannot be
// read (missing, a directory, no permission, a read error).
bool readKeywordFile(const std::string& path, std::string& keywordText, std::string& error);

// The keyword box text of repeated --keyword arguments, one line each.
std::string keywordTextOf(const std::vector<std::string>& keywords);

// Lines of a file's text (LF or CR LF ends, no empty piece after a final end) joined with CR LF.
std::string joinLinesCrLf(std::string_view text);

}  // namespace zorvek::cli
