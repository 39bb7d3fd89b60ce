/*
 * Builds the device page: a sort menu, a device counter, a name/address switch and a table over a
 * model the page owns. A choice in the menu goes out as sortingChanged, sortModel() turns its
 * number into a model role, and the model's modelChanged brings the counter and the picture up to
 * date. A new proxy goes to the model first and is followed by a sort, because the page sorts
 * nothing while it is being built. The table is a child widget and outlives the members, so the
 * destructor has to detach the model.
 */
#include "network_page.h"

#include "network_item_delegate.h"
#include "network_model.h"
#include "ui_network_page.h"

#include <controls/basic_controls.h>
#include <controls/grid_delegates.h>
#include <shell/language_fonts.h>
#include <shell/skin_info.h>

#include <QAction>
#include <QCoreApplication>
#include <QEvent>
#include <QScrollBar>

namespace {

QString devicesText(int count)
{
    return QCoreApplication::translate("Strings::NetworkPage", "%1 device(s)", "device counter").arg(count);
}

// The inner struct receives the brace pair that QT_TRANSLATE_NOOP3 expands to, source text and
// comment, so its two fields must keep this order.
struct SortEntry {
    struct {
        const char* source;
        const char* comment;
    } text;
    // Becomes the menu action's data and the argument of sortingChanged. Values start at 1 because
    // sortModel() reads 0 as "the entry that is checked".
    int value;
    int role;
};
const SortEntry sortEntries[] = {
    {QT_TRANSLATE_NOOP3("Strings::NetworkPage", "IP address", "sort menu entry"), 1, CNetworkModel::AddressPrefixRole},
    {QT_TRANSLATE_NOOP3("Strings::NetworkPage", "MAC address", "sort menu entry"), 2, CNetworkModel::MacAddressRole},
    {QT_TRANSLATE_NOOP3("Strings::NetworkPage", "Vendor", "sort menu entry"), 3, CNetworkModel::VendorRole},
    {QT_TRANSLATE_NOOP3("Strings::NetworkPage", "First seen", "sort menu entry"), 4, CNetworkModel::FirstSeenRole},
};

// Translates on each call, so the static table can hold plain literals. Context and comment must
// equal those in the table, or the lookup misses.
QString entryText(const SortEntry& e)
{
    return QCoreApplication::translate("Strings::NetworkPage", e.text.source, e.text.comment);
}

}  // namespace

CNetworkPage::CNetworkPage(QWidget* parent)
    : QWidget(parent), model_(std::make_unique<CNetworkModel>()), ui(std::make_unique<Ui::CNetworkPage>())
{
    ui->setupUi(this);
    ui->sortButton->setText(entryText(sortEntries[0]));
    ui->sortByLabel->setText(QCoreApplication::translate("Strings::NetworkPage", "Sort by: ", "sort label"));
    ui->devicesFoundLabel->setText(devicesText(0));
    QFont font = uiFont(-1, -1);
    font.setPixelSize(12);
    for (QWidget* w : {static_cast<QWidget*>(ui->sortButton), static_cast<QWidget*>(ui->sortByLabel),
                       static_cast<QWidget*>(ui->devicesFoundLabel)})
        w->setFont(font);
    // Measured after the texts and the font are set, since both size hints depend on them.
    ui->networkTypeButtons->setFixedWidth(ui->sortByLabel->sizeHint().width() + ui->sortButton->sizeHint().width());

    ui->sortButton->setCheckable(true);
    QList<QAction*> actions;
    for (const SortEntry& e : sortEntries)
        actions.append(ui->sortButton->addAction(entryText(e), e.value));
    // Checked before the toggled handlers are connected, so no sortingChanged goes out here; that
    // is why the button text was set by hand above.
    actions.first()->setChecked(true);
    for (QAction* a : actions) {
        connect(a, &QAction::toggled, this, [this, a](bool checked) {
            // Changing the entry toggles two actions, the old one off and the new one on; only the
            // second may sort.
            if (!checked)
                return;
            ui->sortButton->setText(a->text());
            emit sortingChanged(a->data().toInt());
        });
    }
    connect(this, &CNetworkPage::sortingChanged, this, &CNetworkPage::sortModel);
    ui->sortButton->updateView();

    ui->tableView->verticalHeader()->setDefaultSectionSize(52);
    ui->tableView->setModel(model_.get());
    connect(model_.get(), &CNetworkModel::modelChanged, this, &CNetworkPage::onModelChanged);
    onModelChanged();

    auto* header = new ZVHeaderView(model_.get(), Qt::Horizontal, ui->tableView);
    ui->tableView->setHorizontalHeader(header);
    header->setFixedHeight(28);
    header->setDefaultAlignment(Qt::AlignCenter);
    const QColor grid = CSkinInfo::instance().color(115);
    header->setItemDelegateForColumn(0, new CCustomSpacingItemDelegate(ui->tableView, grid, QColor(), 3));
    // Columns 0 and 1 share one delegate. The view does not own delegates, so the table is their
    // parent and deletes them.
    header->setItemDelegateForColumn(1, header->itemDelegateForColumn(0));
    header->setItemDelegateForColumn(2, new CCustomSpacingItemDelegate(ui->tableView, grid, QColor(), 2));
    // Without a column this sets the mode of all sections, so the stretch for column 1 has to come
    // after it.
    header->setSectionResizeMode(QHeaderView::Fixed);
    header->resizeSection(0, 250);
    header->resizeSection(2, 122);
    header->setSectionResizeMode(1, QHeaderView::Stretch);
    header->setVisible(true);

    ui->tableView->setItemDelegate(new CNetworkItemDelegate(ui->tableView));
    QPalette pal = ui->tableView->palette();
    pal.setColor(QPalette::Highlight, CSkinInfo::instance().color(119));
    ui->tableView->setPalette(pal);

    ui->tableView->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // A scroll bar has no signal for being shown; eventFilter() catches the event and passes the
    // width on to the style.
    ui->tableView->verticalScrollBar()->installEventFilter(this);
    auto* style = new CTableScrollBarStyle(header, ui->tableView->style());
    ui->tableView->setStyle(style);
    connect(this, &CNetworkPage::scrollbarShowEvent, style, &CTableScrollBarStyle::setExtent);
    connect(&CSkinInfo::instance(), &CSkinInfo::skinUpdated, ui->tableView->viewport(), qOverload<>(&QWidget::update));

    connect(ui->networkDnsButton, &QPushButton::clicked, this, [this] {
        // setAddressMode() only stores the number and signals nothing, so the handler repaints the
        // rows itself.
        model_->setAddressMode(0);
        ui->tableView->viewport()->update();
    });
    connect(ui->networkIpButton, &QPushButton::clicked, this, [this] {
        model_->setAddressMode(1);
        ui->tableView->viewport()->update();
    });

    ui->stackedWidget->setCurrentWidget(ui->deviceTablePage);
    ui->topButtons->setEnabled(true);
}

// Members are destroyed before the QWidget base deletes its child widgets, so the table is still
// alive when model_ goes.
CNetworkPage::~CNetworkPage()
{
    // The view lets go of the model before the model goes.
    ui->tableView->setModel(nullptr);
}

void CNetworkPage::setDataProxy(CDataProxy* proxy)
{
    model_->setDataProxy(proxy);
    // The first call also gives the model its sort role, which is 0 until then.
    sortModel(0);
}

void CNetworkPage::updateDevices() { model_->followStore(); }

void CNetworkPage::onModelChanged()
{
    ui->devicesFoundLabel->setText(devicesText(model_->rowCount()));
    ui->tableView->viewport()->update();
}

void CNetworkPage::sortModel(int sorting_type)
{
    if (sorting_type == 0) {
        const QAction* checked = ui->sortButton->checkedAction();
        // With nothing checked the value stays 0, which matches no entry, and the loop below
        // leaves the model alone.
        sorting_type = checked ? checked->data().toInt() : 0;
    }
    for (const SortEntry& e : sortEntries) {
        if (e.value == sorting_type) {
            model_->sort(e.role, Qt::AscendingOrder);
            return;
        }
    }
}

bool CNetworkPage::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui->tableView->verticalScrollBar() && event->type() == QEvent::Show)
        emit scrollbarShowEvent(ui->tableView->verticalScrollBar()->width());
    return QWidget::eventFilter(watched, event);
}
