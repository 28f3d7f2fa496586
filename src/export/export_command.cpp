#include "export/export_command.h"

#include <cstdio>

#include "crawl/front_end.h"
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

// The whole output in one write; failures are the caller's to ignore.
bool writeWholeFile(const std::string& path, const std::string& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  const bool closed = std::fclose(file) == 0;
  return written && closed;
}

// The status text is code page 936 while the platform names files in UTF-8 here.
std::string pathForStatus(const std::string& path) {
  return isValidUtf8(path) ? utf8ToAnsi(path) : path;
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

  // Events run between rows, so the controls and the list are read anew for
  // every row: rows removed meanwhile are skipped, rows appended are written.
  std::string output;
  for (int r = 0; r < rows.count(); ++r) {
    const RegionKind kind = frontEnd.regionKind();
    const ResultRow row = rows.rowAt(r);
    if (kind != RegionKind::Any &&
        !ExportFormatter::regionMatches(row, kind, frontEnd.regionText())) {
      continue;
    }
    output += ExportFormatter::formatLine(frontEnd.lineTemplate(), row);
    output += "\r\n";
    frontEnd.processEvents();
  }

  if (!writeWholeFile(*path, output)) return ExportOutcome::WriteFailed;
  frontEnd.statusText(kWrittenBefore + pathForStatus(*path) + kWrittenAfter);
  return ExportOutcome::Written;
}

}  // namespace zorvek
