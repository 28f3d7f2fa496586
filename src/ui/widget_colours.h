// Colours of controls, set for every colour group so a disabled control shows
// exactly the colour chosen for it.
#pragma once

#include <QColor>

class QWidget;

namespace zorvek {

inline const QColor kGreen(199, 237, 204);
inline const QColor kGrey(128, 128, 128);
inline const QColor kFace(236, 233, 216);
inline const QColor kWhite(255, 255, 255);
inline const QColor kBlack(0, 0, 0);

// Background of an edit box or a drop-down list.
void setBackgroundColour(QWidget* widget, const QColor& colour);
// Text of an edit box, a drop-down list or a label.
void setTextColour(QWidget* widget, const QColor& colour);

}  // namespace zorvek
