#pragma once
// One titled usage list (applications, hosts or traffic types): icon, name, byte count and a
// thin bar proportional to the list's largest value, 22 pixels a row. It reports hovers over a
// row's icon and clicks on a row so the page can open the matching information pop-up.
#include <QAbstractItemDelegate>
#include <QRect>
#include <QVariant>
#include <QWidget>

#include <memory>

class QAbstractItemModel;
class QListView;
class CElidedLabel;

namespace Ui {
class CTrafficStatListWidget;
}

class CStatListDelegate : public QAbstractItemDelegate {
    Q_OBJECT
public:
    using QAbstractItemDelegate::QAbstractItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    // The row's icon: the item's top left with the picture's size; 0 x 16 without a picture.
    static QRect hotRect(const QStyleOptionViewItem& option, const QModelIndex& index);

signals:
    void needShowInfo(QVariant data, QRect showNear, QRect hotRect, bool forceShow);
};

class CTrafficStatListWidget : public QWidget {
    Q_OBJECT
public:
    explicit CTrafficStatListWidget(QWidget* parent = nullptr);
    ~CTrafficStatListWidget() override;

    void setModel(QAbstractItemModel* model);
    // How many 22-pixel rows the list shows.
    int rowCapacity() const;
    CElidedLabel* nameLabel() const;
    QListView* listView() const;

signals:
    void needShowInfo(QVariant data, QRect showNear, QRect hotRect, bool forceShow);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    std::unique_ptr<Ui::CTrafficStatListWidget> ui;
    CStatListDelegate* delegate_;
};
