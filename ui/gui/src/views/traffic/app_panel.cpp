/*
 * Binds one applications model to the panel's table and its row delegate; a change of store and a
 * query for a time span both act on that same model.
 */
#include "app_panel.h"
#include "ui_app_panel.h"

#include "app_traff_table.h"

#include <data_proxy.h>

CAppPanel::CAppPanel(QWidget* parent)
    : CMonitorPanelBase(parent), ui(std::make_unique<Ui::AppPanel>()), model_(std::make_unique<CMonitorAppsInfoModel>())
{
    ui->setupUi(this);
    setPanelPalette(this, false);
    setPanelPalette(ui->appsView, true);
    setupTable(ui->appsView, model_.get(), CAppsInfoBaseModel::SortRole, {{0, true}, {1, false}, {2, false}}, 27, 2, 0,
               27);
    ui->appsView->setItemDelegate(
        new CMonitorAppDelegate(ui->appsView, ui->appsView, QColor(236, 236, 236), QColor(200, 224, 185), 2));
}

// Defaulted here, where Ui::AppPanel is a complete type: the header only forward-declares it, and
// unique_ptr needs the full type to delete it.
CAppPanel::~CAppPanel() = default;

CMonitorAppTraffTableView* CAppPanel::appsView() const { return ui->appsView; }

void CAppPanel::setDataProxy(CDataProxy* proxy) { resetStore(*model_, proxy); }

void CAppPanel::update(std::int64_t from, std::int64_t to) { startQuery<AppsStatistics>(*model_, from, to); }
