#pragma once
// Paints every cell of the network table itself, reading the view's model.
#include <QStyledItemDelegate>

class QAbstractItemView;

class CNetworkItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit CNetworkItemDelegate(QAbstractItemView* view);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    QAbstractItemView* view_;
};
