#include "ui/qt_text.h"

#include "text/conversions.h"

namespace zorvek {

QString fromAnsi(std::string_view ansi) { return QString::fromStdString(ansiToUtf8(ansi)); }

std::string toAnsi(const QString& text) { return utf8ToAnsi(text.toStdString()); }

QString crlfToLf(QString text) { return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")); }

QString lfToCrlf(QString text) {
  // Normalise first so a text that already holds CR LF does not get CR CR LF.
  return crlfToLf(std::move(text)).replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
}

QString trimEdgeBlanks(const QString& text) {
  const auto blank = [](QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\r') || c == QLatin1Char('\n') ||
           c == QChar(0x3000);
  };
  qsizetype first = 0;
  qsizetype end = text.size();
  while (first < end && blank(text[first])) ++first;
  while (end > first && blank(text[end - 1])) --end;
  return text.mid(first, end - first);
}

}  // namespace zorvek
