/*
 * Joins the generated form, the traffic-type model and the base panel's table helpers; store
 * changes and range requests are passed on to those helpers together with the model.
 */
#include "traff_panel.h"
#include "ui_traff_panel.h"

#include "app_traff_table.h"

#include <data_proxy.h>

CTraffPanel::CTraffPanel(QWidget* parent)
    : CMonitorPanelBase(parent), ui(std::make_unique<Ui::CTraffPanel>()),
      model_(std::make_unique<CMonitorTraffInfoModel>())
{
    ui->setupUi(this);
    setPanelPalette(ui->traffView, false);
    setupTable(ui->traffView, model_.get(), CTraffInfoBaseModel::TotalRole,
               {{0, true}, {1, false}, {2, true}, {3, false}}, 40, 3, 40, 80);
    ui->traffView->setItemDelegate(
        new CMonitorTraffDelegate(ui->traffView, ui->traffView, QColor(236, 236, 236), QColor(200, 224, 185), 2));
}

// Defined here because destroying the unique_ptr needs the complete Ui::CTraffPanel, which the
// header only declares.
CTraffPanel::~CTraffPanel() = default;

CMonitorAppTraffTableView* CTraffPanel::traffView() const { return ui->traffView; }

void CTraffPanel::setDataProxy(CDataProxy* proxy) { resetStore(*model_, proxy); }

void CTraffPanel::update(std::int64_t from, std::int64_t to) { startQuery<TrafficTypesResult>(*model_, from, to); }
