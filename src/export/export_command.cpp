#include "export/export_command.h"

#include <vector>

#include "crawl/front_end.h"
#include "export/export_file.h"
#include "text/ansi_text.h"
#include "text/conversions.h"
#include "text/texts.h"

namespace zorvek {

namespace {

int regionColumn(RegionKind kind) { return kind == RegionKind::Province ? Province : City; }

// The region guards: a placeholder left in the box, and a region that no row
// begins with (`anyRowIn` looks for one).
bool regionAccepted(ExportFrontEnd& frontEnd, RegionKind kind,
                    const std::function<bool(const std::string& region)>& anyRowIn) {
  if (kind == RegionKind::Any) return true;
  const std::string region = frontEnd.regionText();
  if (text::contains(region, texts::placeholderMark())) {
    frontEnd.showMessage(kind == RegionKind::Province ? texts::provinceNotEntered() : texts::cityNotEntered(),
                         texts::messageTitle(), kStyleInformation);
    frontEnd.focusRegionBoxSelectAll();
    return false;
  }
  if (!anyRowIn(region)) {
    frontEnd.showMessage(texts::noRowsInRegion(region), texts::messageTitle(), kStyleInformation);
    return false;
  }
  return true;
}

bool templateGiven(ExportFrontEnd& frontEnd) {
  if (!frontEnd.lineTemplate().empty()) return true;
  frontEnd.showMessage(texts::exportNoLineTemplate(), texts::messageTitle(), kStyleInformation);
  frontEnd.focusTemplateBox();
  return false;
}

// The save dialog and the target's check; the path, or nothing (`outcome` set).
std::optional<std::string> chosenPath(ExportFrontEnd& frontEnd, ExportOutcome& outcome);

// The status text is code page 936 while the platform names files in UTF-8 here.
std::string pathForStatus(const std::string& path) {
  return isValidUtf8(path) ? utf8ToAnsi(path) : path;
}

// The rows as they are now. Events run while the lines are built, and a
// deletion then must neither shift an unwritten row under the loop's position
// nor end the loop early.
std::vector<ResultRow> snapshotOf(const ResultList& rows) {
  std::vector<ResultRow> snapshot;
  snapshot.reserve(rows.count());
  // Nothing runs between these reads that could remove a row; rows appended
  // meanwhile by a late worker only join at the end.
  for (int r = 0; r < rows.count(); ++r) snapshot.push_back(rows.rowAt(r));
  return snapshot;
}

ExportOutcome reportWriteFailure(ExportFrontEnd& frontEnd, const std::string& path, const FileWriteResult& result) {
  frontEnd.showWriteFailure(texts::exportFailed(pathForStatus(path), describeProblem(result)),
                            texts::exportFailedTitle());
  return ExportOutcome::WriteFailed;
}

std::optional<std::string> chosenPath(ExportFrontEnd& frontEnd, ExportOutcome& outcome) {
  const std::optional<std::string> path = frontEnd.askSavePath();
  if (!path) {
    outcome = ExportOutcome::Cancelled;
    return std::nullopt;
  }
  // A device or a pipe is refused before any work, and never opened.
  if (const FileWriteResult target = checkExportTarget(*path); !target.ok()) {
    outcome = reportWriteFailure(frontEnd, *path, target);
    return std::nullopt;
  }
  return path;
}

}  // namespace

ExportOutcome exportRows(ResultList& rows, ExportFrontEnd& frontEnd) {
  if (frontEnd.runActive()) {
    frontEnd.showMessage(texts::exportRunActive(), texts::exportRunActiveTitle(), kStyleError);
    return ExportOutcome::Refused;
  }
  if (rows.count() == 0) {
    frontEnd.showMessage(texts::exportNoRows(), texts::exportNoRowsTitle(), kStyleInformation);
    return ExportOutcome::Refused;
  }
  const RegionKind kind = frontEnd.regionKind();
  auto anyRowIn = [&](const std::string& region) { return rows.findFirst(regionColumn(kind), region, true) >= 0; };
  if (!regionAccepted(frontEnd, kind, anyRowIn) || !templateGiven(frontEnd)) return ExportOutcome::Refused;
  ExportOutcome outcome;
  const std::optional<std::string> path = chosenPath(frontEnd, outcome);
  if (!path) return outcome;

  // Events run between rows, so the template and the region are read anew for
  // every row; the rows are those of the moment the loop starts.
  std::string output;
  for (const ResultRow& row : snapshotOf(rows)) {
    const RegionKind kind = frontEnd.regionKind();
    if (kind != RegionKind::Any &&
        !ExportFormatter::regionMatches(row, kind, frontEnd.regionText())) {
      continue;
    }
    output += ExportFormatter::formatLine(frontEnd.lineTemplate(), row);
    output += "\r\n";
    frontEnd.processEvents();
  }

  if (const FileWriteResult written = writeExportFile(*path, output); !written.ok()) {
    return reportWriteFailure(frontEnd, *path, written);
  }
  frontEnd.statusText(texts::exported(pathForStatus(*path)));
  return ExportOutcome::Written;
}

StreamedExport exportRowSource(const RowSource& rows, ExportFrontEnd& frontEnd, const RowVisitor& eachRow) {
  StreamedExport result;
  bool anyRow = false;
  rows([&](const ResultRow&) { return !(anyRow = true); });
  if (!anyRow) {
    frontEnd.showMessage(texts::exportNoRows(), texts::exportNoRowsTitle(), kStyleInformation);
    return result;
  }
  const RegionKind kind = frontEnd.regionKind();
  const std::string lineTemplate = frontEnd.lineTemplate();
  auto anyRowIn = [&](const std::string& region) {
    return !rows([&](const ResultRow& row) { return !ExportFormatter::regionMatches(row, kind, region); });
  };
  if (!regionAccepted(frontEnd, kind, anyRowIn) || !templateGiven(frontEnd)) return result;
  const std::optional<std::string> path = chosenPath(frontEnd, result.outcome);
  if (!path) return result;

  ExportFileWriter file;
  FileWriteResult written = file.open(*path);
  if (!written.ok()) {
    result.outcome = reportWriteFailure(frontEnd, *path, written);
    return result;
  }
  // The lines go to the file a piece at a time; after a write error the rows
  // still pass (the command line prints them) but nothing more is written.
  constexpr std::size_t kPiece = 256 * 1024;
  const std::string region = kind == RegionKind::Any ? std::string() : frontEnd.regionText();
  std::string piece;
  result.rowsVisited = true;
  rows([&](const ResultRow& row) {
    if (written.ok() && (kind == RegionKind::Any || ExportFormatter::regionMatches(row, kind, region))) {
      piece += ExportFormatter::formatLine(lineTemplate, row);
      piece += "\r\n";
      if (piece.size() >= kPiece) {
        written = file.append(piece);
        piece.clear();
      }
    }
    return eachRow(row);
  });
  if (written.ok()) written = file.append(piece);
  const FileWriteResult closed = file.close();
  if (written.ok()) written = closed;
  if (!written.ok()) {
    result.outcome = reportWriteFailure(frontEnd, *path, written);
    return result;
  }
  frontEnd.statusText(texts::exported(pathForStatus(*path)));
  result.outcome = ExportOutcome::Written;
  return result;
}

}  // namespace zorvek
