#pragma once
// Translation contexts of the settings dialog and its password dialog.
#include <QCoreApplication>

namespace Strings {
class SettingsDialog {
    Q_DECLARE_TR_FUNCTIONS(Strings::SettingsDialog)
};
class PasswordDialog {
    Q_DECLARE_TR_FUNCTIONS(Strings::PasswordDialog)
};
}  // namespace Strings
