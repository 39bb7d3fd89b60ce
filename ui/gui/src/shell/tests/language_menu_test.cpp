// The shared "Language" submenu: one entry per language, the stored one checked, a pick
// stores the language and asks for the restart.
#include <shell/language_info.h>
#include <shell/language_menu.h>
#include <shell/memory_backend.h>
#include <shell/root_gui_manager.h>

#include <gtest/gtest.h>

#include <QMenu>
#include <QSignalSpy>

namespace {

CMemoryRootSettings& settings()
{
    return *qobject_cast<CMemoryRootSettings*>(CRootGUIManager::instance().localSettings());
}

TEST(LanguageMenu, EntriesAndCheckedLanguage)
{
    const struct {
        const char* stored;
        LanguageMenuKind kind;
        int checked;
    } cases[] = {
        // Only English has texts: the system menu checks it for an untranslated stored
        // language, the tray menu checks the stored one anyway.
        {"", LanguageMenuKind::SystemMenu, 0},      {"de_DE", LanguageMenuKind::SystemMenu, 0},
        {"zh_TW", LanguageMenuKind::TrayMenu, 10},  {"xx_XX", LanguageMenuKind::TrayMenu, 0},
        {"pt_BR", LanguageMenuKind::SystemMenu, 0}, {"de_DE", LanguageMenuKind::TrayMenu, 2},
    };
    for (const auto& c : cases) {
        settings().lang = c.stored;
        QMenu owner;
        QMenu* menu = addLanguageMenu(&owner, LanguageMenuKind(c.kind));
        EXPECT_EQ(menu->title(), "Language");
        EXPECT_EQ(owner.styleSheet(), "QMenu {\n  font-family: Arial;\n}\n");
        const QList<QAction*> actions = menu->actions();
        ASSERT_EQ(actions.size(), 11);
        for (int i = 0; i < 11; ++i) {
            EXPECT_EQ(actions[i]->text(), CLanguageInfo::instance().languageName(i));
            EXPECT_EQ(actions[i]->isEnabled(), i == 0) << i;
            EXPECT_EQ(actions[i]->isChecked(), i == c.checked) << c.stored << " " << i;
        }
    }
    settings().lang.clear();
}

TEST(LanguageMenu, PickStoresTheLanguageAndAsksForARestart)
{
    settings().lang = "en_US";
    CRootGUIManager::instance();
    QSignalSpy restart(&CLanguageInfo::instance(), &CLanguageInfo::restartNeeded);
    QMenu owner;
    QMenu* menu = addLanguageMenu(&owner, LanguageMenuKind::SystemMenu);
    menu->actions()[0]->trigger();  // the stored one: nothing
    EXPECT_EQ(settings().lang, "en_US");
    EXPECT_EQ(restart.count(), 0);
    menu->actions()[8]->trigger();
    EXPECT_EQ(settings().lang, "ru_RU");
    EXPECT_EQ(restart.count(), 1);
    settings().lang.clear();
}

}  // namespace
