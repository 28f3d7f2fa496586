// Everything platform-specific about writing the export file is here, each
// platform in its own marked block.
#include "export/export_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "text/conversions.h"
#include "text/texts.h"

#if defined(__unix__) || defined(__APPLE__)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#if defined(__linux__)
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

namespace zorvek {

namespace {

FileWriteResult systemError(int error) { return {FileWriteResult::SystemError, error}; }
constexpr FileWriteResult kNotRegular{FileWriteResult::NotARegularFile, 0};

#if defined(__unix__) || defined(__APPLE__)

// ---- Linux: the kernel's own file systems hold "regular" files that are
// really controls (/proc/sysrq-trigger, /sys/...). ----
// `fd` is an open file, or -1 to look at `path`.
bool onKernelFileSystem(int fd, const char* path) {
#if defined(__linux__)
  struct statfs fs {};
  // With an open file only `fd` is queried and `path` is never read, which is why acceptable can
  // pass nullptr.
  if ((fd >= 0 ? fstatfs(fd, &fs) : statfs(path, &fs)) != 0) return false;
  // The type of f_type differs between architectures; the cast gives the switch one unsigned type
  // to compare the magic constants with.
  switch (static_cast<unsigned long>(fs.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case DEVPTS_SUPER_MAGIC:
    case EFIVARFS_MAGIC:
    case BPF_FS_MAGIC:
      return true;
    default:
      return false;
  }
#else
  (void)fd;
  (void)path;
  return false;
#endif
}

// Judges the opened file rather than its path, so a path that was swapped after checkExportTarget
// looked at it is still caught.
bool acceptable(int fd) {
  struct stat info {};
  return fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && !onKernelFileSystem(fd, nullptr);
}

// write may take only part of the bytes: if it takes 6 of 10, `done` becomes 6 and the next call
// offers the last 4. Empty input succeeds without any call.
bool writeAll(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

#endif

}  // namespace

#if defined(__unix__) || defined(__APPLE__)

FileWriteResult checkExportTarget(const std::string& path) {
  struct stat info {};
  // A missing folder gives ENOENT too, so it passes here and is reported by the later open. stat
  // follows links, so a link to a device is judged as the device.
  if (stat(path.c_str(), &info) != 0) return errno == ENOENT ? FileWriteResult{} : systemError(errno);
  // Kept apart from the other non-regular targets so that describeProblem can say it is a folder.
  if (S_ISDIR(info.st_mode)) return systemError(EISDIR);
  if (!S_ISREG(info.st_mode) || onKernelFileSystem(-1, path.c_str())) return kNotRegular;
  return {};
}

FileWriteResult ExportFileWriter::open(const std::string& path) {
  close();
  // Not truncated on opening: the opened file is checked first. O_NONBLOCK
  // makes a pipe without a reader fail at once instead of waiting for one.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  // ENXIO is what opening a pipe without a reader gives under O_NONBLOCK, so it gets the same
  // answer as a refused target.
  if (fd < 0) return errno == ENXIO ? kNotRegular : systemError(errno);
  if (!acceptable(fd)) {
    ::close(fd);
    return kNotRegular;
  }
  const int flags = fcntl(fd, F_GETFL);
  // The flag was needed for opening only; left on, a write that would have to wait could fail with
  // EAGAIN, which writeAll takes as an error.
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  // Emptied only after the checks, so a refused target keeps its content.
  if (ftruncate(fd, 0) != 0) {
    // Saved first, because close may change errno.
    const int error = errno;
    ::close(fd);
    return systemError(error);
  }
  fd_ = fd;
  return {};
}

// Needs a successful open before it. After an error, part of `bytes` may already be in the file.
FileWriteResult ExportFileWriter::append(std::string_view bytes) {
  return writeAll(fd_, bytes) ? FileWriteResult{} : systemError(errno);
}

FileWriteResult ExportFileWriter::close() {
  if (fd_ < 0) return {};
  const int fd = fd_;
  // Forgotten before closing, so a second close or the destructor cannot close a descriptor number
  // that has since been reused.
  fd_ = -1;
  return ::close(fd) == 0 ? FileWriteResult{} : systemError(errno);
}

#else

// ---- Other platforms: the standard library only. ----
FileWriteResult checkExportTarget(const std::string&) { return {}; }

FileWriteResult ExportFileWriter::open(const std::string& path) {
  close();
  file_ = std::fopen(path.c_str(), "wb");
  return file_ ? FileWriteResult{} : systemError(errno);
}

FileWriteResult ExportFileWriter::append(std::string_view bytes) {
  const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file_) == bytes.size();
  return written ? FileWriteResult{} : systemError(errno);
}

FileWriteResult ExportFileWriter::close() {
  if (!file_) return {};
  std::FILE* file = file_;
  file_ = nullptr;
  // fclose flushes what is still buffered, so a full disk may show up only here.
  return std::fclose(file) == 0 ? FileWriteResult{} : systemError(errno);
}

#endif

FileWriteResult writeExportFile(const std::string& path, const std::string& bytes) {
  ExportFileWriter file;
  FileWriteResult result = file.open(path);
  if (result.ok()) result = file.append(bytes);
  const FileWriteResult closed = file.close();
  // The first error wins; a failed close counts only when everything before it succeeded. After a
  // failed open, close has nothing to do and returns success.
  return result.ok() ? closed : result;
}

// Meant for failed results: a successful one would reach the default case with error 0.
std::string describeProblem(const FileWriteResult& result) {
  if (result.problem == FileWriteResult::NotARegularFile) return texts::notARegularFile();
  switch (result.systemError) {
    case EACCES:
    case EPERM:
      return texts::noWritePermission();
    case ENOENT:
    case ENOTDIR:
      return texts::noSuchFolder();
    case EISDIR:
      return texts::isAFolder();
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
      return texts::diskFull();
    case EROFS:
      return texts::diskReadOnly();
    case ENAMETOOLONG:
      return texts::fileNameTooLong();
    case EBUSY:
    case ETXTBSY:
      return texts::fileInUse();
    default: {
      // The C library's own words, in whatever language its locale has.
      const std::string words = std::strerror(result.systemError);
      return texts::systemError(result.systemError, isValidUtf8(words) ? utf8ToAnsi(words) : words);
    }
  }
}

}  // namespace zorvek
