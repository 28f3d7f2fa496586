#include "ui/qt_text.h"

#include "textweb/conversions.h"

namespace zorvek {

QString fromAnsi(std::string_view ansi) { return QString::fromStdString(ansiToUtf8(ansi)); }

std::string toAnsi(const QString& text) { return utf8ToAnsi(text.toStdString()); }

QString crlfToLf(QString text) { return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")); }

QString lfToCrlf(QString text) {
  // Normalise first so a text that already holds CR LF does not get CR CR LF.
  return crlfToLf(std::move(text)).replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
}

}  // namespace zorvek
