/*
 * Measures text through QFontMetrics to find a fitting font; only fitCaption changes a widget.
 */
#include "ui/caption_fit.h"

#include <QFontMetrics>
#include <QWidget>
#include <algorithm>

namespace zorvek {

namespace {

int advance(const QFont& font, const QString& text) { return QFontMetrics(font).horizontalAdvance(text); }

}  // namespace

QFont fontFitting(QFont font, const QString& text, int width) {
  if (width <= 0 || advance(font, text) <= width) return font;
  // Narrower letters first: they keep the height of the other captions.
  const int wide = advance(font, text);
  // A proportional first guess: 120 pixels of text in 90 gives stretch 75; the loops below correct
  // what remains.
  font.setStretch(std::max(50, 100 * width / wide));
  while (advance(font, text) > width && font.stretch() > 50) font.setStretch(font.stretch() - 5);
  while (advance(font, text) > width && font.pixelSize() > 9) font.setPixelSize(font.pixelSize() - 1);
  return font;
}

void fitCaption(QWidget* widget, const QString& text, int padding) {
  // Starts from the widget's present font, so earlier narrowing stays when a later text already
  // fits.
  widget->setFont(fontFitting(widget->font(), text, widget->width() - padding));
}

}  // namespace zorvek
