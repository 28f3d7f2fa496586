// Fitting a caption into the fixed place of its control: the controls keep
// the pixel sizes of their design, and a text that the desktop's font draws
// wider is drawn narrower rather than cut.
#pragma once

#include <QFont>
#include <QString>

class QWidget;

namespace zorvek {

// `font`, narrowed (down to half its width) and then, if still needed, made a
// pixel smaller at a time (down to 9 pixels), until `text` is at most `width`
// pixels wide. An unchanged font when it fits already.
QFont fontFitting(QFont font, const QString& text, int width);

// Gives `widget` a font in which `text` fits its present width less `padding`.
void fitCaption(QWidget* widget, const QString& text, int padding = 0);

}  // namespace zorvek
