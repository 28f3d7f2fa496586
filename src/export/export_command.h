// The export command: its guards, the save dialog, the per-row build and the file.
// Shared by the window and the command line through a small front-end interface.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "export/export_formatter.h"
#include "harvest/result_list.h"

namespace zorvek {

class ExportFrontEnd {
 public:
  virtual ~ExportFrontEnd() = default;
  virtual bool runActive() = 0;
  virtual RegionKind regionKind() = 0;
  virtual std::string regionText() = 0;    // code page 936
  virtual std::string lineTemplate() = 0;  // code page 936
  virtual void showMessage(const std::string& text, const std::string& title, int style) = 0;
  virtual void focusRegionBoxSelectAll() = 0;
  virtual void focusTemplateBox() = 0;
  // The chosen file path in the platform's encoding, or nullopt when cancelled.
  virtual std::optional<std::string> askSavePath() = 0;
  virtual void processEvents() = 0;
  virtual void statusText(const std::string& ansi) = 0;
  // The file could not be written: `text` (code page 936) names it and the reason.
  virtual void showWriteFailure(const std::string& text, const std::string& title) = 0;
};

enum class ExportOutcome { Refused, Cancelled, WriteFailed, Written };

// Runs the command; returns what became of it (the command line turns it into its exit status).
ExportOutcome exportRows(ResultList& rows, ExportFrontEnd& frontEnd);

// Rows that are read rather than held (a session in its store): `visit` is
// called with each in order until it gives false; false then.
using RowVisitor = std::function<bool(const ResultRow&)>;
using RowSource = std::function<bool(const RowVisitor& visit)>;

struct StreamedExport {
  ExportOutcome outcome = ExportOutcome::Refused;
  bool rowsVisited = false;  // the writing pass ran: `eachRow` saw the rows
};

// The same command over rows read as they come, written into the file as they
// come, so that memory stays flat however many there are. The rows are read
// once to find one of the region (when a region is chosen) and once to write;
// `eachRow` sees every row of the writing pass, also after a write error, and
// ends the pass by giving false.
StreamedExport exportRowSource(const RowSource& rows, ExportFrontEnd& frontEnd, const RowVisitor& eachRow);

}  // namespace zorvek
