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

    const QPalette& palette() const { return m_palette; }
    QColor& color(unsigned role);
    QPixmap& pixmap(int index);
    void setSkin(int index);
    int skin() const { return m_skin; }
    static QString skinName(unsigned index);
    static const QString& menuStyleSheet();

    static bool isSkinnedRole(unsigned role);

signals:
    void skinUpdated();

private:
    CSkinInfo();

    QPalette m_palette;
    QVector<QColor> m_colors;
    QVector<QPixmap> m_pictures;
    int m_skin = 0;
};

void setupMenuStyle(QWidget* widget);
