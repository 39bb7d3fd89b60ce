#pragma once
// The small "+N more" button of list cells, and the host-list cell painting built on it.
#include <QMetaType>
#include <QString>
#include <QVector>

#include "pixmap_button_painter.h"

class CCountryFlag;

// The hosts of one table row, as the firewall and traffic models hand them to the
// delegates (a pointer under Qt::UserRole + 3).
struct HostListEntry {
    QString name;
    CCountryFlag* flag = nullptr;  // a cache entry: valid for the life of the program
};
struct HostListRecord {
    QVector<HostListEntry> hosts;
};
Q_DECLARE_METATYPE(const HostListRecord*)

class CMoreButtonPainter : public CPixmapButtonPainter {
public:
    CMoreButtonPainter();

    QSize sizeHint(QPainter* painter);
    QSize size() const { return CPixmapButtonPainter::size(); }
    void paint(QPainter* painter, const QPoint& topLeft, const QPoint& mousePos, quint32 count, bool fit);

    QRect buttonRect(const QRect& cell) const;
    bool stateWouldChangeInCell(const QRect& cell, const QPoint& mousePos) const;
    void paintHostList(QPainter* painter, const QRect& cell, const QPoint& mousePos, const HostListRecord* record);

    static QString buttonText(quint32 count);

private:
    int fontPointSize = 7;
    QSize cachedSize;
    int minimumWidth_;
    int maximumWidth_ = 80;
};

QRect hostIconRect(const QRect& cell);
