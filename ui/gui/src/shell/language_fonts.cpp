/*
 * Builds fonts for the stored interface language and patches existing fonts in place for Russian.
 * Apart from copyFont, the functions depend on uiLanguageIndex(), which reads the setting afresh
 * on each call, so the root manager must be fully constructed before they run.
 */
#include "language_fonts.h"

#include "language_info.h"
#include "root_gui_manager.h"

#include <QFontDatabase>

const char* const uiFirstFamily = "Arial";
const char* const uiSecondFamily = "Roboto Condensed";

namespace {
const char* const russianSecond = "Open Sans Condensed Light";
const char* const russianInstalled = "Open Sans Condensed";
const char* const zhCN = "Microsoft YaHei UI";
const char* const zhTW = "Microsoft JhengHei UI";

// For Chinese the requested family is overridden, so uiFont and uiFont2 return the same face
// there.
QFont make(const char* family, int pointSize, int weight)
{
    QFont f(QString::fromLatin1(family), pointSize, weight, false);
    switch (uiLanguageIndex()) {
    case 2:
        f.setFamily(zhCN);
        break;
    case 3:
        f.setFamily(zhTW);
        break;
    default:
        break;
    }
    return f;
}
}  // namespace

// Gives 1 for Russian, 2 and 3 for Simplified and Traditional Chinese, and 0 for everything else,
// an empty code included. These are not positions in CLanguageInfo's list, where Russian is 8.
int uiLanguageIndex()
{
    // The stored choice, not the loaded translation: fonts follow a change before the restart.
    const QString code = CRootGUIManager::instance().localSettings()->language();
    if (code == Strings::Languages::tr("ru_RU", "Internal string, don't translate it, please"))
        return 1;
    if (code == Strings::Languages::tr("zh_CN", "Internal string, don't translate it, please"))
        return 2;
    if (code == Strings::Languages::tr("zh_TW", "Internal string, don't translate it, please"))
        return 3;
    return 0;
}

bool isRussianUiLanguage() { return uiLanguageIndex() == 1; }

bool isChineseUiLanguage()
{
    const int i = uiLanguageIndex();
    return i == 2 || i == 3;
}

QFont uiFont(int pointSize, int weight) { return make(uiFirstFamily, pointSize, weight); }

QFont uiFont2(int pointSize, int weight) { return make(uiSecondFamily, pointSize, weight); }

QFont uiFont2Adjusted(int pointSize, int extra)
{
    QFont f(QString::fromLatin1(uiSecondFamily), pointSize);
    adjustFontForRussian(f, extra);
    return f;
}

void adjustFontForRussian(QFont& font, int extra)
{
    if (uiLanguageIndex() != 1)
        return;
    font.setFamily(russianSecond);
    font.setBold(true);
    if (extra == 0)
        return;
    // A Qt font reports -1 for whichever of point and pixel size is not in use, so extra goes to
    // the other: 12 points with extra -2 becomes 10.
    if (font.pointSize() != -1)
        font.setPointSize(font.pointSize() + extra);
    else if (font.pixelSize() != -1)
        font.setPixelSize(font.pixelSize() + extra);
}

void applyRussianFontFallback(QFont& font, bool preferInstalled)
{
    if (uiLanguageIndex() != 1)
        return;
    if (preferInstalled) {
        // When the family is not installed the font keeps its own, but bold is still cleared
        // below.
        if (QFontDatabase().families().contains(QString::fromLatin1(russianInstalled), Qt::CaseSensitive))
            font.setFamily(russianInstalled);
    } else {
        font.setFamily(russianSecond);
    }
    font.setBold(false);
}

void setUiPixelSize(QFont& font, int pixelSize, int extra)
{
    font.setPixelSize(uiLanguageIndex() == 1 ? pixelSize + extra : pixelSize);
}

// Italics and a size set in pixels are not carried over.
QFont copyFont(const QFont& font) { return QFont(font.family(), font.pointSize(), font.weight(), false); }
