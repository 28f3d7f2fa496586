/*
 * Keeps choices in an INI file through QSettings; setFlag() goes through setValue(), whose sync()
 * writes pending changes out at once.
 */
#include "ui/user_preferences.h"

#include <QStandardPaths>

namespace zorvek {

UserPreferences::UserPreferences(const QString& file) : settings_(file, QSettings::IniFormat) {}

QString UserPreferences::defaultFile() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/zorvek/user.ini");
}

bool UserPreferences::flag(const QString& key, bool fallback) const {
  // INI values can come back as strings; toBool() takes "false", "0" and empty as false.
  return settings_.value(key, fallback).toBool();
}

void UserPreferences::setFlag(const QString& key, bool value) { setValue(key, value); }

void UserPreferences::setValue(const QString& key, const QVariant& value) {
  settings_.setValue(key, value);
  settings_.sync();
}

}  // namespace zorvek
