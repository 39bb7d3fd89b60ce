// The language table, the restart after a change, and the fonts of the chosen language.
#include <shell/language_fonts.h>
#include <shell/language_info.h>
#include <shell/memory_backend.h>
#include <shell/root_gui_manager.h>
#include <shell/style_sheets.h>

#include <gtest/gtest.h>

#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QTemporaryDir>
#include <QSignalSpy>

namespace {

// Checks the language table, the restart signal and the fonts that follow from the language. The
// tests work on process-wide singletons: this function reaches the in-memory settings behind the
// root manager, and writing `lang` there switches what the font functions return on their next
// call, with no restart or signal. Since that state outlives a test, the ones that write it hold a
// LangGuard. The cast is dereferenced unchecked, so it needs the singleton to run on the memory
// backend.
CMemoryRootSettings& settings()
{
    return *qobject_cast<CMemoryRootSettings*>(CRootGUIManager::instance().localSettings());
}

// Clears the language in the destructor, so a test that leaves early through a failed ASSERT still
// does not pass its language on to the next one.
struct LangGuard {
    ~LangGuard() { settings().lang.clear(); }
};

TEST(LanguageInfo, CodesAndNames)
{
    const CLanguageInfo& l = CLanguageInfo::instance();
    // The position in this list is the language index used throughout, so reordering the table
    // would change what an index means.
    const char* codes[] = {"en_US", "es_ES", "de_DE", "fr_FR", "it_IT", "ja_JP",
                           "ko_KR", "pt_BR", "ru_RU", "zh_CN", "zh_TW"};
    for (int i = 0; i < 11; ++i) {
        EXPECT_EQ(l.languageCode(i).toStdString(), codes[i]);
        EXPECT_EQ(l.indexOfLanguageCode(codes[i]), i);
    }
    EXPECT_EQ(l.indexOfLanguageCode("pt_BR"), 7);
    // The two directions fail differently: an empty or unknown code falls back to index 0,
    // English, while an index outside 0 to 10 gives an empty text.
    EXPECT_EQ(l.indexOfLanguageCode(""), 0);
    EXPECT_EQ(l.indexOfLanguageCode("xx_YY"), 0);
    EXPECT_EQ(l.languageName(10), "Chinese Traditional");
    EXPECT_EQ(l.languageName(7), "Portuguese (Brazilian)");
    EXPECT_TRUE(l.languageName(11).isEmpty());
    EXPECT_TRUE(l.languageName(-1).isEmpty());
    EXPECT_TRUE(l.languageCode(11).isEmpty());
}

TEST(LanguageInfo, OnlyLanguagesWithTranslatedTextsAreOffered)
{
    // The program ships a file for every language, but only English has its texts.
    for (int i = 0; i < 11; ++i) {
        EXPECT_TRUE(
            QFile::exists(CLanguageInfo::translationDir() + "/" + CLanguageInfo::instance().languageCode(i) + ".qm"))
            << i;
        // The file was just shown to exist, so its presence alone must not count as a translation.
        EXPECT_EQ(CLanguageInfo::instance().hasTranslation(i), i == 0) << i;
    }
    EXPECT_FALSE(CLanguageInfo::instance().hasTranslation(11));
    EXPECT_FALSE(CLanguageInfo::instance().hasTranslation(-1));
}

TEST(LanguageInfo, AFileOffersItsLanguageOnlyWhenItCarriesATranslatedText)
{
    QTemporaryDir other;
    ASSERT_TRUE(other.isValid());
    // Takes the exact name the lookup wants, but holds plain text instead of a compiled
    // translation.
    QFile junk(other.filePath("de_DE.qm"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a translation");
    junk.close();
    // A good translation under a name that must not match. If the lookup accepted it, the "a file
    // that is no translation" row would come out true.
    ASSERT_TRUE(QFile::copy(QStringLiteral(ZV_TEST_LANG_DIR "/de_DE.qm"), other.filePath("de_DE.qm.old")));
    ASSERT_TRUE(QFile::copy(CLanguageInfo::translationDir() + "/fr_FR.qm", other.filePath("fr_FR.qm")));
    const struct {
        const char* what;
        QString folder;
        const char* code;
        bool offered;
    } cases[] = {
        {"one translated text", QStringLiteral(ZV_TEST_LANG_DIR), "de_DE", true},
        {"no file of that language", QStringLiteral(ZV_TEST_LANG_DIR), "fr_FR", false},
        {"a shipped file without texts", CLanguageInfo::translationDir(), "de_DE", false},
        {"a copy of a file without texts", other.path(), "fr_FR", false},
        {"a file that is no translation", other.path(), "de_DE", false},
        {"no such folder", other.filePath("missing"), "de_DE", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CLanguageInfo::hasTranslationIn(c.folder, c.code), c.offered) << c.what;
}

TEST(LanguageInfo, RestartNeededOnlyAwayFromTheInitialLanguage)
{
    CRootGUIManager::instance();  // sets the initial language (English: nothing stored)
    CLanguageInfo& l = CLanguageInfo::instance();
    ASSERT_EQ(l.initialLanguageIndex(), 0);
    EXPECT_FALSE(l.initialLanguageFlag().isNull());
    QSignalSpy spy(&l, &CLanguageInfo::restartNeeded);
    const struct {
        // `restarts` is the running total, since the spy is never cleared. It grows when the
        // picked language differs from the initial one: fr_FR makes it 1, while en_US leaves it at
        // 5. The unknown xx_XX and the empty code count as English and add nothing either.
        const char* code;
        int restarts;
        bool wide;
    } steps[] = {{"fr_FR", 1, false}, {"ru_RU", 2, true},  {"es_ES", 3, true},  {"pt_BR", 4, true}, {"zh_CN", 5, false},
                 {"en_US", 5, false}, {"xx_XX", 5, false}, {"de_DE", 6, false}, {"", 6, false}};
    for (const auto& s : steps) {
        l.changeLanguage(s.code);
        EXPECT_EQ(spy.count(), s.restarts) << s.code;
        EXPECT_EQ(l.isWideTextLanguage(), s.wide) << s.code;
        // Changing the language leaves the initial index alone; it stays the reference for the
        // next comparison.
        EXPECT_EQ(l.initialLanguageIndex(), 0);
    }
}

TEST(LanguageInfo, MenuFamilyByInitialLanguage) { EXPECT_EQ(CLanguageInfo::instance().menuFontFamily(), "Arial"); }

TEST(UiFonts, ByLanguage)
{
    LangGuard g;
    // Index 0 covers the languages without fonts of their own, 1 is Russian, 2 and 3 are the two
    // Chinese scripts. For Chinese, both font functions give the same family.
    const struct {
        const char* lang;
        int index;
        const char* family1;
        const char* family2;
    } cases[] = {
        {"", 0, "Arial", uiSecondFamily},
        {"en_US", 0, "Arial", uiSecondFamily},
        {"de_DE", 0, "Arial", uiSecondFamily},
        {"ru_RU", 1, "Arial", uiSecondFamily},
        {"zh_CN", 2, "Microsoft YaHei UI", "Microsoft YaHei UI"},
        {"zh_TW", 3, "Microsoft JhengHei UI", "Microsoft JhengHei UI"},
    };
    for (const auto& c : cases) {
        settings().lang = c.lang;
        EXPECT_EQ(uiLanguageIndex(), c.index) << c.lang;
        const QFont f1 = uiFont(12, 75);
        // family() returns the name that was asked for, not the face found, so these rows pass on
        // machines without the Chinese fonts.
        EXPECT_EQ(f1.family().toStdString(), c.family1) << c.lang;
        EXPECT_EQ(f1.pointSize(), 12);
        EXPECT_EQ(f1.weight(), 75);
        EXPECT_FALSE(f1.italic());
        EXPECT_EQ(uiFont2(14, -1).family().toStdString(), c.family2) << c.lang;
        EXPECT_EQ(isRussianUiLanguage(), c.index == 1);
        EXPECT_EQ(isChineseUiLanguage(), c.index == 2 || c.index == 3);
    }
}

TEST(UiFonts, RussianAdjustments)
{
    LangGuard g;
    settings().lang = "ru_RU";
    // The second argument is added to the size, 14 + 2 = 16, and the result is bold in the
    // condensed face. Plain uiFont2, checked below, keeps its family and size even in Russian.
    const QFont adjusted = uiFont2Adjusted(14, 2);
    EXPECT_EQ(adjusted.family(), "Open Sans Condensed Light");
    EXPECT_TRUE(adjusted.bold());
    EXPECT_EQ(adjusted.pointSize(), 16);
    EXPECT_EQ(uiFont2(14, -1).family(), uiSecondFamily);
    EXPECT_EQ(uiFont2(14, -1).pointSize(), 14);

    QFont plain("Arial", 10);
    adjustFontForRussian(plain, 0);
    EXPECT_EQ(plain.family(), "Open Sans Condensed Light");
    EXPECT_EQ(plain.pointSize(), 10);

    QFont px("Arial");
    // A font sized in pixels has no point size (Qt reports -1), so the adjustment must notice this
    // and add to the pixels: 11 + 2 = 13.
    px.setPixelSize(11);
    adjustFontForRussian(px, 2);
    EXPECT_EQ(px.pixelSize(), 13);

    QFont pixel("Arial");
    setUiPixelSize(pixel, 11, 2);
    EXPECT_EQ(pixel.pixelSize(), 13);

    QFont fallback("Arial", 10, QFont::Bold);
    applyRussianFontFallback(fallback, false);
    EXPECT_EQ(fallback.family(), "Open Sans Condensed Light");
    EXPECT_FALSE(fallback.bold());

    // The bundled faces are registered, so an "Open Sans Condensed" family exists or not
    // as the database says; either way boldness goes.
    QFont installed("Arial", 10, QFont::Bold);
    applyRussianFontFallback(installed, true);
    EXPECT_FALSE(installed.bold());
    EXPECT_TRUE(installed.family() == "Arial" || installed.family() == "Open Sans Condensed");

    // Away from Russian the same calls must leave the font alone: bold stays, and the extra 2
    // pixels are not added, so 11 remains 11.
    settings().lang = "en_US";
    QFont untouched("Arial", 10, QFont::Bold);
    applyRussianFontFallback(untouched, false);
    EXPECT_TRUE(untouched.bold());
    QFont px2("Arial");
    setUiPixelSize(px2, 11, 2);
    EXPECT_EQ(px2.pixelSize(), 11);
}

TEST(UiFonts, CopyFontKeepsFamilySizeWeightOnly)
{
    // Italic and underline are set on purpose, so that their absence in the copy means something.
    QFont f("Liberation Sans", 13, 63, true);
    f.setUnderline(true);
    const QFont c = copyFont(f);
    EXPECT_EQ(c.family(), "Liberation Sans");
    EXPECT_EQ(c.pointSize(), 13);
    EXPECT_EQ(c.weight(), 63);
    EXPECT_FALSE(c.italic());
    EXPECT_FALSE(c.underline());
}

TEST(UiFonts, BundledFacesAreRegistered)
{
    CRootGUIManager::instance();
    const QStringList families = QFontDatabase().families();
    EXPECT_TRUE(families.contains(uiSecondFamily));
    // The condensed face may be listed under either family name, so one of them is enough.
    EXPECT_TRUE(families.contains("Open Sans Condensed") || families.contains("Open Sans Condensed Light"))
        << families.join(",").toStdString();
    EXPECT_TRUE(families.contains("Liberation Sans"));
}

TEST(UiFonts, BadgeSheetDrawsTheBundledCondensedFace)
{
    CRootGUIManager::instance();
    // The alert badge as the main window builds it: its face first, then its sheet.
    QLabel badge(QStringLiteral("12"));
    QFont f(QString::fromLatin1(uiSecondFamily));
    f.setPointSize(7);
    badge.setFont(f);
    badge.setStyleSheet(appStyleSheet("main_window.alertCountLabel"));
    // A style sheet's font is applied when the widget is polished, which normally happens on first
    // show. This label is never shown, so polishing is forced before its font is read.
    badge.ensurePolished();
    // QFontInfo tells which face was really matched. QFont::family() would merely repeat the
    // request and pass with the face missing.
    EXPECT_EQ(QFontInfo(badge.font()).family().toStdString(), uiSecondFamily);
    // The catalogue's pictures name the face by its display name.
    EXPECT_EQ(QFontInfo(QFont(QStringLiteral("Oswald"))).family().toStdString(), uiSecondFamily);
}

}  // namespace
