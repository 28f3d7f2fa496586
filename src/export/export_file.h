// The export file on disk. Only a regular file, or a new one, is written:
// a device, a pipe or a kernel file (/proc, /sys) could block the caller for
// good or do harm, so such a target is refused, and opening never waits.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace zorvek {

struct FileWriteResult {
  enum Problem { None, NotARegularFile, SystemError };
  Problem problem = None;
  int systemError = 0;  // errno (or the platform's error number) for SystemError
  bool ok() const { return problem == None; }
};

// Looks at `path` without opening it: a missing file passes (it will be made),
// anything but a regular file on an ordinary file system is refused.
FileWriteResult checkExportTarget(const std::string& path);

// Creates or replaces the whole file with `bytes`, after the same check on the opened file.
FileWriteResult writeExportFile(const std::string& path, const std::string& bytes);

// An export file written piece by piece, so that a large one never sits in
// memory whole: created or emptied by open (after the same check), then added to.
class ExportFileWriter {
 public:
  ExportFileWriter() = default;
  ~ExportFileWriter() { close(); }
  ExportFileWriter(const ExportFileWriter&) = delete;
  ExportFileWriter& operator=(const ExportFileWriter&) = delete;

  FileWriteResult open(const std::string& path);
  FileWriteResult append(std::string_view bytes);
  FileWriteResult close();

 private:
#if defined(__unix__) || defined(__APPLE__)
  int fd_ = -1;
#else
  std::FILE* file_ = nullptr;
#endif
};

// Why a write failed, for the user: code page 936 text.
std::string describeProblem(const FileWriteResult& result);

}  // namespace zorvek
