#pragma once
// The on/off column of the security tab: the switch picture centred in the cell; a click
// on the picture toggles the handler, unless the tab is locked (read-only, dimmed).
#include <controls/grid_delegates.h>

class CAlertOnOffDelegate : public CCustomGridItemDelegate {
    Q_OBJECT
public:
    CAlertOnOffDelegate(QAbstractItemView* view, const QColor& lineColour, const QColor& selectedLineColour,
                        int gridFlags);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    QRect iconRect(const QStyleOptionViewItem& option, const QModelIndex& index) const;
    bool isReadOnly() const { return readOnly_; }

public slots:
    void setReadOnly(bool on);

private:
    bool readOnly_ = false;
};
