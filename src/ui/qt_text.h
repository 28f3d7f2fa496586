// The window's edge between Qt's Unicode strings and the core's code page 936 bytes.
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace zorvek {

QString fromAnsi(std::string_view ansi);
std::string toAnsi(const QString& text);

// The core holds line ends as CR LF; Qt's text boxes hold "\n".
QString crlfToLf(QString text);
QString lfToCrlf(QString text);

// Without the blanks at either end: ASCII blank, tab, CR, LF and the
// full-width blank (A1 A1 in code page 936). Other characters stay.
QString trimEdgeBlanks(const QString& text);

}  // namespace zorvek
