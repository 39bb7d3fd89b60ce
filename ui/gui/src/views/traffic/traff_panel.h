#pragma once
// The graph page's side panel of traffic types: "All traffic", then one row per type
// of the span the graph shows, largest first; its selection is the graph's second key.
#include "monitor_models.h"
#include "panel_base.h"

#include <memory>

class CDataProxy;
class CMonitorAppTraffTableView;

namespace Ui {
class CTraffPanel;
}

class CTraffPanel : public CMonitorPanelBase {
    Q_OBJECT
public:
    explicit CTraffPanel(QWidget* parent = nullptr);
    ~CTraffPanel() override;

    // A new store (or none): the rows go, "All traffic" stays selected.
    void setDataProxy(CDataProxy* proxy);
    // Rows for [from, to], read off the GUI thread; nothing without a store.
    void update(std::int64_t from, std::int64_t to);
    int currentTypeId() const { return currentId(); }
    CMonitorAppTraffTableView* traffView() const;
    CMonitorTraffInfoModel* model() const { return model_.get(); }

private:
    std::unique_ptr<Ui::CTraffPanel> ui;
    std::unique_ptr<CMonitorTraffInfoModel> model_;
};
