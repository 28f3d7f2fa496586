// Where the program's own files live. Everything platform-specific about
// paths is in this file, each platform in its own marked block.
#include "text/app_paths.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#if defined(__linux__)
#include <unistd.h>
#elif defined(_WIN32)
#include <windows.h>
#elif defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

namespace zorvek {

namespace fs = std::filesystem;

namespace {

// The full path of the running executable, or an empty path when the
// platform cannot say.
fs::path executablePath() {
#if defined(__linux__)
  // ---- Linux: the kernel's link to the executable. ----
  std::error_code error;
  fs::path path = fs::read_symlink("/proc/self/exe", error);
  if (!error) return path;
#elif defined(_WIN32)
  // ---- Windows: the module file name of the process. ----
  std::wstring buffer(MAX_PATH, L'\0');
  while (true) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) break;
    if (n < buffer.size()) {
      buffer.resize(n);
      return fs::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
#elif defined(__APPLE__)
  // ---- macOS: the loader's record of the executable. ----
  uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::string buffer(size, '\0');
  if (_NSGetExecutablePath(buffer.data(), &size) == 0) {
    std::error_code error;
    fs::path path = fs::canonical(buffer.c_str(), error);
    if (!error) return path;
  }
#endif
  return {};
}

fs::path computeProgramDir() {
  const fs::path exe = executablePath();
  if (!exe.empty() && exe.has_parent_path()) return exe.parent_path();
  // Portable fallback: the working folder, which is where a program started
  // from its own folder finds its files.
  std::error_code error;
  fs::path cwd = fs::current_path(error);
  return error ? fs::path(".") : cwd;
}

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// The folder under which per-user program data lives.
fs::path userDataBase() {
#if defined(_WIN32)
  // ---- Windows: the roaming application data folder. ----
  if (const std::string appData = environment("APPDATA"); !appData.empty()) return fs::path(appData);
#elif defined(__APPLE__)
  // ---- macOS: Application Support in the home folder. ----
  if (const std::string home = environment("HOME"); !home.empty())
    return fs::path(home) / "Library" / "Application Support";
#else
  // ---- Linux and other freedesktop systems: the XDG data home. ----
  // A relative XDG_DATA_HOME is invalid by the XDG rules and is ignored.
  if (const std::string xdg = environment("XDG_DATA_HOME"); !xdg.empty() && fs::path(xdg).is_absolute())
    return fs::path(xdg);
  if (const std::string home = environment("HOME"); !home.empty())
    return fs::path(home) / ".local" / "share";
#endif
  // No home at all: keep the data beside the program.
  return computeProgramDir();
}

}  // namespace

std::string programDir() {
  // The executable does not move while it runs; work it out once.
  static const std::string dir = computeProgramDir().string();
  return dir;
}

std::string pathBesideProgram(const std::string& fileName) {
  return (fs::path(programDir()) / fs::path(fileName)).string();
}

std::string userDataDir() {
  // Read the environment each time (tests point it elsewhere) and create the
  // folder on demand; a folder that cannot be created is reported by the
  // file operations that later fail in it, as everywhere else.
  const fs::path dir = userDataBase() / "zorvek";
  std::error_code error;
  fs::create_directories(dir, error);
  return dir.string();
}

}  // namespace zorvek
