/*
 * Builds icons and pixmaps from given ones without changing the originals; the functions are
 * independent and keep no state.
 */
#include "pixmap_utils.h"

#include <QPainter>

QIcon iconForAllModes(const QPixmap& pixmap)
{
    QIcon icon(pixmap);
    const std::pair<QIcon::Mode, QIcon::State> modes[] = {{QIcon::Disabled, QIcon::On},  {QIcon::Active, QIcon::On},
                                                          {QIcon::Selected, QIcon::On},  {QIcon::Normal, QIcon::Off},
                                                          {QIcon::Disabled, QIcon::Off}, {QIcon::Active, QIcon::Off},
                                                          {QIcon::Selected, QIcon::Off}};
    // Explicit Disabled and Selected entries stop QIcon from deriving those looks, such as a
    // greyed one, by itself.
    for (const auto& [mode, state] : modes)
        icon.addPixmap(pixmap, mode, state);
    return icon;
}

QPixmap overlayPixmaps(const QPixmap& base, const QPixmap& overlay)
{
    QPixmap result(base.size());
    // A new pixmap has undefined contents, so see-through parts need this fill. The result has the
    // size of base, and an overlay reaching past it is cut off.
    result.fill(Qt::transparent);
    QPainter p(&result);
    p.drawPixmap(0, 0, base);
    p.drawPixmap(0, 0, overlay);
    return result;
}

QPixmap pixmapWithOpacity(const QPixmap& pixmap, quint8 alpha)
{
    if (pixmap.isNull() || pixmap.width() == 0 || pixmap.height() == 0 || alpha == 255)
        return pixmap;
    QPixmap result(pixmap.size());
    result.fill(Qt::transparent);
    QPainter p(&result);
    p.drawPixmap(0, 0, pixmap);
    // DestinationIn keeps the drawn colours and multiplies their alpha by that of the fill: with
    // alpha 128, a pixel of alpha 200 ends near 100.
    p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    p.fillRect(result.rect(), QColor(0, 0, 0, alpha));
    p.end();
    return result;
}
