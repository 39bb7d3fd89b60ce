/*
 * Builds the frame's menu as a snapshot: check marks and on or off texts are read from the
 * settings store and root manager during the build and are not updated afterwards. build() fixes
 * the order of the groups and leaves each to a helper, which looks up the state it needs itself. A
 * chosen entry either emits one of this object's signals or, for skins and snooze, acts on the
 * shared state directly. Entries are appended without clearing the menu, so filling the same menu
 * twice would double them.
 */
#include "system_menu.h"

#include <connection_controller.h>
#include <data_proxy.h>

#include <settings/local_settings.h>
#include <shell/language_info.h>
#include <shell/language_menu.h>
#include <shell/root_gui_manager.h>
#include <shell/skin_info.h>
#include <shell/strings.h>
#include <shell/style_sheets.h>

#include <QActionGroup>
#include <QMenu>

namespace {

// Null when the root manager has no settings object or that object has no file, so callers fall
// back to a default. Looked up anew on each call instead of being cached.
CLocalSettings* localStore()
{
    CRootSettings* settings = CRootGUIManager::instance().localSettings();
    return settings ? settings->settingsFile() : nullptr;
}

}  // namespace

// The frame is the QObject parent and deletes this object; entries connected to it stop working
// from then on.
CSystemMenu::CSystemMenu(QWidget* frame) : QObject(frame) {}

void CSystemMenu::build(QMenu* menu)
{
    menu->setObjectName(QStringLiteral("systemMenu"));
    addViewEntries(menu);
    menu->addSeparator();
    // The font family of the current language is filled into the sheet's placeholder, so it is
    // only as fresh as the last build.
    menu->setStyleSheet(appStyleSheet("main_frame.menu").arg(CLanguageInfo::instance().menuFontFamily()));

    // May return null; the separator after it is added regardless, and QMenu by default draws two
    // adjacent separators as one.
    QMenu* lang = addLanguageMenu(menu, LanguageMenuKind::SystemMenu);
    if (lang)
        lang->setObjectName(QStringLiteral("languageMenu"));
    menu->addSeparator();
    addSkinsMenu(menu);
    menu->addSeparator();
    addModeEntries(menu);
    menu->addSeparator();
    addLinkEntries(menu);
    menu->addSeparator();
    QAction* exitAction = menu->addAction(QIcon(QStringLiteral(":/Zorvane/Icons/SystemMenu/ico_exit.png")),
                                          Strings::MainMenu::tr("Exit", "Menu item: shuts zorvane down"));
    exitAction->setObjectName(QStringLiteral("exitAction"));
    QObject::connect(exitAction, &QAction::triggered, this, &CSystemMenu::exitRequested);
}

void CSystemMenu::addViewEntries(QMenu* menu)
{
    CLocalSettings* store = localStore();
    QAction* hideAction =
        menu->addAction(QIcon(QStringLiteral(":/Shared/Main16x16.png")),
                        Strings::MainMenu::tr("Hide Zorvane", "Menu item: minimizes zorvane into tray"));
    hideAction->setObjectName(QStringLiteral("hideAction"));
    QObject::connect(hideAction, &QAction::triggered, this, &CSystemMenu::hideRequested);
    QAction* mini =
        menu->addAction(QIcon(QStringLiteral(":/Zorvane/Icons/SystemMenu/ico_mini_viewer.png")),
                        Strings::MainMenu::tr("Show Mini Viewer", "Menu item: shows or hides mini viewer widget"));
    mini->setObjectName(QStringLiteral("miniViewerAction"));
    mini->setCheckable(true);
    // Without a store the entry starts unchecked. setChecked() does not emit triggered, so setting
    // the initial state sends no request.
    mini->setChecked(store && store->guiSettings().mini_viewer().visible());
    // triggered carries the state after the click: with the viewer visible the entry starts
    // checked, and a click sends false.
    QObject::connect(mini, &QAction::triggered, this, &CSystemMenu::miniViewerVisibilityRequested);
}

void CSystemMenu::addSkinsMenu(QMenu* menu)
{
    CLocalSettings* store = localStore();
    QMenu* skins =
        menu->addMenu(QIcon(QStringLiteral(":/Zorvane/Icons/SystemMenu/ico_skins.png")),
                      Strings::MainMenu::tr("Skins", "Menu item: shows submenu with a pack of zorvane skins"));
    skins->setObjectName(QStringLiteral("skinsMenu"));
    auto* group = new QActionGroup(skins);
    group->setExclusive(true);
    // Falls back to 0 without a store. A stored index outside 0 to 11 matches no entry and leaves
    // all unchecked.
    const unsigned stored = store ? store->guiSettings().skin() : 0;
    // The loop index is the value stored as the skin, so an entry's position must stay equal to
    // its skin number.
    for (unsigned i = 0; i < 12; ++i) {
        QString name = CSkinInfo::skinName(i);
        // A single ampersand in a menu text marks a shortcut key; "Aqua & Pink" has to become
        // "Aqua && Pink" to show its ampersand.
        name.replace(QLatin1Char('&'), QStringLiteral("&&"));
        QAction* a = skins->addAction(name);
        a->setCheckable(true);
        group->addAction(a);
        if (i == stored)
            a->setChecked(true);
        // Captures only the index and fetches the store at click time. Clicking the entry already
        // checked still triggers, so with 7 stored, picking 7 again must be filtered out here.
        QObject::connect(a, &QAction::triggered, this, [i] {
            CLocalSettings* s = localStore();
            if (s && s->guiSettings().skin() != std::int32_t(i))
                s->setSkin(i);
        });
    }
}

void CSystemMenu::addModeEntries(QMenu* menu)
{
    CRootGUIManager& root = CRootGUIManager::instance();
    QAction* settings =
        menu->addAction(QIcon(QStringLiteral(":/Zorvane/Icons/SystemMenu/ico_settings.png")),
                        Strings::MainMenu::tr("Settings...", "Menu item: opens zorvane settings window"));
    QObject::connect(settings, &QAction::triggered, this, &CSystemMenu::settingsRequested);
    // Read once, so the text and the slot connected below cannot disagree.
    const bool snoozed = root.isSnoozed();
    QAction* snooze = menu->addAction(QIcon(QStringLiteral(":/Zorvane/Icons/SystemMenu/ico_snooze.png")),
                                      snoozed ? Strings::MainMenu::tr("Snooze off", "Menu item: turns snooze mode off")
                                              : Strings::MainMenu::tr("Snooze on", "Menu item: turns snooze mode on"));
    snooze->setObjectName(QStringLiteral("snoozeAction"));
    if (snoozed)
        QObject::connect(snooze, &QAction::triggered, &root, &CRootGUIManager::snoozeOff);
    else
        QObject::connect(snooze, &QAction::triggered, &root, &CRootGUIManager::snoozeOn);
    CConnectionController* active = root.activeConnection();
    // A missing connection or data proxy counts as not incognito, so the entry then offers
    // "Incognito on" and still emits its request.
    const bool incognito = active && active->dataProxy() && active->dataProxy()->isIncognito();
    QAction* inc =
        menu->addAction(QIcon(QStringLiteral(":/Zorvane/Icons/SystemMenu/ico_incognito.png")),
                        incognito ? Strings::MainMenu::tr("Incognito off", "Menu item: turns incognito mode off")
                                  : Strings::MainMenu::tr("Incognito on", "Menu item: turns incognito mode on"));
    inc->setObjectName(QStringLiteral("incognitoAction"));
    if (incognito)
        QObject::connect(inc, &QAction::triggered, this, &CSystemMenu::incognitoOffRequested);
    else
        QObject::connect(inc, &QAction::triggered, this, &CSystemMenu::incognitoOnRequested);
}

// These entries depend on no state; opening the pages and the window is left to whoever receives
// the signals.
void CSystemMenu::addLinkEntries(QMenu* menu)
{
    QAction* help = menu->addAction(
        QIcon(QStringLiteral(":/Zorvane/Icons/SystemMenu/ico_help.png")),
        Strings::MainMenu::tr("Help",
                              "Menu item: opens in default internet browser \"help\" section of zorvane website"));
    QObject::connect(help, &QAction::triggered, this, &CSystemMenu::helpRequested);
    QAction* forum = menu->addAction(
        QIcon(QStringLiteral(":/Zorvane/Icons/SystemMenu/ico_forum.png")),
        Strings::MainMenu::tr("Forum", "Menu item: opens in default internet browser zorvane forum website"));
    QObject::connect(forum, &QAction::triggered, this, &CSystemMenu::forumRequested);
    QAction* about = menu->addAction(QIcon(QStringLiteral(":/Zorvane/Icons/SystemMenu/ico_about.png")),
                                     Strings::MainMenu::tr("About", "Menu item: opens \"About\" window"));
    about->setObjectName(QStringLiteral("aboutAction"));
    QObject::connect(about, &QAction::triggered, this, &CSystemMenu::aboutRequested);
}
