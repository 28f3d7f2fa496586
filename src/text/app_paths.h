// Where the program's own files live. The only platform-specific paths.
#pragma once

#include <string>

namespace zorvek {

// The folder of the running executable ("beside the program"), without a trailing separator.
std::string programDir();
// Joins a folder and a file name with the platform's separator.
std::string pathBesideProgram(const std::string& fileName);
// The per-user data folder of the program (created on demand), e.g. ~/.local/share/zorvek.
std::string userDataDir();

}  // namespace zorvek
