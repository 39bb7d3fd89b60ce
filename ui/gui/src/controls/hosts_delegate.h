#pragma once
#include "grid_delegates.h"
#include "more_button_painter.h"

// The firewall table's delegate interface.
class IFwlDelegate {
public:
    virtual ~IFwlDelegate() = default;
    virtual bool isBlocked(const QModelIndex& index) const { return isInactiveAppsHeader(index); }
    // The "Inactive Apps" row: its check state is 2 (folded) or 3 (unfolded).
    virtual bool isInactiveAppsHeader(const QModelIndex& index) const
    {
        const int state = index.data(Qt::CheckStateRole).toInt();
        return state == 2 || state == 3;
    }
};

class CHostsDelegate : public CCustomSpacingItemDelegate {
    Q_OBJECT
public:
    CHostsDelegate(QAbstractItemView* view, const QColor& lineColour, const QColor& selectedLineColour, int gridFlags);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

signals:
    // The host-list bubble's delayed opener takes it (viewport, anchor, row identifier,
    // record; the bubble's own show function passes false and 3).
    void hostListPopupRequested(QWidget* viewport, const QRect& anchor, quint32 rowId, const HostListRecord* record);

protected:
    mutable CMoreButtonPainter moreButton;
};

class CFwlHostsDelegate : public CHostsDelegate, public IFwlDelegate {
    Q_OBJECT
public:
    using CHostsDelegate::CHostsDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool isBlocked(const QModelIndex& index) const override;
};
