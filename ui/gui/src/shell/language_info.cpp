/*
 * Keeps the fixed language table and two positions in it: the language the program started with
 * and the one picked since. Codes from the settings are turned into table indexes, and an unknown
 * code counts as English. The first setCurrentLanguage call fixes the initial language; later
 * changes are compared with it to decide whether a restart is due. Codes and names pass through
 * the installed translator once and are then cached.
 */
#include "language_info.h"

#include <QCoreApplication>
#include <QDir>
#include <QPixmap>
#include <QTranslator>

namespace {

// Matches the source and comment pair that QT_TRANSLATE_NOOP3 leaves behind. The macro drops its
// context argument, so Strings::Languages::tr has to supply the same context again at lookup.
struct text_t {
    const char* source;
    const char* comment;
};

struct language_t {
    text_t code;
    text_t name;
    const char* flag;
};

// The order is a contract: the Chinese index constants, isWideTextLanguage and the language menu
// all address languages by position. An entry inserted in the middle shifts those numbers, and the
// entry count has to match languageCount.
const language_t languages[CLanguageInfo::languageCount] = {
    {QT_TRANSLATE_NOOP3("Strings::Languages", "en_US", "Internal string, don't translate it, please"),
     QT_TRANSLATE_NOOP3("Strings::Languages", "English", "\"Application Language\" combobox english language option"),
     ":/GeoIP_Flags/us.png"},
    {QT_TRANSLATE_NOOP3("Strings::Languages", "es_ES", "Internal string, don't translate it, please"),
     QT_TRANSLATE_NOOP3("Strings::Languages", "Spanish", "\"Application Language\" combobox spanish language option"),
     ":/GeoIP_Flags/es.png"},
    {QT_TRANSLATE_NOOP3("Strings::Languages", "de_DE", "Internal string, don't translate it, please"),
     QT_TRANSLATE_NOOP3("Strings::Languages", "German", "\"Application Language\" combobox german language option"),
     ":/GeoIP_Flags/de.png"},
    {QT_TRANSLATE_NOOP3("Strings::Languages", "fr_FR", "Internal string, don't translate it, please"),
     QT_TRANSLATE_NOOP3("Strings::Languages", "French", "\"Application Language\" combobox french language option"),
     ":/GeoIP_Flags/fr.png"},
    {QT_TRANSLATE_NOOP3("Strings::Languages", "it_IT", "Internal string, don't translate it, please"),
     QT_TRANSLATE_NOOP3("Strings::Languages", "Italian", "\"Application Language\" combobox italian language option"),
     ":/GeoIP_Flags/it.png"},
    {QT_TRANSLATE_NOOP3("Strings::Languages", "ja_JP", "Internal string, don't translate it, please"),
     QT_TRANSLATE_NOOP3("Strings::Languages", "Japanese", "\"Application Language\" combobox japanese language option"),
     ":/GeoIP_Flags/jp.png"},
    {QT_TRANSLATE_NOOP3("Strings::Languages", "ko_KR", "Internal string, don't translate it, please"),
     QT_TRANSLATE_NOOP3("Strings::Languages", "Korean", "\"Application Language\" combobox korean language option"),
     ":/GeoIP_Flags/kr.png"},
    {QT_TRANSLATE_NOOP3("Strings::Languages", "pt_BR", "Internal string, don't translate it, please"),
     QT_TRANSLATE_NOOP3("Strings::Languages", "Portuguese (Brazilian)",
                        "\"Application Language\" combobox brazilian portuguese language option"),
     ":/GeoIP_Flags/br.png"},
    {QT_TRANSLATE_NOOP3("Strings::Languages", "ru_RU", "Internal string, don't translate it, please"),
     QT_TRANSLATE_NOOP3("Strings::Languages", "Russian", "\"Application Language\" combobox russian language option"),
     ":/GeoIP_Flags/ru.png"},
    {QT_TRANSLATE_NOOP3("Strings::Languages", "zh_CN", "Internal string, don't translate it, please"),
     QT_TRANSLATE_NOOP3("Strings::Languages", "Chinese Simplified",
                        "\"Application Language\" simplified chinese language option"),
     ":/GeoIP_Flags/cn.png"},
    {QT_TRANSLATE_NOOP3("Strings::Languages", "zh_TW", "Internal string, don't translate it, please"),
     QT_TRANSLATE_NOOP3("Strings::Languages", "Chinese Traditional",
                        "\"Application Language\" combobox traditional chinese language option"),
     ":/GeoIP_Flags/cn.png"},
};

}  // namespace

QString Strings::Languages::tr(const char* sourceText, const char* disambiguation)
{
    return QCoreApplication::translate("Strings::Languages", sourceText, disambiguation);
}

QString CLanguageInfo::translationDir() { return QStringLiteral(":/lang"); }

CLanguageInfo& CLanguageInfo::instance()
{
    static CLanguageInfo info;
    return info;
}

CLanguageInfo::CLanguageInfo()
{
    // QPixmap needs a running GUI application, so the first instance() call must come after that
    // object exists.
    for (const language_t& l : languages)
        flags_ << QIcon(QPixmap(QString::fromLatin1(l.flag)));
}

// Fills both lists on first use and then leaves them alone, so the names stay in the language
// whose translator was installed at that moment. Install the translator before anything asks for a
// code or name.
void CLanguageInfo::translateOnce() const
{
    if (!codes_.isEmpty())
        return;
    for (const language_t& l : languages) {
        codes_ << Strings::Languages::tr(l.code.source, l.code.comment);
        names_ << Strings::Languages::tr(l.name.source, l.name.comment);
    }
}

QString CLanguageInfo::languageCode(int index) const
{
    if (index < 0 || index >= languageCount)
        return {};
    translateOnce();
    return codes_[index];
}

QString CLanguageInfo::languageName(int index) const
{
    if (index < 0 || index >= languageCount)
        return {};
    translateOnce();
    return names_[index];
}

// Falls back to 0, English, for an empty or unlisted code, so the result can always be used as an
// index but does not tell whether the code was found.
int CLanguageInfo::indexOfLanguageCode(const QString& code) const
{
    if (code.isEmpty())
        return 0;
    for (int i = 0; i < languageCount; ++i)
        if (languageCode(i) == code)
            return i;
    return 0;
}

bool CLanguageInfo::hasTranslation(int index) const
{
    // English is the language of the source texts and needs no file.
    if (index == 0)
        return true;
    if (index < 0 || index >= languageCount)
        return false;
    return hasTranslationIn(translationDir(), languageCode(index));
}

bool CLanguageInfo::hasTranslationIn(const QString& folder, const QString& code)
{
    const QDir dir(folder);
    const QString file = code + QStringLiteral(".qm");
    // The file name must match exactly, case included, so "ru_ru.qm" does not count for "ru_RU".
    if (!dir.exists() || !dir.entryList(QDir::Files).contains(file))
        return false;
    // Every listed language gets a file; one without a single translated text would only
    // show English after the restart, so it is not offered.
    QTranslator translator;
    return translator.load(dir.filePath(file)) && !translator.isEmpty();
}

void CLanguageInfo::setCurrentLanguage(const QString& code)
{
    const int index = indexOfLanguageCode(code);
    // Only the first call sets the initial language, since the loaded translation stays the same
    // until the restart; -1 marks that no call has been made yet.
    if (initial_ == -1)
        initial_ = index;
    current_ = index;
}

// Compares with the language at the start, not with the previous pick: started in English,
// choosing German emits restartNeeded, and going back to English emits nothing.
void CLanguageInfo::changeLanguage(const QString& code)
{
    setCurrentLanguage(code);
    if (current_ != initial_)
        emit restartNeeded();
}

// Spanish, Brazilian Portuguese and Russian by table position.
bool CLanguageInfo::isWideTextLanguage() const { return current_ == 1 || current_ == 7 || current_ == 8; }

// Before the first setCurrentLanguage call the index is -1, hence the empty icon.
QIcon CLanguageInfo::initialLanguageFlag() const { return initial_ < 0 ? QIcon() : flags_[initial_]; }

QString CLanguageInfo::menuFontFamily() const
{
    if (initial_ == simplifiedChineseIndex)
        return QStringLiteral("Microsoft YaHei UI");
    if (initial_ == traditionalChineseIndex)
        return QStringLiteral("Microsoft JhengHei UI");
    return QStringLiteral("Arial");
}
