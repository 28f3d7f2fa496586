// Whether the desktop has a program of its own for a file's type. The only
// platform-specific part of opening files.
#pragma once

#include <QString>

namespace zorvek {

// True when the desktop names a program for the type of the file at `path`.
// Freedesktop systems are asked through xdg-mime (no xdg-utils: no program);
// elsewhere the shell always has an answer and this is true.
bool hasAssociatedProgram(const QString& path);

}  // namespace zorvek
