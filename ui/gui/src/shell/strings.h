#pragma once
// The shared translation contexts. Texts are looked up through these so that lupdate files
// each one under the context the program asks for at run time.
#include <QCoreApplication>

namespace Strings {
class Shared {
    Q_DECLARE_TR_FUNCTIONS(Strings::Shared)
};
class TrayMenu {
    Q_DECLARE_TR_FUNCTIONS(Strings::TrayMenu)
};
class MainMenu {
    Q_DECLARE_TR_FUNCTIONS(Strings::MainMenu)
};
class ConnectionState {
    Q_DECLARE_TR_FUNCTIONS(Strings::ConnectionState)
};
}  // namespace Strings
