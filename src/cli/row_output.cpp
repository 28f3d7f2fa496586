#include "cli/row_output.h"

#include "textweb/conversions.h"

namespace zorvek::cli {

std::string rowsAsUtf8Lines(const ResultList& rows) {
  std::string out;
  const int count = rows.count();
  for (int r = 0; r < count; ++r) {
    const ResultRow row = rows.rowAt(r);
    for (int column = 0; column < 6; ++column) {
      if (column > 0) out += '\t';
      out += ansiToUtf8(row[column]);
    }
    out += '\n';
  }
  return out;
}

}  // namespace zorvek::cli
