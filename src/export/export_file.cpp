// Everything platform-specific about writing the export file is here, each
// platform in its own marked block.
#include "export/export_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "textweb/conversions.h"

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

// Reasons, code page 936.
constexpr const char* kNotRegularReason =
    "\xD5\xE2\xB2\xBB\xCA\xC7\xC6\xD5\xCD\xA8\xCE\xC4\xBC\xFE(\xC9\xE8\xB1\xB8\xA1\xA2\xB9\xDC\xB5\xC0"
    "\xBB\xF2\xCF\xB5\xCD\xB3\xCE\xC4\xBC\xFE),\xD6\xBB\xC4\xDC\xB5\xBC\xB3\xF6\xB5\xBD\xC6\xD5\xCD\xA8"
    "\xCE\xC4\xBC\xFE";  // 这不是普通文件(设备、管道或系统文件),只能导出到普通文件
constexpr const char* kNoPermission = "\xC3\xBB\xD3\xD0\xD0\xB4\xC8\xEB\xC8\xA8\xCF\xDE";  // 没有写入权限
constexpr const char* kNoFolder = "\xCE\xC4\xBC\xFE\xBC\xD0\xB2\xBB\xB4\xE6\xD4\xDA";  // 文件夹不存在
constexpr const char* kIsFolder = "\xD5\xE2\xCA\xC7\xD2\xBB\xB8\xF6\xCE\xC4\xBC\xFE\xBC\xD0";  // 这是一个文件夹
constexpr const char* kDiskFull = "\xB4\xC5\xC5\xCC\xBF\xD5\xBC\xE4\xB2\xBB\xD7\xE3";  // 磁盘空间不足
constexpr const char* kReadOnly = "\xB4\xC5\xC5\xCC\xCA\xC7\xD6\xBB\xB6\xC1\xB5\xC4";  // 磁盘是只读的
constexpr const char* kNameTooLong = "\xCE\xC4\xBC\xFE\xC3\xFB\xCC\xAB\xB3\xA4";  // 文件名太长
constexpr const char* kBusy =
    "\xCE\xC4\xBC\xFE\xD5\xFD\xB1\xBB\xC6\xE4\xCB\xFB\xB3\xCC\xD0\xF2\xCA\xB9\xD3\xC3";  // 文件正被其他程序使用
constexpr const char* kOtherError = "\xCF\xB5\xCD\xB3\xB4\xED\xCE\xF3 ";  // 系统错误

FileWriteResult systemError(int error) { return {FileWriteResult::SystemError, error}; }
constexpr FileWriteResult kNotRegular{FileWriteResult::NotARegularFile, 0};

#if defined(__unix__) || defined(__APPLE__)

// ---- Linux: the kernel's own file systems hold "regular" files that are
// really controls (/proc/sysrq-trigger, /sys/...). ----
// `fd` is an open file, or -1 to look at `path`.
bool onKernelFileSystem(int fd, const char* path) {
#if defined(__linux__)
  struct statfs fs {};
  if ((fd >= 0 ? fstatfs(fd, &fs) : statfs(path, &fs)) != 0) return false;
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

bool acceptable(int fd) {
  struct stat info {};
  return fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && !onKernelFileSystem(fd, nullptr);
}

bool writeAll(int fd, const std::string& bytes) {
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
  if (stat(path.c_str(), &info) != 0) return errno == ENOENT ? FileWriteResult{} : systemError(errno);
  if (S_ISDIR(info.st_mode)) return systemError(EISDIR);
  if (!S_ISREG(info.st_mode) || onKernelFileSystem(-1, path.c_str())) return kNotRegular;
  return {};
}

FileWriteResult writeExportFile(const std::string& path, const std::string& bytes) {
  // Not truncated on opening: the opened file is checked first. O_NONBLOCK
  // makes a pipe without a reader fail at once instead of waiting for one.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) return errno == ENXIO ? kNotRegular : systemError(errno);
  if (!acceptable(fd)) {
    ::close(fd);
    return kNotRegular;
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  FileWriteResult result;
  if (ftruncate(fd, 0) != 0 || !writeAll(fd, bytes)) result = systemError(errno);
  if (::close(fd) != 0 && result.ok()) result = systemError(errno);
  return result;
}

#else

// ---- Other platforms: the standard library only. ----
FileWriteResult checkExportTarget(const std::string&) { return {}; }

FileWriteResult writeExportFile(const std::string& path, const std::string& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return systemError(errno);
  const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  const int error = errno;
  const bool closed = std::fclose(file) == 0;
  return written && closed ? FileWriteResult{} : systemError(written ? errno : error);
}

#endif

std::string describeProblem(const FileWriteResult& result) {
  if (result.problem == FileWriteResult::NotARegularFile) return kNotRegularReason;
  switch (result.systemError) {
    case EACCES:
    case EPERM:
      return kNoPermission;
    case ENOENT:
    case ENOTDIR:
      return kNoFolder;
    case EISDIR:
      return kIsFolder;
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
      return kDiskFull;
    case EROFS:
      return kReadOnly;
    case ENAMETOOLONG:
      return kNameTooLong;
    case EBUSY:
    case ETXTBSY:
      return kBusy;
    default: {
      // The C library's own words, in whatever language its locale has.
      const std::string words = std::strerror(result.systemError);
      return kOtherError + std::to_string(result.systemError) + " (" +
             (isValidUtf8(words) ? utf8ToAnsi(words) : words) + ")";
    }
  }
}

}  // namespace zorvek
