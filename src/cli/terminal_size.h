// What the program can learn of the terminal it writes to (the one
// platform-specific corner of the command line's output).
#pragma once

#include <cstdio>

namespace zorvek::cli {

bool isTerminal(std::FILE* file);

// The width of the terminal that `file` writes to; 0 when it is not a terminal or does not say.
int terminalColumns(std::FILE* file);

}  // namespace zorvek::cli
