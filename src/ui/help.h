// The help command: the compiled help file beside the program.
#pragma once

#include <string>

namespace zorvek {

inline constexpr const char* kHelpFileName = "软件教程.chm";  // UTF-8, as file names are here

// Full path of the help file beside the program (UTF-8).
std::string helpFilePath();

// Asks the desktop to open the help file with its associated viewer. The
// outcome is not looked at: a missing file or viewer shows nothing.
void openHelpFile();

}  // namespace zorvek
