/*
 * Draws one-line cells of picture and text; the application and host cells resolve their picture
 * and name and hand both to paintAlertLine().
 */
#include "alert_cells.h"

#include <controls/app_pixmap.h>
#include <controls/country_flag.h>

#include <QFontMetrics>
#include <QImage>
#include <QPainter>

QPixmap hostFlagPixmap(const HostDescriptor& host)
{
    return CCountryFlag::forCountry(QString::fromStdString(host.countryCode)).pixmap();
}

QRect cellStripRect(const QRect& cell)
{
    // A cell 72 high gives (72 - 16) / 2 = 28, so the band covers rows 28 to 43.
    return QRect(cell.left(), cell.top() + (cell.height() - 16) / 2, cell.width(), 16);
}

QRect cellSquareRect(const QRect& cell) { return QRect(cell.left(), cell.top() + (cell.height() - 16) / 2, 16, 16); }

void paintAlertLine(QPainter* p, const QRect& cell, const QPixmap& picture, const QString& text)
{
    // The + 1 rounds an odd remainder down the cell: a picture 11 high in 16 starts at 3, not 2.
    if (!picture.isNull())
        p->drawPixmap(cell.left(), cell.top() + (cell.height() - picture.height() + 1) / 2, picture);
    const QRect t = cell.adjusted(21, 0, 0, 0);
    p->drawText(t, Qt::AlignLeft | Qt::AlignVCenter, p->fontMetrics().elidedText(text, Qt::ElideRight, t.width()));
}

void paintAlertAppCell(QPainter* p, const QRect& cell, const AppDescriptor& app)
{
    paintAlertLine(p, cell, appPixmap(app), app.displayName());
}

void paintAlertHostCell(QPainter* p, const QRect& cell, const HostDescriptor& host)
{
    paintAlertLine(p, cell, hostFlagPixmap(host), host.displayName());
}
