#include "export/export_formatter.h"

#include "text/ansi_text.h"

namespace zorvek {

std::string ExportFormatter::formatLine(std::string_view lineTemplate, const ResultRow& row) {
  // Each pass works on the whole result of the one before, so a column text
  // that itself holds a later token (a city named "{c}") is replaced again.
  std::string line = text::replaceAll(lineTemplate, "{x}", row[Sequence]);
  line = text::replaceAll(line, "{h}", row[Number]);
  line = text::replaceAll(line, "{l}", row[Type]);
  line = text::replaceAll(line, "{s}", row[Province]);
  line = text::replaceAll(line, "{c}", row[City]);
  return line;
}

bool ExportFormatter::regionMatches(const ResultRow& row, RegionKind kind,
                                    std::string_view regionText) {
  switch (kind) {
    case RegionKind::Any:
      return true;
    case RegionKind::Province:
      return text::find(row[Province], regionText) != -1;
    case RegionKind::City:
      return text::find(row[City], regionText) != -1;
  }
  return true;
}

}  // namespace zorvek
