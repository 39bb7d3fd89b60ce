#include "app_panel.h"
#include "ui_app_panel.h"

#include "app_traff_table.h"

#include <data_proxy.h>

#include <QPalette>
#include <QtConcurrent/QtConcurrentRun>

namespace {

void panelPalette(QWidget* w, bool greenWhenDisabled)
{
    QPalette p = w->palette();
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        p.setColor(g, QPalette::Highlight, g == QPalette::Disabled && !greenWhenDisabled ? QColor(51, 153, 255)
                                                                                    : QColor(228, 247, 222));
        p.setColor(g, QPalette::AlternateBase, QColor(248, 248, 248));
    }
    w->setPalette(p);
}

} // namespace

CAppPanel::CAppPanel(QWidget* parent)
    : CMonitorPanelBase(parent), ui(std::make_unique<Ui::AppPanel>()), model_(std::make_unique<CMonitorAppsInfoModel>())
{
    ui->setupUi(this);
    panelPalette(this, false);
    panelPalette(ui->appsView, true);
    connect(&watcher_, &QFutureWatcher<QSharedPointer<AppsStatistics>>::finished, this, &CAppPanel::rowsReady);
    setupTable(ui->appsView, model_.get(), CAppsInfoBaseModel::SortRole,
               {{0, true}, {1, false}, {2, false}}, 27, 2, 0, 27);
    ui->appsView->setItemDelegate(
        new CMonitorAppDelegate(ui->appsView, ui->appsView, QColor(236, 236, 236), QColor(200, 224, 185), 2));
}

CAppPanel::~CAppPanel()
{
    watcher_.waitForFinished();
}

CMonitorAppTraffTableView* CAppPanel::appsView() const
{
    return ui->appsView;
}

void CAppPanel::setDataProxy(CDataProxy* proxy)
{
    // A running task reads the old store: it ends before that store may go.
    watcher_.waitForFinished();
    ++generation_;
    model_->setDataProxy(proxy);
    selectSummaryRow();
}

void CAppPanel::update(std::int64_t from, std::int64_t to)
{
    const CDataProxy* proxy = model_->dataProxy();
    if (!proxy || updating())
        return;
    taskGeneration_ = generation_;
    taskFrom_ = from;
    taskTo_ = to;
    watcher_.setFuture(QtConcurrent::run([proxy, from, to] {
        auto rows = QSharedPointer<AppsStatistics>::create();
        CAppsInfoBaseModel::query(*proxy, from, to, *rows);
        return rows;
    }));
}

void CAppPanel::rowsReady()
{
    const QFuture<QSharedPointer<AppsStatistics>> f = watcher_.future();
    if (taskGeneration_ != generation_ || f.resultCount() == 0 || !f.result())
        return;
    model_->apply(taskFrom_, taskTo_, *f.result());
    adjustColumns();
}
