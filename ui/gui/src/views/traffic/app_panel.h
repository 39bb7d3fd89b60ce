#pragma once
// The graph page's side panel of applications: "All apps", then one row per application
// of the span the graph shows, largest first; its selection is the graph's first key.
#include "monitor_models.h"
#include "panel_base.h"

#include <memory>

class CDataProxy;
class CMonitorAppTraffTableView;

namespace Ui {
class AppPanel;
}

class CAppPanel : public CMonitorPanelBase {
    Q_OBJECT
public:
    explicit CAppPanel(QWidget* parent = nullptr);
    ~CAppPanel() override;

    // A new store (or none): the rows go, "All apps" stays selected.
    void setDataProxy(CDataProxy* proxy);
    // Rows for [from, to], read off the GUI thread; nothing without a store.
    void update(std::int64_t from, std::int64_t to);
    int currentAppId() const { return currentId(); }
    CMonitorAppTraffTableView* appsView() const;
    CMonitorAppsInfoModel* model() const { return model_.get(); }

private:
    std::unique_ptr<Ui::AppPanel> ui;
    std::unique_ptr<CMonitorAppsInfoModel> model_;
};
