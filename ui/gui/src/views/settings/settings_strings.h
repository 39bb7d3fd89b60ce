#pragma once
// The translation context of the settings dialog's texts.
#include <QCoreApplication>

namespace Strings {
class SettingsDialog { Q_DECLARE_TR_FUNCTIONS(Strings::SettingsDialog) };
}  // namespace Strings
