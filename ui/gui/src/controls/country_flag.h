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
    const QString& code() const { return code_; }

    explicit CCountryFlag(const QString& code = QString()) : code_(code) {}

private:
    QString code_;
    std::shared_ptr<QPixmap> image_;
};

QString countryName(const QString& code);
