// The window's own choices that outlive a session, in a per-user INI file
// (by default <config>/zorvek/user.ini, e.g. ~/.config/zorvek/user.ini on Linux).
// The installation's settings file is never written.
#pragma once

#include <QSettings>
#include <QString>

namespace zorvek {

class UserPreferences {
 public:
  explicit UserPreferences(const QString& file);

  // The per-user file of the running program.
  static QString defaultFile();

  // The stored choice, or `fallback` when none is stored.
  bool flag(const QString& key, bool fallback) const;
  // Stores the choice at once (the program may end by the exit command, which writes nothing else).
  void setFlag(const QString& key, bool value);
  // Any stored value; an invalid QVariant when none is stored.
  QVariant value(const QString& key) const { return settings_.value(key); }
  // Stores a value at once, as setFlag does.
  void setValue(const QString& key, const QVariant& value);

 private:
  QSettings settings_;
};

}  // namespace zorvek
