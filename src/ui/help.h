// The help command: the compiled help file beside the program, opened with the
// desktop's viewer; where nothing can open it (the usual case on Linux), the
// same pages, installed beside the program as HTML, in a window of our own.
#pragma once

#include <QString>
#include <string>

class QWidget;

namespace zorvek {

class Desktop;
class HelpWindow;

inline constexpr const char* kHelpFileName = "软件教程.chm";  // UTF-8, as file names are here
inline constexpr const char* kHelpPagesFolder = "help";

// Full path of the help file beside the program (UTF-8).
std::string helpFilePath();
// The folder of the help pages beside the program.
QString helpPagesDir();

// Opens the help file through the desktop; when nothing takes it, opens (or
// brings to the front) the help window over the pages in `pagesDir`, owned by
// `owner`, and returns it. Pages that are missing too give an error box.
HelpWindow* openHelp(Desktop& desktop, QWidget* owner, const QString& pagesDir = helpPagesDir());

}  // namespace zorvek
