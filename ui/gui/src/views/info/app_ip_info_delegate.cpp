/*
 * Draws one byte cell from left to right: the arrow's place, a gap, then the number shortened to
 * the room that is left. Whether the arrow appears is decided at paint time from the mouse
 * position.
 */
#include "app_ip_info_delegate.h"

#include <QAbstractItemView>
#include <QCursor>
#include <QPainter>

CAppIpInfoDelegate::CAppIpInfoDelegate(QAbstractItemView* view, const QPixmap& arrow, const QColor& lineColour,
                                       int gridFlags)
    : CCustomSpacingGridItemDelegate(view, lineColour, gridFlags), view_(view), arrow_(arrow)
{
    // Without tracking, a widget gets mouse moves only while a button is pressed.
    if (view_)
        view_->setMouseTracking(true);
}

void CAppIpInfoDelegate::paintContent(QPainter* painter, const QStyleOptionViewItem& option,
                                      const QModelIndex& index) const
{
    const QRect r = option.rect.adjusted(leftSpacing, 0, -rightSpacing, 0);
    QString text = index.data(Qt::DisplayRole).toString();
    const bool hasArrow = !arrow_.isNull();
    int w = hasArrow ? arrow_.width() : 0;
    int t = 0;
    if (!text.isEmpty()) {
        if (hasArrow)
            w += iconSpacing;
        painter->setFont(index.data(Qt::FontRole).value<QFont>());
        text = painter->fontMetrics().elidedText(text, Qt::ElideRight, r.width() - w);
        t = painter->fontMetrics().horizontalAdvance(text);
    }
    int x = r.left();
    if (hasArrow) {
        const int h = arrow_.height();
        // An odd arrow height moves it down one pixel: a 7 pixel arrow in a 20 pixel row sits at 6
        // + 1 = 7.
        const int y = r.top() + (r.height() - h) / 2 + (h % 2);
        if (view_) {
            const QPoint at = view_->viewport()->mapFromGlobal(QCursor::pos());
            if (view_->indexAt(at).row() == index.row())
                painter->drawPixmap(x, y, arrow_);
        }
        // Advances whether or not the arrow was drawn, so the number does not jump.
        x += arrow_.width();
        if (!text.isEmpty())
            x += iconSpacing;
    }
    if (text.isEmpty())
        return;
    painter->setPen(index.data(Qt::ForegroundRole).value<QColor>());
    // An odd font height lifts the text by one pixel.
    const int up = painter->fontMetrics().height() % 2;
    painter->drawText(QRect(x, r.top() - up, t, r.height()), Qt::AlignLeft | Qt::AlignVCenter, text);
}
