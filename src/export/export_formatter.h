// Lines of the export file: a line template with five tokens, and the region filter.
#pragma once

#include <string>
#include <string_view>

#include "harvest/result_list.h"

namespace zorvek {

enum class RegionKind { Any = 0, Province = 1, City = 2 };  // "不限", "省份", "城市"

class ExportFormatter {
 public:
  // Replaces {x}, {h}, {l}, {s}, {c} in this order, each pass over the whole result.
  static std::string formatLine(std::string_view lineTemplate, const ResultRow& row);
  static bool regionMatches(const ResultRow& row, RegionKind kind, std::string_view regionText);
};

}  // namespace zorvek
