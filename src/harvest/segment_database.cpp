#include "harvest/segment_database.h"

namespace zorvek {

namespace {

// Offset of the last path separator in `path`, or npos. The walk goes
// character by character in code page 936, so the trail byte of a double-byte
// character (which can be 0x5C, a backslash) is never taken for a separator.
// Both "\" (Windows) and "/" (Linux, also accepted by Windows) separate.
// A lead byte pairs only with a valid trail byte (0x40-0xFE except 0x7F): "/"
// can never be one, so a path in another encoding still splits at its slashes.
std::size_t lastSeparator(std::string_view path) {
  std::size_t last = std::string_view::npos;
  std::size_t i = 0;
  while (i < path.size()) {
    const auto c = static_cast<unsigned char>(path[i]);
    if (c >= 0x80 && i + 1 < path.size()) {
      const auto trail = static_cast<unsigned char>(path[i + 1]);
      if (trail >= 0x40 && trail <= 0xFE && trail != 0x7F) {
        i += 2;
        continue;
      }
    }
    if (c == '\\' || c == '/') last = i;
    ++i;
  }
  return last;
}

}  // namespace

bool isSegment(std::string_view segment) {
  if (segment.size() != 7) return false;
  for (char c : segment) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::string buildConnectionString(std::string_view file, std::string_view password,
                                  std::string_view driver) {
  const std::size_t separator = lastSeparator(file);
  const std::string_view directory =
      separator == std::string_view::npos ? std::string_view() : file.substr(0, separator);
  std::string text = "ODBC;DBQ=";
  text += file;
  text += ";DefaultDir=";
  text += directory;
  text += ";Driver={";
  text += driver;
  text += "};FIL=MS Access";
  if (!password.empty()) {
    text += ";PWD=";
    text += password;
  }
  text += ";";
  return text;
}

std::unique_ptr<SegmentDatabase> makeSegmentDatabase(const DatabaseSettings& settings) {
  if (settings.odbcDriver.empty()) return makeSqliteSegmentDatabase(settings);
  return makeOdbcSegmentDatabase(settings);
}

}  // namespace zorvek
