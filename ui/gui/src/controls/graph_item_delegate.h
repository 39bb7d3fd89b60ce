#pragma once
// A cell that shows the last three hours of traffic of the row's item, from per-item
// pixmaps rendered again once a tenth of the time one pixel stands for has passed.
#include <QPixmap>

#include <map>

#include "grid_delegates.h"

class CGraphSource;

class CGraphItemDelegate : public CCustomGridItemDelegate {
    Q_OBJECT
public:
    CGraphItemDelegate(bool filterByFirstKey, QAbstractItemView* view, const QColor& lineColour,
                       const QColor& selectedLineColour, int gridFlags);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    const QPixmap& graphPixmap(quint32 id, const QSize& size) const;
    std::size_t cacheSize() const { return cache_.size(); }

public slots:
    void skinUpdated();

private:
    struct entry_t {
        QPixmap pixmap;
        int64_t renderTime = 0;
    };
    bool filterByFirstKey_;
    mutable const CGraphSource* cachedSource = nullptr;
    mutable std::map<quint32, entry_t> cache_;
};
