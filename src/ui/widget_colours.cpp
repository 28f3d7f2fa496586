#include "ui/widget_colours.h"

#include <QPalette>
#include <QWidget>

namespace zorvek {

namespace {

void setRoles(QWidget* widget, std::initializer_list<QPalette::ColorRole> roles, const QColor& colour) {
  QPalette colours = widget->palette();
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    for (auto role : roles) colours.setColor(group, role, colour);
  }
  widget->setPalette(colours);
}

}  // namespace

void setBackgroundColour(QWidget* widget, const QColor& colour) {
  // Edit boxes paint Base; a drop-down list that cannot be typed into paints Button.
  setRoles(widget, {QPalette::Base, QPalette::Button}, colour);
}

void setTextColour(QWidget* widget, const QColor& colour) {
  setRoles(widget, {QPalette::Text, QPalette::WindowText, QPalette::ButtonText}, colour);
}

}  // namespace zorvek
