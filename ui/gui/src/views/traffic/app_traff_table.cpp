/*
 * Paints the rows of the side panels' tables and opens their hover pop-ups. The delegates take
 * everything from model roles: icon, text, colour and font for painting, ids and time spans for
 * the pop-ups. iconRect ties the two together, since the painted icon and the pop-up's position
 * both come from it. The view itself adds only a line at its top edge, which must be repainted
 * whenever the top row or its selection changes.
 */
#include "app_traff_table.h"

#include "../info/app_info_popup.h"
#include "../info/app_list_popup.h"

#include <traffic_queries.h>

#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <deque>

CMonitorAppTraffTableView::CMonitorAppTraffTableView(QWidget* parent) : ZVTableView(parent)
{
    QWidget* port = viewport();
    // The line in paintEvent stays at a fixed place while scrolling moves pixels already painted,
    // so the whole viewport is repainted. This also lets the colour follow the new top row.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, port, [port] { port->update(); });
}

void CMonitorAppTraffTableView::paintEvent(QPaintEvent* e)
{
    // The rows go first, so that the line lies over the top one.
    ZVTableView::paintEvent(e);
    // The line under the header takes the selection's colour when the top row is selected.
    QPainter p(viewport());
    // Without a row at the top the index is invalid and the line stays grey.
    const QModelIndex top = indexAt(QPoint(0, 0));
    const bool selected = top.isValid() && selectionModel() && selectionModel()->isSelected(top);
    p.setPen(selected ? QColor(200, 224, 185) : QColor(229, 229, 229));
    p.drawLine(0, 0, width(), 0);
}

void CMonitorAppTraffTableView::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected)
{
    ZVTableView::selectionChanged(selected, deselected);
    viewport()->update();
}

// The unnamed first argument is not used; the view is handed to the base in its place.
CMonitorAppTraffDelegateBase::CMonitorAppTraffDelegateBase(QObject*, QAbstractItemView* view, const QColor& gridColour,
                                                           const QColor& selectedGridColour, int gridFlags)
    : CCustomGridSelectItemDelegate(view, view, gridColour, selectedGridColour, gridFlags), viewport_(view->viewport())
{
    // The hover pop-ups need mouse moves without a pressed button.
    viewport_->setMouseTracking(true);
}

void CMonitorAppTraffDelegateBase::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                         const QModelIndex& index) const
{
    painter->save();
    // Names CCustomGridItemDelegate2 explicitly, going past the direct base class. The save and
    // restore around it keep this cell's pen and font from reaching the next one.
    CCustomGridItemDelegate2::paint(painter, option, index);
    painter->restore();
}

QRect CMonitorAppTraffDelegateBase::iconRect(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QRect r = option.rect;
    r.setLeft(r.left() + (index.column() <= 0 ? 5 : 6));
    const QPixmap pm = index.data(Qt::DecorationRole).value<QPixmap>();
    // Without a picture the rectangle has zero width but keeps its position, so the text starts
    // where the icon would have been.
    if (pm.isNull())
        return QRect(r.x(), r.y(), 0, r.height());
    // Centred vertically: a 16 pixel picture in a 27 pixel row starts (27 - 16) / 2 = 5 pixels
    // down.
    return QRect(QPoint(r.x(), r.y() + (r.height() - pm.height()) / 2), pm.size());
}

void CMonitorAppTraffDelegateBase::paintContent(QPainter* painter, const QStyleOptionViewItem& option,
                                                const QModelIndex& index) const
{
    const QRect icon = iconRect(option, index);
    QRect text = option.rect;
    text.setLeft(icon.right());
    const QPixmap pm = index.data(Qt::DecorationRole).value<QPixmap>();
    if (!pm.isNull()) {
        painter->drawPixmap(icon, pm);
        text.setLeft(text.left() + (index.column() == 0 ? 5 : 2));
    }
    const QString s = index.data(Qt::DisplayRole).toString();
    if (s.isEmpty())
        return;
    painter->setPen(index.data(Qt::ForegroundRole).value<QColor>());
    // The font must be set before the text is elided, because fontMetrics() measures with the
    // painter's current font.
    painter->setFont(index.data(Qt::FontRole).value<QFont>());
    painter->drawText(text, int(Qt::AlignLeft | Qt::AlignVCenter),
                      painter->fontMetrics().elidedText(s, Qt::ElideRight, text.width()));
}

bool CMonitorAppDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                      const QModelIndex& index)
{
    if (event->type() == QEvent::MouseMove && index.column() == 0) {
        const auto* me = static_cast<QMouseEvent*>(event);
        if (me->buttons() == Qt::NoButton && option.rect.contains(me->pos())) {
            const qint64 from = index.data(265).toLongLong();
            const qint64 to = index.data(266).toLongLong();
            const QVariant id = index.data(257);
            // A row whose id is missing or -1 opens no pop-up. The event still goes on to
            // QStyledItemDelegate below, as it does in every other case.
            if (id.isValid() && id.toInt() != -1) {
                const QRect r = iconRect(option, index);
                showAppInfoPopupDelayed(viewport_, r, r, int(id.toUInt()), from, to, 4);
            }
        }
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

bool CMonitorTraffDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                        const QModelIndex& index)
{
    if (event->type() == QEvent::MouseMove && index.column() == 3) {
        const auto* me = static_cast<QMouseEvent*>(event);
        // The rightmost 7 pixels of the cell do not react: in a cell 100 pixels wide, the first 93
        // do.
        const QRect hover = option.rect.adjusted(0, 0, -7, 0);
        if (me->buttons() == Qt::NoButton && hover.contains(me->pos())) {
            const qint64 from = index.data(266).toLongLong();
            const qint64 to = index.data(267).toLongLong();
            const QVariant v = index.data(257);
            const int id = v.isValid() ? v.toInt() : -1;
            // The model hands over its list as a bare pointer in role 264. The cast is unchecked,
            // so the role must point to exactly this deque type; a null pointer or an empty list
            // opens nothing.
            const auto* apps = static_cast<const std::deque<AppStatRow>*>(index.data(264).value<void*>());
            if (apps && !apps->empty())
                showTrafficTypeAppsListPopupDelayed(viewport_, iconRect(option, index), hover, id, from, to, false, 4);
        }
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}
