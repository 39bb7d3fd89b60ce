#pragma once
// The eleven user-interface languages: codes, names, flags, which one is loaded since the
// start and which one the user has picked since. A change takes effect after a restart.
#include <QIcon>
#include <QObject>
#include <QString>
#include <QVector>

namespace Strings::Languages {
QString tr(const char* sourceText, const char* disambiguation);
}

class CLanguageInfo : public QObject {
    Q_OBJECT
public:
    static constexpr int languageCount = 11;
    // Indexes in the language list whose menus and dialogs use a font of their own.
    static constexpr int simplifiedChineseIndex = 9;
    static constexpr int traditionalChineseIndex = 10;
    // Where the compiled translations live: the program's resources (":/lang/<code>.qm").
    static QString translationDir();

    static CLanguageInfo& instance();

    QString languageCode(int index) const;
    QString languageName(int index) const;
    int indexOfLanguageCode(const QString& code) const;
    // English always; another language once its file carries at least one translated text.
    bool hasTranslation(int index) const;
    // Whether folder holds <code>.qm with at least one translated text.
    static bool hasTranslationIn(const QString& folder, const QString& code);
    void setCurrentLanguage(const QString& code);
    void changeLanguage(const QString& code);
    bool isWideTextLanguage() const;
    int currentLanguageIndex() const { return current_; }
    int initialLanguageIndex() const { return initial_; }
    QIcon initialLanguageFlag() const;
    // The menu font family for the initial language (Chinese faces for 9 and 10).
    QString menuFontFamily() const;

signals:
    void restartNeeded();

private:
    CLanguageInfo();
    void translateOnce() const;

    QVector<QIcon> flags_;
    int current_ = 0;
    int initial_ = -1;
    mutable QStringList codes_;
    mutable QStringList names_;
};
