// Rows as zorvek-cli prints them: one line per row, UTF-8, in one of three formats.
#pragma once

#include <string>
#include <string_view>

#include "harvest/result_list.h"

namespace zorvek::cli {

// tsv: six tab-separated columns, as typed; csv: RFC 4180 fields (quoted when
// they hold a comma, a quote, CR or LF); jsonl: one JSON object per line.
enum class RowFormat { Tsv, Csv, Jsonl };

// The format named "tsv", "csv" or "jsonl".
RowFormat rowFormatNamed(std::string_view name);

// One row (code page 936 columns) as a UTF-8 line ending in LF.
std::string rowAsUtf8Line(const ResultRow& row, RowFormat format);

// The rows of the store in store order, one line each.
std::string rowsAsUtf8Lines(const ResultList& rows, RowFormat format = RowFormat::Tsv);

}  // namespace zorvek::cli
