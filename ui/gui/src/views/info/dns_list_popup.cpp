/*
 * Paints a one-line digest of an address list and opens a bubble with the addresses that the line
 * leaves out. The painter shows the first address and the count of the others, and the bubble's
 * table starts at the second, so the two must agree on where the list is split. The show functions
 * recognise an open bubble by the rectangle stored in placeAt, and the delayed one copies the
 * addresses so they outlast the wait.
 */
#include "dns_list_popup.h"

#include "info_common.h"
#include "ui_dns_addr_list_widget.h"

#include <controls/more_button_painter.h>

#include <QCoreApplication>
#include <QPainter>
#include <QPointer>

// Row i - 1 holds address i, since the first address is already in the painted line: three
// addresses give two rows, with the second and third. The qMax keeps the row count at zero for an
// empty list, and the table takes ownership of the items.
CDnsAddrListWidget::CDnsAddrListWidget(QWidget* parent, const QVector<IpAdress>& addresses, bool old, int sides)
    : CPopupInfoBaseWidget(parent, sides), ui(std::make_unique<Ui::CDnsAddrListWidget>())
{
    ui->setupUi(this);
    setAttribute(Qt::WA_AlwaysShowToolTips);
    setPopupFrame(this, sides, true);
    ui->label->setText(old ? QCoreApplication::translate("Strings::Alerts", "Old DNS server addresses",
                                                         "Old DNS server addresses in title of adresses popup")
                           : QCoreApplication::translate("Strings::Alerts", "New DNS server addresses",
                                                         "Old DNS server addresses in title of adresses popup"));
    const int n = addresses.size();
    ui->tableWidget->setRowCount(qMax(0, n - 1));
    for (int i = 1; i < n; ++i)
        ui->tableWidget->setItem(i - 1, 0, new QTableWidgetItem(addresses[i].toString()));
}

CDnsAddrListWidget::~CDnsAddrListWidget() = default;

// Stores the rectangle that showDnsAddrListPopup later compares to tell whether this bubble is the
// requested one.
void CDnsAddrListWidget::placeAt(const QRect& placement)
{
    placedAt_ = placement;
    CPopupInfoBaseWidget::placeAt(placement);
}

void paintDnsAddrList(CMoreButtonPainter& button, QPainter* painter, const QRect& line, const QPoint& mousePos,
                      const QVector<IpAdress>& addresses, bool isNew)
{
    const int n = addresses.size();
    if (n == 0)
        return;
    QRect text = line;
    if (n > 1) {
        const QSize s = button.sizeHint(painter);
        // QRect::right() is the last pixel inside, hence the + 1. In a line from 0 to 199 a button
        // 40 wide starts at 160 and ends exactly at 199; the text then stops at 155, leaving a
        // small gap.
        const QPoint at(line.right() - s.width() + 1, line.top() + (line.height() - s.height()) / 2);
        button.paint(painter, at, mousePos, quint32(n - 1), true);
        text.setRight(at.x() - 5);
    }
    const QString label = isNew ? QCoreApplication::translate("Strings::Alerts", "New:", "New DNS server addresses")
                                : QCoreApplication::translate("Strings::Alerts", "Old:", "Old DNS server addresses");
    painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter, label);
    // The label has a fixed 29 pixels, so addresses of the "New:" and "Old:" lines start at the
    // same offset. The address is elided to what remains after the label and the button.
    text.setLeft(text.left() + 29);
    const QString first = painter->fontMetrics().elidedText(addresses.first().toString(), Qt::ElideRight, text.width());
    painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter, first);
}

// The rectangle alone decides: a bubble open at the same place is kept even if the addresses or
// the old flag differ.
void showDnsAddrListPopup(QWidget* widget, QRect placeRect, QRect hoverRect, const QVector<IpAdress>& addresses,
                          bool old, int sides)
{
    if (auto* current = qobject_cast<CDnsAddrListWidget*>(CPopupInfoBaseWidget::currentPopup())) {
        if (current->placedAt() == placeRect)
            return;
        CPopupInfoBaseWidget::closeCurrentPopup(false);
    }
    auto* popup = new CDnsAddrListWidget(widget, addresses, old, sides);
    popup->showInfo(placeRect, hoverRect);
}

void showDnsAddrListPopupDelayed(QWidget* widget, QRect placeRect, QRect hoverRect, const QVector<IpAdress>& addresses,
                                 bool old, bool immediate, int sides)
{
    QRect globalHover = hoverRect;
    if (widget)
        globalHover.moveTopLeft(widget->mapToGlobal(hoverRect.topLeft()));
    if (hoverRect.isEmpty() || immediate) {
        showDnsAddrListPopup(widget, placeRect, hoverRect, addresses, old, sides);
        return;
    }
    // Separates a call made without a widget, which still opens the bubble, from one whose widget
    // was destroyed during the wait, which must not.
    const bool parented = widget != nullptr;
    QPointer<QWidget> guard(widget);
    showPopupDelayed(
        [guard, parented, placeRect, hoverRect, addresses, old, sides] {
            if (parented && !guard)
                return;
            showDnsAddrListPopup(guard, placeRect, hoverRect, addresses, old, sides);
        },
        globalHover);
}
