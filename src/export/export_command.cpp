#include "export/export_command.h"

#include <vector>

#include "crawl/front_end.h"
#include "export/export_file.h"
#include "textweb/ansi_text.h"
#include "textweb/conversions.h"

namespace zorvek {

namespace {

// Texts of the export command, code page 936.
constexpr const char* kRunActiveText = "\xD5\xFD\xD4\xDA\xCB\xD1\xCB\xF7\xD6\xD0...";  // 正在搜索中...
constexpr const char* kRunActiveTitle = "\xC7\xEB\xC9\xD4\xB5\xC8...";                // 请稍等...
constexpr const char* kNoRowsText =
    "\xC4\xE3\xC9\xD0\xCE\xB4\xCB\xD1\xCB\xF7\xB5\xBD\xC8\xCE\xBA\xCE\xCA\xD6\xBB\xFA\xBA\xC5"
    "\xC2\xEB.";                                                       // 你尚未搜索到任何手机号码.
constexpr const char* kNoRowsTitle = "\xC3\xBB\xD3\xD0\xBA\xC5\xC2\xEB...";  // 没有号码...
constexpr const char* kPlaceholderMark = "\xD4\xDA\xB4\xCB";               // 在此
constexpr const char* kNotEnteredText = "\xC4\xE3\xC9\xD0\xCE\xB4\xCA\xE4\xC8\xEB";  // 你尚未输入
constexpr const char* kProvinceName = "\xCA\xA1\xB7\xDD";                          // 省份
constexpr const char* kCityName = "\xB3\xC7\xCA\xD0";                              // 城市
constexpr const char* kNoRegionBefore = "\xB6\xD4\xB2\xBB\xC6\xF0!\xC3\xBB\xD3\xD0[";  // 对不起!没有[
constexpr const char* kNoRegionAfter =
    "]\xB5\xD8\xC7\xF8\xB5\xC4\xCA\xD6\xBB\xFA\xBA\xC5\xC2\xEB\xBF\xC9\xB5\xBC\xB3\xF6!";  // ]地区的手机号码可导出!
constexpr const char* kNoTemplateText =
    "\xC4\xE3\xC9\xD0\xCE\xB4\xC9\xE8\xD6\xC3\xB5\xBC\xB3\xF6\xB8\xF1\xCA\xBD,"
    "\xC7\xEB\xCF\xC8\xC9\xE8\xD6\xC3\xB5\xBC\xB3\xF6\xB8\xF1\xCA\xBD\xBA\xF3,"
    "\xD4\xD9\xB5\xBC\xB3\xF6!";  // 你尚未设置导出格式,请先设置导出格式后,再导出!
constexpr const char* kWrittenBefore = "\xB5\xBC\xB3\xF6[";     // 导出[
constexpr const char* kWrittenAfter = "]\xB3\xC9\xB9\xA6!";     // ]成功!
constexpr const char* kWriteFailedTitle = "\xB5\xBC\xB3\xF6\xCA\xA7\xB0\xDC";  // 导出失败
constexpr const char* kWriteFailedBefore =
    "\xCE\xDE\xB7\xA8\xB5\xBC\xB3\xF6\xB5\xBD\xCE\xC4\xBC\xFE[";  // 无法导出到文件[
constexpr const char* kWriteFailedAfter = "]:";

int regionColumn(RegionKind kind) { return kind == RegionKind::Province ? Province : City; }

// The region guards: a placeholder left in the box, and a region that no row begins with.
bool regionAccepted(ResultList& rows, ExportFrontEnd& frontEnd, RegionKind kind) {
  if (kind == RegionKind::Any) return true;
  const std::string region = frontEnd.regionText();
  if (text::contains(region, kPlaceholderMark)) {
    frontEnd.showMessage(std::string(kNotEnteredText) +
                             (kind == RegionKind::Province ? kProvinceName : kCityName),
                         kDefaultMessageTitle, kStyleInformation);
    frontEnd.focusRegionBoxSelectAll();
    return false;
  }
  if (rows.findFirst(regionColumn(kind), region, /*prefix=*/true) < 0) {
    frontEnd.showMessage(kNoRegionBefore + region + kNoRegionAfter, kDefaultMessageTitle,
                         kStyleInformation);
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
  frontEnd.showWriteFailure(kWriteFailedBefore + pathForStatus(path) + kWriteFailedAfter + describeProblem(result),
                            kWriteFailedTitle);
  return ExportOutcome::WriteFailed;
}

}  // namespace

ExportOutcome exportRows(ResultList& rows, ExportFrontEnd& frontEnd) {
  if (frontEnd.runActive()) {
    frontEnd.showMessage(kRunActiveText, kRunActiveTitle, kStyleError);
    return ExportOutcome::Refused;
  }
  if (rows.count() == 0) {
    frontEnd.showMessage(kNoRowsText, kNoRowsTitle, kStyleInformation);
    return ExportOutcome::Refused;
  }
  if (!regionAccepted(rows, frontEnd, frontEnd.regionKind())) return ExportOutcome::Refused;
  if (frontEnd.lineTemplate().empty()) {
    frontEnd.showMessage(kNoTemplateText, kDefaultMessageTitle, kStyleInformation);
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
  frontEnd.statusText(kWrittenBefore + pathForStatus(*path) + kWrittenAfter);
  return ExportOutcome::Written;
}

}  // namespace zorvek
