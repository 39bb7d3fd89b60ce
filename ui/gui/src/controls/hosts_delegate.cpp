/*
 * Paints table cells that list hosts and asks for the host pop-up as the pointer moves over them.
 * A cell's data comes from its index as a HostListRecord pointer; paint() lets the grid delegate
 * draw the background, then hands the record to moreButton. editorEvent() hit-tests against the
 * same inset rectangle, repaints when the button's look is out of date and emits
 * hostListPopupRequested. The firewall variant asks isBlocked() first and leaves such rows blank
 * apart from their grid.
 */
#include "hosts_delegate.h"

#include <QAbstractItemView>
#include <QCursor>
#include <QMouseEvent>
#include <QPainter>

namespace {
const HostListRecord* recordOf(const QModelIndex& index)
{
    // Null when the role holds no such pointer, so callers test the result before using it.
    return index.data(Qt::UserRole + 3).value<const HostListRecord*>();
}
}  // namespace

CHostsDelegate::CHostsDelegate(QAbstractItemView* view, const QColor& lineColour, const QColor& selectedLineColour,
                               int gridFlags)
    : CCustomSpacingItemDelegate(view, lineColour, selectedLineColour, gridFlags)
{
    customContent = true;
    // Without tracking, Qt reports moves only while a button is held, and plain hovering would not
    // reach editorEvent().
    if (view)
        view->setMouseTracking(true);
}

void CHostsDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // Background and grid only: the host list takes the place of the spacing delegate's content.
    CCustomGridItemDelegate::paint(painter, option, index);  // NOLINT(bugprone-parent-virtual-call)
    const HostListRecord* record = recordOf(index);
    if (!record)
        return;
    painter->save();
    const QPoint mouse = view_ ? view_->viewport()->mapFromGlobal(QCursor::pos()) : QPoint(-1, -1);
    moreButton.paintHostList(painter, option.rect.adjusted(leftSpacing, 0, -rightSpacing, 0), mouse, record);
    painter->restore();
}

bool CHostsDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                 const QModelIndex& index)
{
    QWidget* viewport = view_ ? view_->viewport() : nullptr;
    const QPoint mouse = viewport ? viewport->mapFromGlobal(QCursor::pos()) : QPoint(-1, -1);
    const QRect r = option.rect.adjusted(leftSpacing, 0, -rightSpacing, 0);
    // One moreButton serves the delegate's cells, so the comparison is with the state it painted
    // last.
    if (viewport && moreButton.stateWouldChangeInCell(r, mouse))
        viewport->update(r);
    if (event->type() == QEvent::MouseMove && static_cast<QMouseEvent*>(event)->button() == Qt::NoButton) {
        const HostListRecord* record = recordOf(index);
        if (record && !record->hosts.isEmpty()) {
            const QPoint pos = static_cast<QMouseEvent*>(event)->pos();
            const QRect b = moreButton.buttonRect(r);
            const QRect i = hostIconRect(r);
            QRect anchor;
            // With a single host no button is painted, so its area must not open the pop-up.
            if (b.contains(pos) && record->hosts.size() > 1)
                anchor = b;
            else if (i.contains(pos))
                anchor = i;
            if (!anchor.isNull()) {
                const QVariant row = index.data(Qt::UserRole + 2);
                // A row without an identifier is sent as 4294967295.
                emit hostListPopupRequested(viewport, anchor, row.isValid() ? row.toUInt() : quint32(-1), record);
            }
        }
    }
    // Not the spacing delegate's: a hosts cell has no close button and emits no mouseEvent.
    // NOLINTNEXTLINE(bugprone-parent-virtual-call)
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

bool CFwlHostsDelegate::isBlocked(const QModelIndex& index) const
{
    // A missing check state converts to 0, which counts as not blocked.
    const int state = index.data(Qt::CheckStateRole).toInt();
    return state == 2 || state == 3;
}

void CFwlHostsDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    if (isBlocked(index)) {
        painter->save();
        painter->fillRect(option.rect, QColor(255, 255, 255));
        // The base paint is skipped for these rows, so the grid has to be drawn here.
        drawGrid(painter, option, index);
        painter->restore();
        return;
    }
    CHostsDelegate::paint(painter, option, index);
}
