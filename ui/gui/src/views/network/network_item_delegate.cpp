/*
 * Draws the cells of a three-column table: a device's icon, host name or address and MAC, then its
 * label, vendor and interface, then the time it was first seen. paint picks the layout by column,
 * fetches the texts from the view's model by role, and leaves the painter's pen and font as it
 * found them. deviceInfoLine builds the info text and tells paint whether to draw it dark or
 * light.
 */
#include "network_item_delegate.h"

#include "network_model.h"

#include <shell/formatting.h>

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QDateTime>
#include <QFontMetrics>
#include <QPainter>
#include <QPixmap>

namespace {
const QColor darkText(91, 91, 91);
const QColor lightText(142, 142, 142);
const QColor accent(23, 155, 247);
}  // namespace

QString deviceInfoLine(const QString& label, const QString& vendor, bool* known)
{
    // Set before the returns below, so the caller gets a value on every path.
    if (known)
        *known = !label.isEmpty() || !vendor.isEmpty();
    if (label.isEmpty() && vendor.isEmpty())
        return QCoreApplication::translate("Strings::NetworkPage", "Unknown vendor", "device without a vendor");
    if (label.isEmpty())
        return vendor;
    if (vendor.isEmpty())
        return label;
    return label + QStringLiteral(". ") + vendor;
}

CNetworkItemDelegate::CNetworkItemDelegate(QAbstractItemView* view) : view_(view) {}

QSize CNetworkItemDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    return QStyledItemDelegate::sizeHint(option, index);
}

void CNetworkItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // Without a view or a model each value is an invalid QVariant, which converts to an empty
    // text.
    const QAbstractItemModel* model = view_ ? view_->model() : nullptr;
    const auto value = [&](int role) {
        return model ? model->data(model->index(index.row(), index.column()), role) : QVariant();
    };
    const QPen oldPen = painter->pen();
    const QFont oldFont = painter->font();
    QFont font = option.font;
    QPen pen = oldPen;
    const int x = option.rect.left();
    const int y = option.rect.top();
    const int h = option.rect.height();
    // Changes the shared font and pen, which then hold until the next call, so it must run before
    // the text is drawn or measured.
    const auto use = [&](int pixelSize, bool bold, const QColor& colour) {
        font.setPixelSize(pixelSize);
        font.setBold(bold);
        pen.setColor(colour);
        painter->setFont(font);
        painter->setPen(pen);
    };

    switch (index.column()) {
    case 0: {
        static const QPixmap icon(QStringLiteral(":/NetworkTab/device_ico.png"));
        painter->drawPixmap(QRect(x + 10, y + (h - 24) / 2, 24, 24), icon);
        const QString host = value(CNetworkModel::HostNameRole).toString();
        use(12, true, darkText);
        // Mode 0 prefers the host name; a device that has none falls back to its address.
        if (value(CNetworkModel::AddressModeRole) == QVariant(0) && !host.isEmpty()) {
            painter->drawText(QPoint(x + 47, y + 22), host);
        } else {
            const QString prefix = value(CNetworkModel::AddressPrefixRole).toString();
            painter->drawText(QPoint(x + 47, y + 22), prefix);
            // Measured with the bold 12-pixel font the prefix was drawn in, so the suffix follows
            // without a gap: a prefix 60 pixels wide puts it at x + 107.
            const int shift = QFontMetrics(font).horizontalAdvance(prefix);
            use(12, true, accent);
            painter->drawText(QPoint(x + 47 + shift, y + 22), value(CNetworkModel::AddressSuffixRole).toString());
        }
        use(12, true, lightText);
        // drawText takes the baseline, so in a row 60 pixels high this text stands at y + 47.
        painter->drawText(QPoint(x + 47, y + h - 13), value(CNetworkModel::MacAddressRole).toString());
        break;
    }
    case 1: {
        const QString label = value(CNetworkModel::LabelRole).toString();
        const QString vendor = value(CNetworkModel::VendorRole).toString();
        bool known = true;
        const QString line = deviceInfoLine(label, vendor, &known);
        use(12, false, known ? darkText : lightText);
        painter->drawText(QPoint(x + 13, y + 22), line);
        use(12, false, lightText);
        painter->drawText(QPoint(x + 13, y + h - 13), value(CNetworkModel::InterfaceNameRole).toString());
        break;
    }
    case 2: {
        const QDateTime seen = value(CNetworkModel::FirstSeenRole).toDateTime();
        use(11, false, lightText);
        painter->drawText(QPoint(x + 13, y + h - 22),
                          seen.isValid() ? formatDateTime(static_cast<time_t>(seen.toSecsSinceEpoch()), 6) : QString());
        break;
    }
    default:
        break;
    }
    painter->setPen(oldPen);
    painter->setFont(oldFont);

    // Rows count from 0, so rows 1, 3 and 5 get a line along their top edge, drawn last to lie
    // over the cell's content.
    if (index.row() % 2 == 1) {
        painter->setPen(QColor(242, 242, 242));
        painter->drawLine(option.rect.topLeft(), option.rect.topRight());
        painter->setPen(oldPen);
    }
}
