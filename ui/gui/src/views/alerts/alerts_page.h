#pragma once
// The main window's Alerts tab: every alert of the local data store, newest first,
// grouped by day, by application or by type, with a button that marks all as read.
// Selecting a row marks that alert read; showing the page marks every alert seen. The
// marks go to the service with the data store's next commit, never from here.
#include "alerts_info_model.h"

#include <QWidget>

#include <memory>

class CDataProxy;
class QItemSelection;

namespace Ui {
class CAlertsPage;
}

class CAlertsPage : public QWidget {
    Q_OBJECT
public:
    explicit CAlertsPage(QWidget* parent = nullptr);
    ~CAlertsPage() override;

    void setDataProxy(CDataProxy* proxy);
    void refresh();
    void selectAlert(const AlertInfo& alert);

    CAlertsInfoModel* listModel() { return &model_; }
    CAlertsPageSortModel* sortModel() { return &sortModel_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private slots:
    void sortChanged();
    void markSelectedAlertReaded();
    void markAllAlertReaded();
    void onCurrentChanged(const QModelIndex& current, const QModelIndex& previous);

private:
    void applyTexts();
    void updateRowHeights(int first, int last);

    std::unique_ptr<Ui::CAlertsPage> ui;
    CDataProxy* proxy_ = nullptr;
    CAlertsInfoModel model_;
    CAlertsPageSortModel sortModel_;
    int lastUnreadCount_ = 0;
};
