#pragma once
// The small "+N more" button of list cells, and the application and host cells built on it.
// The cells draw with the painter's pen and font; a cell rectangle is in the viewport's
// coordinates; mousePos (viewport coordinates) decides the button's hover state.
#include <QMetaType>
#include <QString>
#include <QVector>

#include "pixmap_button_painter.h"

class CCountryFlag;
class QMouseEvent;
class AppDescriptor;
class HostDescriptor;
struct AppStatRow;
struct HostAppsRow;
template <typename Row>
struct StatResult;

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

    // Where the button stands in a cell: right-aligned, vertically centred; as wide as
    // sizeHint(painter) with a painter, else as the pixmap.
    QPoint buttonTopLeft(const QRect& cell, QPainter* painter = nullptr);
    bool hoverStateWouldChange(const QRect& cell, const QMouseEvent* event) const;
    // The 16 x 16 square at the cell's left edge, and that square widened to the cell's right edge.
    static QRect leadingIconRect(const QRect& cell);
    static QRect leadingRowRect(const QRect& cell);

    // One application: its 16 x 16 picture, then its name elided to the rest of the cell.
    void paintApp(QPainter* painter, const QRect& cell, const QPoint& mousePos, const AppDescriptor& app);
    // The first application of the rows, looked up in the local data store, and for two
    // or more the button counting the others; nothing without a local data store.
    void paintAppList(QPainter* painter, const QRect& cell, const QPoint& mousePos, const StatResult<AppStatRow>& apps);
    // The first host of a host summary with its flag, and for two or more the button
    // sized to its text counting the others.
    void paintHostList(QPainter* painter, const QRect& cell, const QPoint& mousePos,
                       const StatResult<HostAppsRow>& hosts);

private:
    int fontPointSize = 7;
    QSize cachedSize;
    int minimumWidth_;
    int maximumWidth_ = 80;
};

QRect hostIconRect(const QRect& cell);

// One host: its country flag, then its name (the address when it has none) elided to the rest.
void paintHostCell(QPainter* painter, const QRect& cell, int state, const HostDescriptor& host);
