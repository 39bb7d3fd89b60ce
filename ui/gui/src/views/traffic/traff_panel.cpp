#include "traff_panel.h"
#include "ui_traff_panel.h"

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

CTraffPanel::CTraffPanel(QWidget* parent)
    : CMonitorPanelBase(parent), ui(std::make_unique<Ui::CTraffPanel>()), model_(std::make_unique<CMonitorTraffInfoModel>())
{
    ui->setupUi(this);
    panelPalette(ui->traffView, false);
    connect(&watcher_, &QFutureWatcher<QSharedPointer<TrafficTypesResult>>::finished, this, &CTraffPanel::rowsReady);
    setupTable(ui->traffView, model_.get(), CTraffInfoBaseModel::TotalRole,
               {{0, true}, {1, false}, {2, true}, {3, false}}, 40, 3, 40, 80);
    ui->traffView->setItemDelegate(
        new CMonitorTraffDelegate(ui->traffView, ui->traffView, QColor(236, 236, 236), QColor(200, 224, 185), 2));
}

CTraffPanel::~CTraffPanel()
{
    watcher_.waitForFinished();
}

CMonitorAppTraffTableView* CTraffPanel::traffView() const
{
    return ui->traffView;
}

void CTraffPanel::setDataProxy(CDataProxy* proxy)
{
    // A running task reads the old store: it ends before that store may go.
    watcher_.waitForFinished();
    ++generation_;
    model_->setDataProxy(proxy);
    selectSummaryRow();
}

void CTraffPanel::update(std::int64_t from, std::int64_t to)
{
    const CDataProxy* proxy = model_->dataProxy();
    if (!proxy || updating())
        return;
    taskGeneration_ = generation_;
    taskFrom_ = from;
    taskTo_ = to;
    watcher_.setFuture(QtConcurrent::run([proxy, from, to] {
        auto rows = QSharedPointer<TrafficTypesResult>::create();
        CTraffInfoBaseModel::query(*proxy, from, to, *rows);
        return rows;
    }));
}

void CTraffPanel::rowsReady()
{
    const QFuture<QSharedPointer<TrafficTypesResult>> f = watcher_.future();
    if (taskGeneration_ != generation_ || f.resultCount() == 0 || !f.result())
        return;
    model_->apply(taskFrom_, taskTo_, *f.result());
    adjustColumns();
}
