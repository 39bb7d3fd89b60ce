#pragma once
// The twelve colour themes of the graphs and statistics: 123 colour roles, of which eight
// follow the skin, a download and an upload picture per skin, the application palette and
// the pop-up menu style sheet.
#include <QColor>
#include <QObject>
#include <QPalette>
#include <QPixmap>
#include <QVector>

class QWidget;

class CSkinInfo : public QObject {
    Q_OBJECT
public:
    static constexpr int colorCount = 123;
    static constexpr int pictureCount = 24;
    static constexpr int skinCount = 12;

    static CSkinInfo& instance();

    const QPalette& palette() const { return palette_; }
    QColor& color(unsigned role);
    QPixmap& pixmap(int index);
    void setSkin(int index);
    int skin() const { return skin_; }
    static QString skinName(unsigned index);
    static const QString& menuStyleSheet();

    static bool isSkinnedRole(unsigned role);

signals:
    void skinUpdated();

private:
    CSkinInfo();

    QPalette palette_;
    QVector<QColor> colors;
    QVector<QPixmap> pictures_;
    int skin_ = 0;
};

void setupMenuStyle(QWidget* widget);
