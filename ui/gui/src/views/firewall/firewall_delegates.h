/*
 * Each class joins one of the ordinary table delegates with IFwlDelegate, so a view can use it as
 * a delegate while other code asks it, through the interface, whether an index is in the header
 * row. The paint overrides use that same question to choose between the base drawing and the
 * header's.
 */
#pragma once
// The firewall table's delegates: each paints ordinary rows as its base does and the
// "Inactive Apps" header row plainly (white, grid line, the text or the fold arrow).
#include <controls/graph_item_delegate.h>
#include <controls/grid_delegates.h>
#include <controls/hosts_delegate.h>

#include <QPixmap>

class CFwlAppsDelegate : public CCustomSpacingItemDelegate, public IFwlDelegate {
    Q_OBJECT
public:
    using CCustomSpacingItemDelegate::CCustomSpacingItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool isInactiveAppsHeader(const QModelIndex& index) const override;
};

// The only one of the four with state of its own: the two arrows must be set from outside before
// the header can show one.
class CFwlCheckBoxDelegate : public CCheckBoxDelegate, public IFwlDelegate {
    Q_OBJECT
public:
    using CCheckBoxDelegate::CCheckBoxDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool isInactiveAppsHeader(const QModelIndex& index) const override;
    void setHeaderExpandedPixmap(const QPixmap& p) { expanded_ = p; }
    void setHeaderCollapsedPixmap(const QPixmap& p) { collapsed_ = p; }

private:
    // Null until their setters are called; paint skips a null pixmap.
    QPixmap expanded_, collapsed_;
};

class CFwlGraphItemDelegate : public CGraphItemDelegate, public IFwlDelegate {
    Q_OBJECT
public:
    using CGraphItemDelegate::CGraphItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool isInactiveAppsHeader(const QModelIndex& index) const override;
};

class CFwlSpeedDelegate : public CCustomSpacingItemDelegate, public IFwlDelegate {
    Q_OBJECT
public:
    using CCustomSpacingItemDelegate::CCustomSpacingItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool isInactiveAppsHeader(const QModelIndex& index) const override;
};
