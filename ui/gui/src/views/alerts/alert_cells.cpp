#include "alert_cells.h"

#include <controls/country_flag.h>

#include <QFontMetrics>
#include <QImage>
#include <QPainter>

QPixmap alertAppPixmap(const AppDescriptor& app)
{
    QPixmap pm;
    if (app.icon) {
        if (!app.icon->png.empty())
            pm.loadFromData(reinterpret_cast<const uchar*>(app.icon->png.data()), uint(app.icon->png.size()), "PNG");
        else if (app.icon->width > 0 && app.icon->height > 0 &&
                 app.icon->argb.size() >= std::size_t(app.icon->width) * std::size_t(app.icon->height))
            pm = QPixmap::fromImage(QImage(reinterpret_cast<const uchar*>(app.icon->argb.data()), app.icon->width,
                                           app.icon->height, app.icon->width * 4, QImage::Format_ARGB32));
    }
    if (pm.isNull())
        pm = QPixmap(QString::fromLatin1(app.fallbackIcon()));
    if (pm.isNull()) {
        // A plain window glyph, so a missing picture still reads as a program.
        pm = QPixmap(16, 16);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setPen(QColor(120, 128, 140));
        p.setBrush(QColor(236, 240, 244));
        p.drawRect(1, 2, 13, 11);
        p.fillRect(2, 3, 12, 3, QColor(98, 138, 190));
    }
    if (pm.size() != QSize(16, 16))
        pm = pm.scaled(16, 16, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return pm;
}

QPixmap hostFlagPixmap(const HostDescriptor& host)
{
    return CCountryFlag::forCountry(QString::fromStdString(host.countryCode)).pixmap();
}

QRect cellStripRect(const QRect& cell)
{
    return QRect(cell.left(), cell.top() + (cell.height() - 16) / 2, cell.width(), 16);
}

QRect cellSquareRect(const QRect& cell)
{
    return QRect(cell.left(), cell.top() + (cell.height() - 16) / 2, 16, 16);
}

void paintAlertLine(QPainter* p, const QRect& cell, const QPixmap& picture, const QString& text)
{
    if (!picture.isNull())
        p->drawPixmap(cell.left(), cell.top() + (cell.height() - picture.height() + 1) / 2, picture);
    const QRect t = cell.adjusted(21, 0, 0, 0);
    p->drawText(t, Qt::AlignLeft | Qt::AlignVCenter, p->fontMetrics().elidedText(text, Qt::ElideRight, t.width()));
}

void paintAlertAppCell(QPainter* p, const QRect& cell, const AppDescriptor& app)
{
    paintAlertLine(p, cell, alertAppPixmap(app), app.displayName());
}

void paintAlertHostCell(QPainter* p, const QRect& cell, const HostDescriptor& host)
{
    paintAlertLine(p, cell, hostFlagPixmap(host), host.displayName());
}
