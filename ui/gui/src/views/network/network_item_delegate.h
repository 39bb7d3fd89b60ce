#pragma once
// Paints every cell of the network table itself, reading the view's model.
#include <QStyledItemDelegate>

class QAbstractItemView;

// The first line of the "Info" cell: the label and the vendor, whichever the device has;
// `known` is false when it has neither and the line says so.
QString deviceInfoLine(const QString& label, const QString& vendor, bool* known = nullptr);

class CNetworkItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit CNetworkItemDelegate(QAbstractItemView* view);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    QAbstractItemView* view_;
};
