/*
 * Asks the system about the descriptor behind a C stream, keeping no result, so a resized window
 * shows at the next call.
 */
#include "cli/terminal_size.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace zorvek::cli {

bool isTerminal(std::FILE* file) {
#ifdef _WIN32
  return _isatty(_fileno(file)) != 0;
#else
  return isatty(fileno(file)) != 0;
#endif
}

int terminalColumns(std::FILE* file) {
#ifdef _WIN32
  CONSOLE_SCREEN_BUFFER_INFO info;
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  if (!GetConsoleScreenBufferInfo(handle, &info)) return 0;
  // Both edges are inclusive: 0 to 79 gives 80.
  return info.srWindow.Right - info.srWindow.Left + 1;
#else
  winsize size{};
  if (ioctl(fileno(file), TIOCGWINSZ, &size) != 0) return 0;
  // May itself be 0 when the terminal reports no size.
  return size.ws_col;
#endif
}

}  // namespace zorvek::cli
