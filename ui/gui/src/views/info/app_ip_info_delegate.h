#pragma once
// The byte columns of an application's hosts table: the number, and in front of it, on
// the row under the mouse only, the direction arrow. The arrow's place is kept in every
// row so the numbers stay aligned.
#include <controls/grid_delegates.h>

#include <QPixmap>

class QAbstractItemView;

class CAppIpInfoDelegate : public CCustomSpacingGridItemDelegate {
    Q_OBJECT
public:
    // Turns on the view's mouse tracking.
    CAppIpInfoDelegate(QAbstractItemView* view, const QPixmap& arrow, const QColor& lineColour, int gridFlags);

    void paintContent(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    QAbstractItemView* view_;
    QPixmap arrow_;
};
