/*
 * Draws the button that counts the entries a cell has no room for, and the host cell around it.
 * paintHostList() places the button with buttonRect(), shows the first host and gives the text
 * what room remains. The hover test uses that same rectangle, so a cell must be passed identically
 * to painting and testing. The look and the hover state come from the pixmap painter underneath.
 */
#include "more_button_painter.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPainter>

#include "country_flag.h"

CMoreButtonPainter::CMoreButtonPainter()
    : CPixmapButtonPainter(QPixmap(":/Shared/n_more.png"), QPixmap(":/Shared/n_more_hover.png"),
                           QPixmap(":/Shared/n_more_pressed.png"), QMargins(5, 5, 5, 5)),
      minimumWidth_(CPixmapButtonPainter::size().width())
{}

QString CMoreButtonPainter::buttonText(quint32 count)
{
    return QCoreApplication::translate("Strings::Shared", "+%1 more",
                                       "Means \"plus some more apps\", button text. %1 is an amount of apps.")
        .arg(count);
}

// Measures the widest label, with 999, once and keeps the result, so the first painter's font
// decides the width. A text of 40 pixels gives 46, and one of 90 is held to 80; the pixmap's own
// width is the lower bound and wins over the maximum.
QSize CMoreButtonPainter::sizeHint(QPainter* painter)
{
    if (!cachedSize.isEmpty())
        return cachedSize;
    QFont f = painter->font();
    f.setPointSize(fontPointSize);
    const int w = QFontMetrics(f).horizontalAdvance(buttonText(999));
    // The 6 extra pixels match those paintInRect() withholds from the text, so a label that was
    // not capped is not elided.
    const int width = qMax(qMin(maximumWidth_, w + 6), minimumWidth_);
    cachedSize = QSize(width, CPixmapButtonPainter::size().height());
    return cachedSize;
}

void CMoreButtonPainter::paint(QPainter* painter, const QPoint& topLeft, const QPoint& mousePos, quint32 count,
                               bool fit)
{
    painter->save();
    painter->setPen(QColor(255, 255, 255, 255));
    QFont f = painter->font();
    f.setPointSize(fontPointSize);
    painter->setFont(f);
    // Larger counts show as 999, the number sizeHint() measured.
    const QString text = buttonText(count < 1000 ? count : 999);
    // Fitting stretches the picture to sizeHint(); otherwise it keeps its natural size and the
    // text is not shortened.
    if (fit)
        paintInRect(painter, QRect(topLeft, sizeHint(painter)), mousePos, text);
    else
        CPixmapButtonPainter::paint(painter, topLeft, mousePos, text);
    painter->restore();
}

QRect CMoreButtonPainter::buttonRect(const QRect& cell) const
{
    const QSize s = size();
    // QRect::right() is the last column inside the cell, hence the 1: in a cell of columns 0 to
    // 99, a button 30 wide starts at 70.
    return QRect(QPoint(cell.right() - s.width() + 1, cell.top() + (cell.height() - s.height()) / 2), s);
}

bool CMoreButtonPainter::stateWouldChangeInCell(const QRect& cell, const QPoint& mousePos) const
{
    return stateWouldChange(buttonRect(cell).topLeft(), mousePos);
}

QPoint CMoreButtonPainter::buttonTopLeft(const QRect& cell, QPainter* painter)
{
    // With a painter this may fill the cached size, which is why the method is not const.
    const int width = painter ? sizeHint(painter).width() : size().width();
    return QPoint(cell.left() + cell.width() - width, cell.top() + (cell.height() - size().height()) / 2);
}

bool CMoreButtonPainter::hoverStateWouldChange(const QRect& cell, const QMouseEvent* event) const
{
    return stateWouldChangeInCell(cell, event->pos());
}

QRect CMoreButtonPainter::leadingIconRect(const QRect& cell)
{
    return QRect(cell.left(), cell.top() + (cell.height() - 16) / 2, 16, 16);
}

QRect CMoreButtonPainter::leadingRowRect(const QRect& cell)
{
    return QRect(cell.left(), cell.top() + (cell.height() - 16) / 2, cell.width(), 16);
}

QRect hostIconRect(const QRect& cell) { return CMoreButtonPainter::leadingIconRect(cell); }

void CMoreButtonPainter::paintHostList(QPainter* painter, const QRect& cell, const QPoint& mousePos,
                                       const HostListRecord* record)
{
    if (!record || record->hosts.isEmpty())
        return;
    int textRight = cell.right();
    if (record->hosts.size() > 1) {
        const QRect b = buttonRect(cell);
        // The first host is shown by name, so three hosts give a count of 2.
        paint(painter, b.topLeft(), mousePos, quint32(record->hosts.size() - 1), false);
        // The right edge is inclusive: with the button at 70 the text ends at 64, leaving columns
        // 65 to 69 free.
        textRight = b.left() - 5 - 1;
    }
    const HostListEntry& first = record->hosts.first();
    // A host without a flag gets the default one, so the name still starts after a picture.
    const QPixmap flag = (first.flag ? *first.flag : CCountryFlag::defaultFlag()).pixmap();
    painter->drawPixmap(cell.left(), cell.top() + (cell.height() - flag.height()) / 2 + 1, flag);
    QRect textRect(QPoint(cell.left() + flag.width() + 5, cell.top()), QPoint(textRight, cell.bottom()));
    const QString name = painter->fontMetrics().elidedText(first.name, Qt::ElideRight, textRect.width());
    painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, name);
}
