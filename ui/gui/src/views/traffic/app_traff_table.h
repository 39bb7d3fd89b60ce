#pragma once
// What the graph page's two side panels share: the table view (a top line in the
// selection's colour), the row delegate base that paints an icon and an elided text from
// the model's roles, and the two row delegates that open the hover pop-ups.
#include <controls/basic_controls.h>
#include <controls/grid_delegates.h>

class QWidget;

class CMonitorAppTraffTableView : public ZVTableView {
    Q_OBJECT
public:
    explicit CMonitorAppTraffTableView(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* e) override;
    void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;
};

class CMonitorAppTraffDelegateBase : public CCustomGridSelectItemDelegate {
    Q_OBJECT
public:
    CMonitorAppTraffDelegateBase(QObject* parent, QAbstractItemView* view, const QColor& gridColour,
                                 const QColor& selectedGridColour, int gridFlags);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paintContent(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QRect iconRect(const QStyleOptionViewItem& option, const QModelIndex& index) const;

protected:
    QWidget* viewport_;
};

// Hovering over an application's icon or name opens its information pop-up.
class CMonitorAppDelegate : public CMonitorAppTraffDelegateBase {
public:
    using CMonitorAppTraffDelegateBase::CMonitorAppTraffDelegateBase;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
};

// Hovering over a type's applications opens the list of them.
class CMonitorTraffDelegate : public CMonitorAppTraffDelegateBase {
public:
    using CMonitorAppTraffDelegateBase::CMonitorAppTraffDelegateBase;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
};
