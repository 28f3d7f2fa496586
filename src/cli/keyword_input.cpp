/*
 * Brings arguments and keyword files into code page 936 and CR LF lines, the form the controls
 * hold. Text that is not valid UTF-8 is taken as code page 936 already and passes unchanged.
 */
#include "cli/keyword_input.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "text/ansi_text.h"
#include "text/conversions.h"

namespace zorvek::cli {

namespace {
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
}  // namespace

std::string argumentToAnsi(std::string_view argument) {
  return isValidUtf8(argument) ? utf8ToAnsi(argument) : std::string(argument);
}

std::optional<std::string> argumentToAnsiExactly(std::string_view argument) {
  if (!isValidUtf8(argument)) return std::string(argument);
  std::string ansi = utf8ToAnsi(argument);
  // Every character that code page 936 holds comes back unchanged.
  if (ansiToUtf8(ansi) != text::untilZero(argument)) return std::nullopt;
  return ansi;
}

std::string joinLinesCrLf(std::string_view text) {
  std::string joined;
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = text.find('\n', begin);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view line = text.substr(begin, end - begin);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Testing begin, not joined, keeps a blank first line: "\nb" gives "\r\nb". A final line end
    // leaves begin at the size, so "a\nb\n" gives "a\r\nb".
    if (begin > 0) joined += "\r\n";
    joined += line;
    begin = end + 1;
  }
  return joined;
}

bool readKeywordFile(const std::string& path, std::string& keywordText, std::string& error) {
  std::error_code status;
  // Some platforms open a directory as a stream and fail only on reading, which would give a
  // vaguer reason.
  if (std::filesystem::is_directory(path, status)) {
    error = "is a directory";
    return false;
  }
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = errno != 0 ? std::strerror(errno) : "cannot be opened";
    return false;
  }
  std::string bytes;
  try {
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::exception&) {
    // The iterators read the buffer directly and set no stream state, so an exception is turned
    // into badbit for the test below.
    in.setstate(std::ios::badbit);
  }
  if (in.bad()) {
    error = "read error";
    return false;
  }
  std::string_view content = text::untilZero(bytes);
  if (content.starts_with(kUtf8Bom)) content.remove_prefix(kUtf8Bom.size());
  // Judged on the whole content: one malformed byte makes all of it code page 936.
  const std::string ansi = isValidUtf8(content) ? utf8ToAnsi(content) : std::string(content);
  keywordText = joinLinesCrLf(ansi);
  return true;
}

std::string keywordTextOf(const std::vector<std::string>& keywords) {
  std::string joined;
  for (std::size_t i = 0; i < keywords.size(); ++i) {
    if (i > 0) joined += "\r\n";
    joined += argumentToAnsi(keywords[i]);
  }
  return joined;
}

}  // namespace zorvek::cli
