/*
 * Shows a store's alerts through a chain of model, sort model and table view, where a delegate
 * paints the rows and gives their heights. The page polls: refresh has to be called again and
 * again to pick up new alerts, the unread count and the choice between the list and the empty
 * notice. The three mode buttons change just the sort role and filter, after which the sort
 * model's signals bring the row heights up to date. Selecting a row, by hand or through
 * selectAlert, marks its alert read in the store. Without a store the list stays empty and the
 * marking calls do nothing.
 */
#include "alerts_page.h"
#include "ui_alerts_page.h"

#include "alert_name_delegate.h"

#include <alerts_data.h>
#include <data_proxy.h>
#include <shell/language_fonts.h>

#include <QCoreApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMouseEvent>
#include <QPushButton>

namespace {

// Elides a button's text to its width; the full text becomes its tool tip when cut.
void fitButtonText(QPushButton* b, const QString& text, int room)
{
    const QString shown = b->fontMetrics().elidedText(text, Qt::ElideRight, room);
    b->setText(shown);
    b->setToolTip(shown == text ? QString() : text);
}

// The view's own colours: the card's light grey for its window and highlight.
void applyViewPalette(QWidget* v)
{
    QPalette pal = v->palette();
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        pal.setColor(g, QPalette::Button, QColor(0xf9, 0xf9, 0xf9));
        pal.setColor(g, QPalette::Window, QColor(0xf9, 0xf9, 0xf9));
        pal.setColor(g, QPalette::Highlight, g == QPalette::Disabled ? QColor(51, 153, 255) : QColor(0xf9, 0xf9, 0xf9));
        pal.setBrush(g, QPalette::Base, QBrush(Qt::black, Qt::NoBrush));
        pal.setColor(g, QPalette::AlternateBase, QColor(0xf4, 0xf4, 0xf4));
    }
    v->setPalette(pal);
}

}  // namespace

CAlertsPage::CAlertsPage(QWidget* parent) : QWidget(parent), ui(std::make_unique<Ui::CAlertsPage>())
{
    ui->setupUi(this);
    applyTexts();
    ui->filterEdit->hide();
    // Hidden to agree with lastUnreadCount_ starting at 0: refresh touches the button when the
    // count differs from the last one.
    ui->markAllReadButton->hide();
    ui->noAlertsLayout->setAlignment(Qt::AlignCenter);
    ui->noAlertsTitle->setStyleSheet(
        QStringLiteral("QLabel {  color: #b4b4b4;  font: normal 14px \"%1\";}").arg(uiFont(-1, -1).family()));

    QTableView* v = ui->alertsView;
    applyViewPalette(v);
    // Added to the window, under its style sheets, the view is polished again and its
    // palette replaced by the application's: the page sets its own once more.
    v->installEventFilter(this);
    v->viewport()->setAttribute(Qt::WA_Hover);
    // The view hands its delegate presses, not moves: the rows' hover bubbles need the moves.
    v->viewport()->installEventFilter(this);
    v->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    v->horizontalHeader()->setStretchLastSection(true);
    // Rows are 72 high, a group's first 102 (the delegate's size hint). The header keeps
    // them itself: sizing to contents would ask the delegate for every one of thousands of
    // rows whenever one arrives; only the rows around a change can change their height.
    v->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    v->verticalHeader()->setMinimumSectionSize(10);
    v->verticalHeader()->setDefaultSectionSize(72);
    sortModel_.setSourceModel(&model_);
    v->setModel(&sortModel_);
    // Connected after setModel, so the header has its sections for the new rows before heights are
    // set on them. A row inserted at 4 has rows 3 to 5 checked, since the row below it may stop
    // being the first of its group.
    connect(&sortModel_, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int first, int last) { updateRowHeights(first - 1, last + 1); });
    // After a removal the row that moved up into the gap may now start a group, so it is measured
    // with the one above it.
    connect(&sortModel_, &QAbstractItemModel::rowsRemoved, this,
            [this](const QModelIndex&, int first, int) { updateRowHeights(first - 1, first); });
    // A new sort or a reset can move group starts anywhere, so every row is measured again.
    const auto all = [this] { updateRowHeights(0, sortModel_.rowCount() - 1); };
    connect(&sortModel_, &QAbstractItemModel::layoutChanged, this, all);
    connect(&sortModel_, &QAbstractItemModel::modelReset, this, all);
    v->setItemDelegateForColumn(0, new CAlertNameDelegate(v, QColor(221, 221, 221), QColor(221, 221, 221)));

    sortModel_.setSortRole(CAlertsInfoModel::TimeRole);
    // Column 0 and the descending order set here hold for all three modes; sortChanged swaps the
    // role and leaves them alone.
    sortModel_.sort(0, Qt::DescendingOrder);
    sortModel_.setDynamicSortFilter(true);

    // A button emits toggled when it is released as well as when it is pressed, so sortChanged
    // looks at which one is checked instead of at the sender.
    for (QPushButton* b : {ui->dateButton, ui->appsButton, ui->typeButton})
        connect(b, &QPushButton::toggled, this, &CAlertsPage::sortChanged);
    connect(ui->markAllReadButton, &QPushButton::clicked, this, &CAlertsPage::markAllAlertReaded);
    // The selection model belongs to the model set on the view, so these connections must follow
    // setModel and would be lost if another model were set.
    connect(v->selectionModel(), &QItemSelectionModel::selectionChanged, this, &CAlertsPage::markSelectedAlertReaded);
    connect(v->selectionModel(), &QItemSelectionModel::currentChanged, this, &CAlertsPage::onCurrentChanged);
}

// Defined here because the header only declares Ui::CAlertsPage, and unique_ptr needs the full
// type to delete it.
CAlertsPage::~CAlertsPage() = default;

void CAlertsPage::applyTexts()
{
    const std::pair<QPushButton*, QString> modes[] = {
        {ui->dateButton, QCoreApplication::translate("Strings::AlertsPage", "Date", "\"Date\" button text")},
        {ui->appsButton, QCoreApplication::translate("Strings::AlertsPage", "Apps", "\"Apps\" button text")},
        {ui->typeButton, QCoreApplication::translate("Strings::AlertsPage", "Type", "\"Type\" button text")}};
    for (const auto& [button, text] : modes) {
        QFont f = button->font();
        f.setPixelSize(11);
        button->setFont(f);
        // Measured after the font is set, as the cut depends on it, and against the maximum width,
        // since the constructor runs before a layout has sized the button.
        fitButtonText(button, text, button->maximumWidth() - 8);
    }
    QFont f = ui->markAllReadButton->font();
    f.setFamily(uiFont(-1, -1).family());
    ui->markAllReadButton->setFont(f);
    fitButtonText(ui->markAllReadButton,
                  QCoreApplication::translate("Strings::AlertsPage", "Mark all as read",
                                              "\"Mark all as read\" button text for marking all alerts as read"),
                  ui->markAllReadButton->maximumWidth() - 10);
    ui->noAlertsTitle->setText(QCoreApplication::translate("Strings::AlertsPage",
                                                           "You currently have no alerts from Zorvane",
                                                           "Label, describing user app has no alerts to show"));
}

void CAlertsPage::setDataProxy(CDataProxy* proxy)
{
    proxy_ = proxy;
    // The list is empty after this until refresh adds the new store's rows.
    model_.setDataProxy(proxy);
}

// For a new store with 3 alerts the first call sees 0 rows, picks stack page 1 and then adds the 3
// rows; the second call switches to page 0.
void CAlertsPage::refresh()
{
    // The page follows the row count of the tick before: the rows come in after the choice.
    if (model_.rowCount() == 0)
        ui->stackedWidget->setCurrentIndex(1);
    else if (ui->stackedWidget->currentIndex() != 0)
        ui->stackedWidget->setCurrentIndex(0);
    if (!proxy_)
        return;
    const int n = int(proxy_->alerts()->notReadCount());
    if (n != lastUnreadCount_) {
        ui->markAllReadButton->setVisible(n != 0);
        lastUnreadCount_ = n;
    }
    model_.updateRowCount();
}

void CAlertsPage::selectAlert(const AlertInfo& alert)
{
    // The search runs on the sort model, so the hits are rows of the view. An alert hidden by the
    // application filter gives no hit, and the selection stays as it was.
    const QModelIndexList hits = sortModel_.match(sortModel_.index(0, 0), CAlertsInfoModel::AlertIdRole,
                                                  QVariant::fromValue<quint32>(alert.id()), -1, Qt::MatchExactly);
    if (hits.isEmpty())
        return;
    // This changes the selection, so the alert is also marked read through
    // markSelectedAlertReaded.
    ui->alertsView->selectRow(hits.first().row());
    ui->alertsView->scrollTo(hits.first());
}

void CAlertsPage::updateRowHeights(int first, int last)
{
    // The cast holds as long as the constructor installs a CAlertNameDelegate on column 0.
    const auto* delegate = static_cast<CAlertNameDelegate*>(ui->alertsView->itemDelegateForColumn(0));
    const QStyleOptionViewItem option;
    // Callers may pass one row too far on either side, such as -1 or the row count; with no rows,
    // last becomes -1 and the loop does not run.
    first = std::max(first, 0);
    last = std::min(last, sortModel_.rowCount() - 1);
    for (int r = first; r <= last; ++r) {
        const int h = delegate->sizeHint(option, sortModel_.index(r, 0)).height();
        // Setting a height makes the view lay out again, so unchanged rows are left alone.
        if (ui->alertsView->rowHeight(r) != h)
            ui->alertsView->setRowHeight(r, h);
    }
}

bool CAlertsPage::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui->alertsView && (event->type() == QEvent::Polish || event->type() == QEvent::StyleChange) &&
        ui->alertsView->palette().color(QPalette::Active, QPalette::Window) != QColor(0xf9, 0xf9, 0xf9))
        applyViewPalette(ui->alertsView);
    if (watched == ui->alertsView->viewport() && event->type() == QEvent::MouseMove) {
        const QPoint pos = static_cast<QMouseEvent*>(event)->pos();
        const QModelIndex index = ui->alertsView->indexAt(pos);
        // Blank space below the last row has no index, so the delegate hears nothing of moves
        // there.
        if (index.isValid()) {
            QStyleOptionViewItem option;
            option.initFrom(ui->alertsView->viewport());
            option.rect = ui->alertsView->visualRect(index);
            // The result is ignored: the move still goes on to the viewport.
            ui->alertsView->itemDelegateForColumn(0)->editorEvent(event, &sortModel_, option, index);
        }
    }
    return QWidget::eventFilter(watched, event);
}

void CAlertsPage::resizeEvent(QResizeEvent* event) { QWidget::resizeEvent(event); }

void CAlertsPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (proxy_)
        proxy_->alerts()->markAllSeen();
}

void CAlertsPage::sortChanged()
{
    if (ui->dateButton->isChecked()) {
        sortModel_.setSortRole(CAlertsInfoModel::TimeRole);
        sortModel_.setFilterFixedString(QString());
    } else if (ui->appsButton->isChecked()) {
        // The order stays descending, so the alerts of application 7 stand above those of
        // application 5, newest first in each group.
        sortModel_.setSortRole(CAlertsInfoModel::AppIdRole);
        sortModel_.setFilterRole(CAlertsInfoModel::HasAppRole);
        // Alerts without an application carry "N" in this role and drop out of the list until
        // another mode clears the pattern.
        sortModel_.setFilterFixedString(QStringLiteral("Y"));
    } else if (ui->typeButton->isChecked()) {
        sortModel_.setSortRole(CAlertsInfoModel::TypeRole);
        sortModel_.setFilterFixedString(QString());
    } else {
        // With no button checked the last mode stays in force.
        return;
    }
    ui->alertsView->viewport()->update();
}

void CAlertsPage::markSelectedAlertReaded()
{
    // With no current row the id comes back invalid and nothing is marked.
    const QVariant id = ui->alertsView->currentIndex().data(CAlertsInfoModel::AlertIdRole);
    if (proxy_ && id.isValid())
        proxy_->alerts()->setAlertRead(id.value<quint32>());
}

void CAlertsPage::markAllAlertReaded()
{
    if (proxy_)
        proxy_->alerts()->markAllAlertsRead();
    // The model sends no dataChanged for a changed mark, so the repaint is asked for here.
    ui->alertsView->viewport()->update();
}

void CAlertsPage::onCurrentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    // The line between two rows is painted by the upper one.
    for (const QModelIndex& i : {previous, current}) {
        // Row 0 has no row above and an invalid index has no sibling, so both are skipped below.
        const QModelIndex above = i.sibling(i.row() - 1, i.column());
        if (above.isValid())
            ui->alertsView->viewport()->update(ui->alertsView->visualRect(above).adjusted(0, 0, 0, 1));
    }
}
