#pragma once
// The small cells the alert views draw in their details: an application (icon and name),
// a remote host (flag and name) and an address line (picture and text).
#include <app_descriptor.h>
#include <controls/app_pixmap.h>
#include <host_descriptor.h>

#include <QPixmap>
#include <QRect>

class QPainter;

// The flag of a host's country (the default flag without one).
QPixmap hostFlagPixmap(const HostDescriptor& host);
// The 16-pixel band and the 16 x 16 square at the left of a cell, vertically centred.
QRect cellStripRect(const QRect& cell);
QRect cellSquareRect(const QRect& cell);

void paintAlertAppCell(QPainter* p, const QRect& cell, const AppDescriptor& app);
void paintAlertHostCell(QPainter* p, const QRect& cell, const HostDescriptor& host);
// A picture at the cell's left, the text 21 pixels further right, elided.
void paintAlertLine(QPainter* p, const QRect& cell, const QPixmap& picture, const QString& text);
