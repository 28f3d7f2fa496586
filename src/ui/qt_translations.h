// Qt's own texts (file dialogs, message-box buttons) in Simplified Chinese.
#pragma once

class QCoreApplication;

namespace zorvek {

// Loads Qt's Simplified Chinese translations from Qt's translations folder
// and installs them in `app`. False when they are not installed there.
bool installQtChineseTranslations(QCoreApplication& app);

}  // namespace zorvek
