#pragma once
// Country flags, cached for the whole program, and display names of country codes.
#include <QPixmap>
#include <QString>

#include <memory>

class CCountryFlag {
public:
    static CCountryFlag& forCountry(const QString& code);
    static CCountryFlag& defaultFlag();

    QPixmap pixmap();
    const QString& code() const { return m_code; }

    explicit CCountryFlag(const QString& code = QString()) : m_code(code) {}

private:
    QString m_code;
    std::shared_ptr<QPixmap> m_image;
};

QString countryName(const QString& code);
