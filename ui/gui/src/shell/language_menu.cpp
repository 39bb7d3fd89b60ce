/*
 * Builds a submenu with one checkable entry per listed language, in table order, so an entry's
 * position is its language index. A triggered entry goes through the signal mapper as that index
 * and ends in the settings' setLanguage. The group and mapper are children of the menu and are
 * destroyed with it.
 */
#include "language_menu.h"

#include "language_info.h"
#include "root_gui_manager.h"
#include "style_sheets.h"

#include <QActionGroup>
#include <QCoreApplication>
#include <QMenu>
#include <QSignalMapper>

QMenu* addLanguageMenu(QMenu* owner, LanguageMenuKind kind)
{
    CLanguageInfo& languages = CLanguageInfo::instance();
    QMenu* menu =
        owner->addMenu(languages.initialLanguageFlag(),
                       QCoreApplication::translate("Strings::Languages", "Language",
                                                   "Menu item: shows submenu with a pack of available languages"));
    owner->setStyleSheet(appStyleSheet("language_menu.owner").arg(languages.menuFontFamily()));

    auto* group = new QActionGroup(menu);
    group->setExclusive(true);
    auto* mapper = new QSignalMapper(menu);
    QList<QAction*> actions;
    for (int i = 0; i < CLanguageInfo::languageCount; ++i) {
        QAction* a = menu->addAction(languages.languageName(i));
        a->setCheckable(true);
        a->setEnabled(languages.hasTranslation(i));
        group->addAction(a);
        mapper->setMapping(a, i);
        QObject::connect(a, &QAction::triggered, mapper, qOverload<>(&QSignalMapper::map));
        actions << a;
    }

    // An empty or unknown stored code gives 0, so English is checked.
    const int stored = languages.indexOfLanguageCode(CRootGUIManager::instance().localSettings()->language());
    int checked = stored < actions.size() ? stored : 0;
    // The tray menu skips this fallback and may show a checked entry that is disabled.
    if (kind == LanguageMenuKind::SystemMenu && !languages.hasTranslation(checked))
        checked = 0;
    actions[checked]->setChecked(true);

    QObject::connect(mapper, &QSignalMapper::mappedInt, menu, [](int picked) {
        CRootSettings* settings = CRootGUIManager::instance().localSettings();
        CLanguageInfo& l = CLanguageInfo::instance();
        // Picking the language already stored must not write the setting or announce a change
        // again.
        if (picked == l.indexOfLanguageCode(settings->language()))
            return;
        settings->setLanguage(l.languageCode(picked));
    });
    return menu;
}
