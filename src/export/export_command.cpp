#include "export/export_command.h"

#include <vector>

#include "crawl/front_end.h"
#include "export/export_file.h"
#include "textweb/ansi_text.h"
#include "textweb/conversions.h"
#include "textweb/texts.h"

namespace zorvek {

namespace {

int regionColumn(RegionKind kind) { return kind == RegionKind::Province ? Province : City; }

// The region guards: a placeholder left in the box, and a region that no row begins with.
bool regionAccepted(ResultList& rows, ExportFrontEnd& frontEnd, RegionKind kind) {
  if (kind == RegionKind::Any) return true;
  const std::string region = frontEnd.regionText();
  if (text::contains(region, texts::placeholderMark())) {
    frontEnd.showMessage(kind == RegionKind::Province ? texts::provinceNotEntered() : texts::cityNotEntered(),
                         texts::messageTitle(), kStyleInformation);
    frontEnd.focusRegionBoxSelectAll();
    return false;
  }
  if (rows.findFirst(regionColumn(kind), region, /*prefix=*/true) < 0) {
    frontEnd.showMessage(texts::noRowsInRegion(region), texts::messageTitle(), kStyleInformation);
    return false;
  }
  return true;
}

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
  if (!regionAccepted(rows, frontEnd, frontEnd.regionKind())) return ExportOutcome::Refused;
  if (frontEnd.lineTemplate().empty()) {
    frontEnd.showMessage(texts::exportNoLineTemplate(), texts::messageTitle(), kStyleInformation);
    frontEnd.focusTemplateBox();
    return ExportOutcome::Refused;
  }

  const std::optional<std::string> path = frontEnd.askSavePath();
  if (!path) return ExportOutcome::Cancelled;
  // A device or a pipe is refused before any work, and never opened.
  if (const FileWriteResult target = checkExportTarget(*path); !target.ok()) {
    return reportWriteFailure(frontEnd, *path, target);
  }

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

}  // namespace zorvek
