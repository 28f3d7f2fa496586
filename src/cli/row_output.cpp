#include "cli/row_output.h"

#include <nlohmann/json.hpp>

#include "session/stored_text.h"
#include "text/conversions.h"

namespace zorvek::cli {

namespace {

void appendCsvField(std::string& line, std::string_view utf8) {
  if (utf8.find_first_of(",\"\r\n") == std::string_view::npos) {
    line += utf8;
    return;
  }
  line += '"';
  for (char c : utf8) {
    if (c == '"') line += '"';
    line += c;
  }
  line += '"';
}

std::string jsonLine(const ResultRow& row) {
  static constexpr const char* kKeys[] = {"sequence", "number", "type", "province", "city", "url"};
  nlohmann::ordered_json object;
  // The sequence is the row's number in the list: a JSON number.
  object[kKeys[0]] = std::stoll(row[Sequence].empty() ? "0" : row[Sequence]);
  for (int column = 1; column < 6; ++column) object[kKeys[column]] = ansiToUtf8(row[column]);
  // A page's bytes that are not UTF-8 after all are replaced, never a reason to fail.
  return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + '\n';
}

}  // namespace

RowFormat rowFormatNamed(std::string_view name) {
  if (name == "csv") return RowFormat::Csv;
  if (name == "jsonl") return RowFormat::Jsonl;
  return RowFormat::Tsv;
}

std::string rowAsUtf8Line(const ResultRow& row, RowFormat format) {
  if (format == RowFormat::Jsonl) return jsonLine(row);
  const char separator = format == RowFormat::Csv ? ',' : '\t';
  std::string line;
  line.reserve(128);
  for (int column = 0; column < 6; ++column) {
    if (column > 0) line += separator;
    // Numbers, sequences and most URLs are ASCII, the same in UTF-8; the
    // other texts (types, provinces, cities) come again and again, converted once.
    const std::string& text = row[column];
    const std::string converted = stored::isAscii(text) ? std::string() : stored::toUtf8(text);
    const std::string_view utf8 = converted.empty() ? std::string_view(text) : std::string_view(converted);
    if (format == RowFormat::Csv) {
      appendCsvField(line, utf8);
    } else {
      line += utf8;
    }
  }
  line += '\n';
  return line;
}

std::string rowsAsUtf8Lines(const ResultList& rows, RowFormat format) {
  std::string out;
  const int count = rows.count();
  for (int r = 0; r < count; ++r) out += rowAsUtf8Line(rows.rowAt(r), format);
  return out;
}

}  // namespace zorvek::cli
