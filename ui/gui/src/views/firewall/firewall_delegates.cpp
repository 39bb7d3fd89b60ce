/*
 * Each paint asks headerRow about the index first and hands ordinary rows to its base class. For
 * the header row it saves the painter, fills the cell, draws the grid and adds what its column
 * shows: the title, the fold arrow or nothing. The test relies on the model giving the header's
 * check state in every column, so the whole row switches together.
 */
#include "firewall_delegates.h"

#include <QPainter>

namespace {

// The check state doubles as the header mark: 2 is folded and 3 unfolded, while ordinary rows give
// 0, 1 or no value. Changing these numbers in the model breaks the test here.
bool headerRow(const QModelIndex& index)
{
    const QVariant v = index.data(Qt::CheckStateRole);
    return v.isValid() && (v.toInt() == 2 || v.toInt() == 3);
}

// The fill is opaque, so it has to come before drawGrid or it would cover the grid line.
void whiteCell(QPainter* painter, const QStyleOptionViewItem& option)
{
    painter->fillRect(option.rect, QColor(255, 255, 255, 255));
}

}  // namespace

bool CFwlAppsDelegate::isInactiveAppsHeader(const QModelIndex& index) const { return headerRow(index); }
bool CFwlCheckBoxDelegate::isInactiveAppsHeader(const QModelIndex& index) const { return headerRow(index); }
bool CFwlGraphItemDelegate::isInactiveAppsHeader(const QModelIndex& index) const { return headerRow(index); }
bool CFwlSpeedDelegate::isInactiveAppsHeader(const QModelIndex& index) const { return headerRow(index); }

void CFwlAppsDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    if (!isInactiveAppsHeader(index)) {
        CCustomSpacingItemDelegate::paint(painter, option, index);
        return;
    }
    painter->save();
    whiteCell(painter, option);
    drawGrid(painter, option, index);
    QRect r = option.rect.adjusted(leftSpacing, 0, -rightSpacing, 0);
    const QVariant a = index.data(Qt::TextAlignmentRole);
    const int align = a.isValid() ? a.toInt() : int(option.displayAlignment);
    const QString text = index.data(Qt::DisplayRole).toString();
    if (!text.isEmpty()) {
        const QVariant f = index.data(Qt::FontRole);
        if (f.isValid())
            painter->setFont(f.value<QFont>());
        // The metrics are taken after the model's font is set, so the text is cut to the width it
        // will really have.
        const QFontMetrics fm(painter->font());
        const QString shown = fm.elidedText(text, Qt::ElideRight, r.width());
        const QVariant c = index.data(Qt::ForegroundRole);
        if (c.isValid())
            painter->setPen(c.value<QColor>());
        // An odd font height can't be centred evenly, so the text goes up one pixel: a height of
        // 15 shifts, 16 does not.
        if (fm.height() % 2 == 1)
            r.translate(0, -1);
        // Fully centred text is moved to the left edge; other alignments keep their horizontal
        // part and are centred vertically.
        const int flags = align == int(Qt::AlignHCenter | Qt::AlignVCenter) ? int(Qt::AlignLeft | Qt::AlignVCenter)
                                                                            : align | Qt::AlignVCenter;
        painter->drawText(r, flags, shown);
    }
    painter->restore();
}

void CFwlCheckBoxDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    if (!isInactiveAppsHeader(index)) {
        CCheckBoxDelegate::paint(painter, option, index);
        return;
    }
    painter->save();
    whiteCell(painter, option);
    drawGrid(painter, option, index);
    const QRect r = option.rect.adjusted(leftSpacing, 0, 0, 0);
    // The arrow sits 5 pixels after the left spacing and is centred in height: in a row of 30 a 10
    // pixel arrow starts 10 down. Until a pixmap is set the cell stays without an arrow.
    const QPixmap& p = index.data(Qt::CheckStateRole).toInt() == 3 ? expanded_ : collapsed_;
    if (!p.isNull())
        painter->drawPixmap(r.left() + 5, r.top() + (r.height() - p.height()) / 2, p);
    painter->restore();
}

// The header has no graph, so its cell gets only the background and grid line.
void CFwlGraphItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    if (!isInactiveAppsHeader(index)) {
        CGraphItemDelegate::paint(painter, option, index);
        return;
    }
    painter->save();
    whiteCell(painter, option);
    drawGrid(painter, option, index);
    painter->restore();
}

// As in the graph column, the header shows no rate here.
void CFwlSpeedDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    if (!isInactiveAppsHeader(index)) {
        CCustomSpacingItemDelegate::paint(painter, option, index);
        return;
    }
    painter->save();
    whiteCell(painter, option);
    drawGrid(painter, option, index);
    painter->restore();
}
