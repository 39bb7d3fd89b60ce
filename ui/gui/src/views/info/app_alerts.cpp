/*
 * Lists the alerts of one application and paints each as a row with an icon, a title and a
 * description. CAppAlertsInfoModel fills its list in setApplication from the data proxy on show;
 * the delegate asks it, by a custom role, for the address of the alert itself and draws from that.
 * A mouse press on a row goes out as a signal of the one shared CInfoAlertRequests object, so
 * receivers need not know the view. The addresses point into the model's list and hold only until
 * setApplication fills it again.
 */
#include "app_alerts.h"

#include <alerts_data.h>
#include <controls/local_data_proxy.h>
#include <data_proxy.h>
#include <shell/language_fonts.h>
#include <shell/skin_info.h>

#include <libcore/time/clock.h>

#include <QAbstractItemView>
#include <QEvent>
#include <QHeaderView>
#include <QPainter>
#include <QTableView>

CInfoAlertRequests& CInfoAlertRequests::instance()
{
    static CInfoAlertRequests requests;
    return requests;
}

CAppAlertsInfoModel::CAppAlertsInfoModel(QObject* parent) : QAbstractTableModel(parent), font_(uiFont(-1, -1))
{
    font_.setPixelSize(11);
}

int CAppAlertsInfoModel::rowCount(const QModelIndex&) const { return int(alerts_.size()); }

int CAppAlertsInfoModel::columnCount(const QModelIndex&) const { return 1; }

QVariant CAppAlertsInfoModel::data(const QModelIndex& index, int role) const
{
    if (role == Qt::FontRole)
        return font_;
    if (index.row() < 0 || std::size_t(index.row()) >= alerts_.size())
        return QVariant();
    const AlertInfo& a = alerts_[std::size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
        return index.column() == 0 ? QVariant(a.title()) : QVariant();
    case Qt::DecorationRole: {
        static const QPixmap attention(QStringLiteral(":/Alerts/attention_alert.png"));
        return index.column() == 0 ? QVariant(attention) : QVariant();
    }
    case Qt::UserRole + 1:
        return index.column() == 0 ? QVariant(a.description()) : QVariant();
    case Qt::UserRole + 2:
        return a.id();
    case Qt::UserRole + 3:
        return qint64(a.time());
    default:
        // Roles not listed above end here, among them UserRole + 4, which alertOf asks for. The
        // const_cast is needed because the variant carries a plain void pointer; alertOf takes it
        // back as const.
        return QVariant::fromValue(static_cast<void*>(const_cast<AlertInfo*>(&a)));
    }
}

void CAppAlertsInfoModel::setApplication(std::int32_t appId)
{
    CDataProxy* proxy = shownDataProxy();
    if (!proxy)
        return;
    // The list is refilled in place, so the reset has to enclose the call. With no proxy the
    // function has already returned and the old rows stay.
    beginResetModel();
    proxy->alerts()->alertsBetween(0, zorvane::libcore::clock::wall_seconds(), alerts_, appId, false);
    endResetModel();
}

namespace {
const AlertInfo* alertOf(const QModelIndex& index)
{
    const QVariant v = index.data(Qt::UserRole + 4);
    // An index without a row gives an empty variant, which does not convert, so callers get null
    // and must check for it.
    return v.canConvert<void*>() ? static_cast<const AlertInfo*>(v.value<void*>()) : nullptr;
}
}  // namespace

CAppAlertDelegate::CAppAlertDelegate(QAbstractItemView* view, const QColor& lineColour,
                                     const QColor& selectedLineColour, int gridFlags)
    : CCustomGridItemDelegate(view, lineColour, selectedLineColour, gridFlags)
{
    customContent = true;
    if (auto* table = qobject_cast<QTableView*>(view))
        table->verticalHeader()->setDefaultSectionSize(65);
}

void CAppAlertDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    CCustomGridItemDelegate::paint(painter, option, index);
    const AlertInfo* alert = alertOf(index);
    if (!alert)
        return;
    painter->save();
    QRect t = option.rect.adjusted(10, 0, -10, 0);
    const QPixmap icon = alert->icon();
    if (!icon.isNull()) {
        // Size in layout units: an icon 64 pixels wide at ratio 2 takes 32.
        const QSize s = icon.size() / icon.devicePixelRatio();
        painter->drawPixmap(QPoint(t.left(), t.top() + (t.height() - s.height()) / 2), icon);
        t.setLeft(t.left() + s.width() + 10);
    }
    const QString description = alert->description();
    int titleOffset = 12, descriptionOffset = 31;
    // A description too wide for one line will wrap, so both texts move up, the title from 12 to 5
    // and the description from 31 to 22, to leave room below.
    if (painter->fontMetrics().horizontalAdvance(description) > t.width()) {
        titleOffset = 5;
        descriptionOffset = 22;
    }
    painter->setFont(index.data(Qt::FontRole).value<QFont>());
    painter->setPen(QColor(56, 56, 56));
    painter->drawText(t.adjusted(0, titleOffset, 0, 0), Qt::AlignLeft | Qt::AlignTop,
                      painter->fontMetrics().elidedText(alert->title(), Qt::ElideRight, t.width()));
    painter->setPen(CSkinInfo::instance().color(0));
    painter->drawText(t.adjusted(0, descriptionOffset, 0, 0), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                      description);
    painter->restore();
}

QSize CAppAlertDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const { return QSize(250, 56); }

bool CAppAlertDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                    const QModelIndex& index)
{
    if (event->type() == QEvent::MouseButtonPress) {
        if (const AlertInfo* alert = alertOf(index))
            emit CInfoAlertRequests::instance().selectAlert(*alert);
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}
