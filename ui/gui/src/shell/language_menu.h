#pragma once
// The "Language" submenu that the system menu and the tray menu share; picking an entry
// stores that language, and the language list then asks for the restart.
class QMenu;

enum class LanguageMenuKind {
    SystemMenu,  // checks the stored language only when it has a translation, else English
    TrayMenu,    // checks the stored language whenever it is listed
};

QMenu* addLanguageMenu(QMenu* owner, LanguageMenuKind kind);
