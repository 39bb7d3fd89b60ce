#pragma once
// The alerts of one application, as the Alerts page of the application bubble lists them:
// copies taken when the bubble shows the application, each row with the type's picture,
// the title and the whole description; a press asks for the alert on the alerts page
// (which holds the local store's alerts only: the main window decides).
#include <alert_info.h>
#include <controls/grid_delegates.h>

#include <QAbstractTableModel>
#include <QFont>
#include <QObject>

#include <deque>

// The alert a view asks the main window to show on its alerts page (the views know no
// main window; it listens here).
class CInfoAlertRequests : public QObject {
    Q_OBJECT
public:
    static CInfoAlertRequests& instance();

signals:
    void selectAlert(const AlertInfo& alert);
};

class CAppAlertsInfoModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit CAppAlertsInfoModel(QObject* parent = nullptr);

    // Role 257: the description; 258 the id; 259 the time; any other role past those
    // (260 is read) the model's copy of the alert, as an untyped pointer.
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // Every alert of the application older than the current second, away reports left
    // out; without a store the list stays as it was.
    void setApplication(std::int32_t appId);

private:
    std::deque<AlertInfo> alerts_;
    QFont font_;
};

class CAppAlertDelegate : public CCustomGridItemDelegate {
    Q_OBJECT
public:
    CAppAlertDelegate(QAbstractItemView* view, const QColor& lineColour, const QColor& selectedLineColour,
                      int gridFlags);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
};
