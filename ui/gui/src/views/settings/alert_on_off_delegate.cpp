/*
 * Draws the switch picture of a grid cell and turns a mouse release on it into a model change.
 * paint and editorEvent both take the picture's place from iconRect, so the area that reacts is
 * the area drawn. The state is read through Qt::CheckStateRole but written through SetEnabledRole,
 * and the delegate keeps no copy of it: the model stays its holder.
 */
#include "alert_on_off_delegate.h"

#include "settings_alert_table_model.h"

#include <controls/pixmap_utils.h>

#include <QAbstractItemView>
#include <QMouseEvent>
#include <QPainter>

namespace {

struct Pictures {
    QPixmap on, off, onDimmed, offDimmed;
};

const Pictures& pictures()
{
    // Built on first use, since a QPixmap needs a running QGuiApplication; a global would load too
    // early.
    static const Pictures p = [] {
        Pictures x;
        x.on = QPixmap(QStringLiteral(":/SettingsDialog/on.png"));
        x.off = QPixmap(QStringLiteral(":/SettingsDialog/off.png"));
        x.onDimmed = pixmapWithOpacity(x.on, 127);
        x.offDimmed = pixmapWithOpacity(x.off, 127);
        return x;
    }();
    return p;
}

bool isOn(const QModelIndex& index) { return index.data(Qt::CheckStateRole).toBool(); }

}  // namespace

CAlertOnOffDelegate::CAlertOnOffDelegate(QAbstractItemView* view, const QColor& lineColour,
                                         const QColor& selectedLineColour, int gridFlags)
    : CCustomGridItemDelegate(view, lineColour, selectedLineColour, gridFlags)
{
    customContent = true;
}

void CAlertOnOffDelegate::setReadOnly(bool on) { readOnly_ = on; }

QRect CAlertOnOffDelegate::iconRect(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QPixmap& p = isOn(index) ? pictures().on : pictures().off;
    // High-density pictures count more pixels than they cover: 80x40 at ratio 2 takes 40x20, so in
    // a 100x30 cell it starts 30 right and 5 down.
    const QSize size = p.size() / p.devicePixelRatio();
    const QRect cell = option.rect;
    return QRect(cell.x() + (cell.width() - size.width()) / 2, cell.y() + (cell.height() - size.height()) / 2,
                 size.width(), size.height());
}

void CAlertOnOffDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    drawBackground(painter, option, index);
    drawGrid(painter, option, index);
    const Pictures& p = pictures();
    const bool on = isOn(index);
    const QPixmap& picture = readOnly_ ? (on ? p.onDimmed : p.offDimmed) : (on ? p.on : p.off);
    painter->drawPixmap(iconRect(option, index).topLeft(), picture);
}

bool CAlertOnOffDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                      const QModelIndex& index)
{
    if (readOnly_)
        return false;
    if (event->type() == QEvent::MouseButtonRelease) {
        const auto* me = static_cast<QMouseEvent*>(event);
        if (iconRect(option, index).contains(me->pos()))
            model->setData(index, !isOn(index), CSettingsAlertTableModel::SetEnabledRole);
        // A release beside the picture is consumed too, so the base class does not see it.
        return true;
    }
    return CCustomGridItemDelegate::editorEvent(event, model, option, index);
}
