/*
 * Declares helpers that derive icons and pixmaps from given ones.
 */
#pragma once
#include <QIcon>
#include <QPixmap>

QIcon iconForAllModes(const QPixmap& pixmap);
QPixmap overlayPixmaps(const QPixmap& base, const QPixmap& overlay);
QPixmap pixmapWithOpacity(const QPixmap& pixmap, quint8 alpha);
