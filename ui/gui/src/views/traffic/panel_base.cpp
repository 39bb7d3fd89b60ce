/*
 * Fits a table's columns to its panel and fills the table from queries run on a worker thread. A
 * query returns a second function that carries its rows; taskFinished runs that on the panel's own
 * thread, unless the store changed meanwhile, and then refits the columns. setupTable has to come
 * first: until it sets table_, the fitting, the selection and the event filter do nothing.
 * Resizing or showing the panel, and the scroll bar coming or going, all end in adjustColumns.
 */
#include "panel_base.h"

#include "app_traff_table.h"

#include <controls/text_metrics.h>
#include <shell/language_fonts.h>

#include <QEvent>
#include <QHeaderView>
#include <QPainter>
#include <QPalette>
#include <QScrollBar>
#include <QStyleOption>
#include <QtConcurrent/QtConcurrentRun>

CMonitorPanelBase::CMonitorPanelBase(QWidget* parent)
    : QWidget(parent), sort_(std::make_unique<QSortFilterProxyModel>())
{
    connect(&task_, &QFutureWatcher<Apply>::finished, this, &CMonitorPanelBase::taskFinished);
}

// The query reads the store through a raw pointer and cannot be cancelled, so it has to end before
// the panel goes.
CMonitorPanelBase::~CMonitorPanelBase() { task_.waitForFinished(); }

void CMonitorPanelBase::runTask(std::function<Apply()> query)
{
    // finished arrives through the event loop, possibly after resetStore has waited and moved on:
    // a task begun at generation 4 is then dropped at 5.
    taskGeneration_ = generation_;
    task_.setFuture(QtConcurrent::run(std::move(query)));
}

void CMonitorPanelBase::taskFinished()
{
    const QFuture<Apply> f = task_.future();
    // A query that threw leaves no result to read, and calling an empty Apply would throw.
    if (taskGeneration_ != generation_ || f.resultCount() == 0 || !f.result())
        return;
    f.result()();
    adjustColumns();
}

void CMonitorPanelBase::setupTable(CMonitorAppTraffTableView* t, QAbstractItemModel* model, int sortRole,
                                   std::initializer_list<HeaderCell> cells, int minimumSection, int fixed,
                                   int lastWidth, int extraMinimum)
{
    table_ = t;
    fixed_ = fixed;
    t->verticalScrollBar()->installEventFilter(this);

    sort_->setSourceModel(model);
    t->setModel(sort_.get());
    sort_->setSortRole(sortRole);
    sort_->sort(0, Qt::DescendingOrder);
    sort_->setSortLocaleAware(false);
    sort_->setDynamicSortFilter(true);

    auto* header = new ZVHeaderView(model, Qt::Horizontal, t);
    t->setHorizontalHeader(header);
    header->setFixedHeight(20);
    header->setDefaultAlignment(Qt::AlignCenter);
    // Every section fixed: the header reaches over the scroll bar, so the first column is
    // sized by adjustColumns to the rows' width rather than stretched to the header's.
    header->setSectionResizeMode(QHeaderView::Fixed);
    header->setStyleSheet(
        QStringLiteral("QHeaderView {\n  background-color: #f5f5f5;  font-size: %1pt;  color: #a2a2a2;}")
            .arg(isChineseUiLanguage() ? 8 : 7));
    auto* gridded = new CCustomSpacingGridItemDelegate(this, QColor(229, 229, 229), 1);
    auto* plain = new CCustomSpacingGridItemDelegate(this, QColor(250, 50, 250), 0);
    for (const HeaderCell& c : cells)
        header->setItemDelegateForColumn(c.column, c.gridded ? gridded : plain);
    header->show();

    auto* sbStyle = new CTableScrollBarStyle(header, t->style());
    // QWidget::setStyle takes no ownership, so the table is made the style's parent.
    sbStyle->setParent(t);
    t->verticalScrollBar()->setStyle(sbStyle);
    connect(this, &CMonitorPanelBase::scrollbarShowEvent, sbStyle, &CTableScrollBarStyle::setExtent);

    t->verticalHeader()->setDefaultSectionSize(22);
    t->verticalHeader()->resizeSection(0, 23);

    setFont(model->data(QModelIndex(), 269).value<QFont>());
    header->setMinimumSectionSize(minimumSection);
    const int w = valueColumnWidth(this, 1);
    t->setMinimumWidth(2 * w + extraMinimum);
    // With fixed 2, w 50 and lastWidth 60 the columns get 50 and 60; with lastWidth 0 both get 50.
    for (int c = 1; c <= fixed; ++c)
        header->resizeSection(c, c == fixed && lastWidth ? lastWidth : w);
}

void CMonitorPanelBase::setPanelPalette(QWidget* w, bool greenWhenDisabled)
{
    QPalette p = w->palette();
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        p.setColor(g, QPalette::Highlight,
                   g == QPalette::Disabled && !greenWhenDisabled ? QColor(51, 153, 255) : QColor(228, 247, 222));
        p.setColor(g, QPalette::AlternateBase, QColor(248, 248, 248));
    }
    w->setPalette(p);
}

int CMonitorPanelBase::currentId() const
{
    if (!table_)
        return -1;
    // The key sits in column 0, whichever cell is current. A stored -1 passes through toUInt as
    // 4294967295 and comes back as -1.
    const QVariant v = sort_->data(table_->currentIndex().siblingAtColumn(0), 257);
    return v.isValid() ? int(v.toUInt()) : -1;
}

void CMonitorPanelBase::adjustColumns()
{
    if (!table_)
        return;
    QHeaderView* h = table_->horizontalHeader();
    // A 300 px table with a 10 px bar and two fixed columns of 60 leaves 170 for the first.
    int w = table_->width() - (table_->verticalScrollBar()->isVisible() ? table_->verticalScrollBar()->width() : 0);
    for (int c = 1; c <= fixed_; ++c)
        w -= h->sectionSize(c);
    if (h->sectionSize(0) != w)
        h->resizeSection(0, w);
}

void CMonitorPanelBase::selectSummaryRow()
{
    if (!table_ || !table_->selectionModel() || table_->selectionModel()->hasSelection())
        return;
    // An empty table gives no match and selects nothing; a later call can still do it.
    const QModelIndexList hit = sort_->match(sort_->index(0, 0), 257, QVariant(int(-1)), 1, Qt::MatchExactly);
    if (!hit.isEmpty())
        table_->selectRow(hit.front().row());
}

bool CMonitorPanelBase::eventFilter(QObject* watched, QEvent* event)
{
    if (table_ && watched == table_->verticalScrollBar()) {
        const int w = table_->verticalScrollBar()->width();
        // The first column gives the bar its room, whether or not the panel grows.
        if (event->type() == QEvent::Show) {
            emit scrollbarShowEvent(w);
            table_->setMinimumWidth(table_->minimumWidth() + w);
            adjustColumns();
        } else if (event->type() == QEvent::Hide) {
            // Takes back what Show added, so repeated shows and hides leave the minimum where it
            // was.
            table_->setMinimumWidth(table_->minimumWidth() - w);
            adjustColumns();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void CMonitorPanelBase::paintEvent(QPaintEvent*)
{
    QStyleOption o;
    o.initFrom(this);
    QPainter p(this);
    // A plain QWidget subclass draws its style sheet background only when it paints PE_Widget
    // itself.
    style()->drawPrimitive(QStyle::PE_Widget, &o, &p, this);
}

void CMonitorPanelBase::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    adjustColumns();
}

void CMonitorPanelBase::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    adjustColumns();
    selectSummaryRow();
}
