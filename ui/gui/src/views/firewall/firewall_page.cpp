/*
 * Drives the firewall page: a table of applications with block boxes, a mode menu, an on/off
 * button and a banner for the program's own blocked state. Store changes enter through
 * updateFirewallState, which brings the buttons in step and starts a model refresh; the changes it
 * makes arrive between beginModelChanges and endModelChanges, so their dataChanged signals end in
 * one sort. User actions go to the store's firewall object or through the sort proxy into the
 * model, and ticking a box holds sorting back for a second. Folding works on view rows and relies
 * on the sort having put inactive rows last.
 */
#include "firewall_page.h"

#include "firewall_block_controller.h"
#include "firewall_delegates.h"
#include "firewall_drop_down_button.h"
#include "ui_firewall_page.h"

#include <data_proxy.h>
#include <firewall_data.h>

#include <controls/confirm_dialog.h>
#include <controls/text_metrics.h>
#include <info/app_info_popup.h>
#include <shell/root_gui_manager.h>
#include <shell/skin_info.h>

#include <libpkt/proto/common/common.pb.h>

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QUrl>

namespace {

using Modes = zorvane::libpkt::data::filter_info_t;

// The icons load on the first call and are then shared. A mode other than ask or block-all, the
// off mode included, gets the click-to-block icon.
const QIcon& modeIcon(int mode)
{
    static const QIcon click(QStringLiteral(":/FirewallTab/firewall_menu_click_block.png"));
    static const QIcon ask(QStringLiteral(":/FirewallTab/firewall_menu_ask.png"));
    static const QIcon all(QStringLiteral(":/FirewallTab/firewall_menu_block_all.png"));
    return mode == Modes::mode_ask_to_connect_k ? ask : mode == Modes::mode_block_all_k ? all : click;
}

// A button's text fitted between its minimum and maximum width, elided in the middle
// when even the maximum is too narrow.
void fitButtonText(QPushButton* b, const QString& text, int padding)
{
    const QFontMetrics fm(b->font());
    // Taken before setFixedWidth, which overwrites both the minimum and the maximum.
    const int maxW = b->maximumWidth();
    QString shown = text;
    // With a maximum of 120 and a padding of 14, a text of up to 106 pixels is shown whole; a 70
    // pixel text makes the button 84 wide, or its minimum width if that is larger.
    if (fm.horizontalAdvance(text) > maxW - padding) {
        b->setFixedWidth(maxW);
        shown = fm.elidedText(text, Qt::ElideMiddle, maxW - padding);
    } else {
        b->setFixedWidth(std::max(b->minimumWidth(), fm.horizontalAdvance(text) + padding));
    }
    b->setText(shown);
    if (shown != text)
        b->setToolTip(text);
}

// Where the README explains what the service reports about the system's firewall.
const QString readmeFirewallLink =
    QUrl::fromLocalFile(QString::fromUtf8(ZV_README_PATH)).toString() + QStringLiteral("#firewall");

}  // namespace

// Destruction runs from the bottom up: the controller, which was given the model's address, goes
// first, then the proxy, then the model it sorts. Keep that order when adding members.
struct CFirewallPage::Private {
    Ui::CFirewallPage ui;
    QPixmap blocked{QStringLiteral(":/FirewallTab/blocked.png")};
    QPixmap unblocked{QStringLiteral(":/FirewallTab/unblocked.png")};
    QPixmap opened{QStringLiteral(":/FirewallTab/firewall_inactive_dd_opened.png")};
    QPixmap closed{QStringLiteral(":/FirewallTab/firewall_inactive_dd_closed.png")};
    CFirewallModel model;
    CFwlCheckBoxDelegate* checkDelegate = nullptr;
    CFirewallSortedModel sorted;
    std::unique_ptr<CFirewallBlockController> controller;
};

CFirewallPage::CFirewallPage(QWidget* parent) : QWidget(parent), d(std::make_unique<Private>())
{
    Ui::CFirewallPage& ui = d->ui;
    ui.setupUi(this);
    d->controller = std::make_unique<CFirewallBlockController>(this);
    setTexts();
    ui.filterEdit->hide();
    connect(ui.menuButton->clickToBlockAction, &QAction::triggered, this, &CFirewallPage::onClickToBlockTriggered);
    connect(ui.menuButton->askToConnectAction, &QAction::triggered, this, &CFirewallPage::onAskToConnectTriggered);
    connect(ui.menuButton->blockAllAction, &QAction::triggered, this, &CFirewallPage::onBlockAllTriggered);
    ui.fOnOffButton->setCheckable(true);
    // Holds back the sort after a click on a block box, see onTableClicked.
    resortTimer_.setSingleShot(true);
    resortTimer_.setInterval(1000);

    d->sorted.setSortRole(CFirewallModel::BlockedRole);
    d->sorted.setSourceModel(&d->model);
    ui.tableView->setModel(&d->sorted);
    // Connected after setSourceModel, so the proxy has taken in a change before the page sorts
    // because of it.
    connect(&d->model, &QAbstractItemModel::dataChanged, this, &CFirewallPage::onModelDataChanged);
    // These two signals bracket the changes of one refresh; between them the page collects sort
    // requests instead of acting on each.
    connect(&d->model, &CFirewallModel::pullArrived, this, &CFirewallPage::beginModelChanges);
    connect(&d->model, &CFirewallModel::refreshed, this, &CFirewallPage::endModelChanges);

    auto* header = new ZVHeaderView(&d->model, Qt::Horizontal, ui.tableView);
    ui.tableView->setHorizontalHeader(header);
    header->setFixedHeight(28);
    header->setDefaultAlignment(Qt::AlignCenter);
    header->setHighlightSections(false);
    // The mode for the whole header comes first because it overwrites those of single sections.
    // The calls for sections 1 and 2 need those sections to exist, hence after the models are
    // attached.
    header->setSectionResizeMode(QHeaderView::Fixed);
    header->setSectionResizeMode(1, QHeaderView::Stretch);
    header->setSectionResizeMode(2, QHeaderView::Stretch);
    const QColor c115 = CSkinInfo::instance().color(115);
    auto* textSections = new CCustomSpacingItemDelegate(ui.tableView, c115, QColor(), 3);
    auto* plainSections = new CCustomSpacingItemDelegate(ui.tableView, c115, QColor(), 2);
    // setItemDelegateForColumn does not take ownership; the parent is what deletes the delegates.
    textSections->setParent(header);
    plainSections->setParent(header);
    for (int s : {1, 2})
        header->setItemDelegateForColumn(s, textSections);
    for (int s : {0, 3, 4, 5})
        header->setItemDelegateForColumn(s, plainSections);
    header->show();
    ui.tableView->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    ui.tableView->verticalHeader()->setDefaultSectionSize(30);

    CSkinInfo& skin = CSkinInfo::instance();
    const QColor c117 = skin.color(117), c118 = skin.color(118), c119 = skin.color(119);
    QTableView* t = ui.tableView;
    t->setItemDelegate(new CCustomSpacingItemDelegate(t, c117, c118, 2));
    d->checkDelegate = new CFwlCheckBoxDelegate(t, d->blocked, d->unblocked, c117, c118, 2);
    d->checkDelegate->leftSpacing = 8;
    d->checkDelegate->setHeaderExpandedPixmap(d->opened);
    d->checkDelegate->setHeaderCollapsedPixmap(d->closed);
    t->setItemDelegateForColumn(0, d->checkDelegate);
    auto* apps = new CFwlAppsDelegate(t, c117, c118, 2);
    apps->leftSpacing = 4;
    apps->iconSpacing = 6;
    t->setItemDelegateForColumn(1, apps);
    t->setItemDelegateForColumn(2, new CFwlHostsDelegate(t, c117, c118, 2));
    auto* speed = new CFwlSpeedDelegate(t, c117, c118, 2);
    speed->leftSpacing = 10;
    t->setItemDelegateForColumn(3, speed);
    t->setItemDelegateForColumn(4, speed);
    t->setItemDelegateForColumn(5, new CFwlGraphItemDelegate(true, t, c117, c118, 2));
    // The view does not own its delegates, so each gets it as parent. Columns 3 and 4 share the
    // speed delegate, which is therefore listed once.
    for (QAbstractItemDelegate* dg :
         {static_cast<QAbstractItemDelegate*>(t->itemDelegate()), static_cast<QAbstractItemDelegate*>(d->checkDelegate),
          static_cast<QAbstractItemDelegate*>(apps), t->itemDelegateForColumn(2),
          static_cast<QAbstractItemDelegate*>(speed), t->itemDelegateForColumn(5)})
        dg->setParent(t);

    // The columns with fixed widths leave the rest to the stretched columns 1 and 2: in a header
    // 800 wide with rates of 80 each, 800 - 25 - 2 * 80 - 96 = 519 pixels are shared between them.
    const int rateWidth = rateColumnWidth(this, speed);
    header->resizeSection(3, rateWidth);
    header->resizeSection(4, rateWidth);
    header->resizeSection(5, 96);
    header->resizeSection(0, 25);
    QPalette p = t->palette();
    p.setColor(QPalette::Highlight, c119);
    t->setPalette(p);

    // Lets eventFilter see the scroll bar being shown; it passes the bar's width on to the style
    // through scrollbarShowEvent.
    t->verticalScrollBar()->installEventFilter(this);
    auto* sbStyle = new CTableScrollBarStyle(header, t->style());
    // setStyle does not take ownership of the style either.
    sbStyle->setParent(t);
    t->verticalScrollBar()->setStyle(sbStyle);
    connect(this, &CFirewallPage::scrollbarShowEvent, sbStyle, &CTableScrollBarStyle::setExtent);

    connect(&resortTimer_, &QTimer::timeout, this, &CFirewallPage::resortRows);
    connect(&d->model, &CFirewallModel::selfBlockChanged, this, &CFirewallPage::onSelfBlockChanged);
    connect(&d->model, &CFirewallModel::inactiveAppsAppeared, this, &CFirewallPage::onInactiveAppsAppeared);
    connect(&d->model, &CFirewallModel::inactiveAppsChanged, this, &CFirewallPage::onInactiveAppsChanged);
    connect(&d->model, &CFirewallModel::inactiveAppsDisappeared, this, &CFirewallPage::showInactiveRows);
    connect(&d->model, &CFirewallModel::inactiveAppVisibleChanged, this, &CFirewallPage::setInactiveAppVisible);
    connect(t, &QAbstractItemView::clicked, this, &CFirewallPage::onTableClicked);
    connect(apps, &CCustomSpacingItemDelegate::mouseEvent, this, &CFirewallPage::onAppIconHover);
    connect(ui.unblockSelfButton, &QPushButton::pressed, this, &CFirewallPage::selfUnblock);
    connect(ui.isBlockedIcon, &QPushButton::pressed, this, &CFirewallPage::selfUnblock);
    connect(ui.checkUpdatesButton, &QPushButton::clicked, this, &CFirewallPage::goToZorvanePage);
    connect(&skin, &CSkinInfo::skinUpdated, t->viewport(), qOverload<>(&QWidget::update));
    // Set before the connections below, so the starting state does not run onFirewallToggled.
    ui.fOnOffButton->setChecked(true);
    // toggled also fires when updateFirewallState sets the button from the store, clicked only
    // when the user presses it. So the look is changed in the first handler and the store is
    // written in the second; writing it from toggled would send the store's own state back to it.
    connect(ui.fOnOffButton, &QPushButton::toggled, this, &CFirewallPage::onFirewallToggled);
    connect(ui.fOnOffButton, &QPushButton::clicked, this, &CFirewallPage::onFirewallClicked);
    ui.selfBlockedWidget->hide();
}

// Defined here, where Private is a complete type, as the unique_ptr needs in order to delete it.
CFirewallPage::~CFirewallPage() = default;

CFirewallModel* CFirewallPage::model() const { return &d->model; }

void CFirewallPage::setTexts()
{
    Ui::CFirewallPage& ui = d->ui;
    fitButtonText(ui.unblockSelfButton, QCoreApplication::translate("Strings::FirewallPage", "Unblock"), 14);
    fitButtonText(ui.checkUpdatesButton, QCoreApplication::translate("Strings::FirewallPage", "Check for updates"), 14);
    const QString banner = QCoreApplication::translate(
        "Strings::FirewallPage",
        "Check our download page for important security updates. Zorvane is blocked and may be out of date.");
    ui.selfBlockedText->setText(banner);
    ui.selfBlockedText->setToolTip(banner);
    ui.menuButton->setElidedText(QCoreApplication::translate("Strings::FirewallPage", "Click To Block"));
}

// The model gets the proxy first because the other methods, the banner update below among them,
// fetch it from there. The banner is set at once from the store's answer, though there may be no
// row to hide yet.
void CFirewallPage::setDataProxy(CDataProxy* proxy)
{
    d->model.setDataProxy(proxy);
    d->controller->setDataProxy(&d->model, proxy, d->ui.menuButton);
    updateSelfBlockBanner();
    // Again once the rows of the new store are in.
    selfBannerPending_ = true;
}

void CFirewallPage::updateBlockedApps() { d->controller->updateBlockedApps(); }

void CFirewallPage::checkAppsInactivity() { d->model.checkAppsInactivity(); }

void CFirewallPage::updateMenuIcons() { d->ui.menuButton->updateMenuIcons(); }

// Changes only the look: the button's images and the mark on blocked rows, which turns into the
// "off" picture while the firewall is off.
void CFirewallPage::onFirewallToggled(bool on)
{
    const QString sheet = QStringLiteral(
        "#fOnOffButton {\n\tborder-image: url(%1) 0px 0px 0px 0px repeat;\n\tborder-width: 0px 0px 0px 0px;\n}\n"
        "#fOnOffButton:hover {\n\tborder-image: url(%2) 0px 0px 0px 0px repeat;\n\tborder-width: 0px 0px 0px "
        "0px;\n}\n");
    d->ui.fOnOffButton->setStyleSheet(on ? sheet.arg(QStringLiteral(":/FirewallTab/firewall_on_normal.png"),
                                                     QStringLiteral(":/FirewallTab/firewall_on_hover.png"))
                                         : sheet.arg(QStringLiteral(":/FirewallTab/firewall_off_normal.png"),
                                                     QStringLiteral(":/FirewallTab/firewall_off_hover.png")));
    static const QPixmap offPixmap(QStringLiteral(":/FirewallTab/firewall_off.png"));
    d->checkDelegate->setCheckedPixmap(on ? d->blocked : offPixmap);
    // No model data has changed, so nothing else here makes the view redraw the marks.
    d->ui.tableView->viewport()->update();
    emit firewallEnabled(on);
}

void CFirewallPage::onFirewallClicked(bool on)
{
    CDataProxy* proxy = d->model.dataProxy();
    if (!on) {
        if (proxy)
            proxy->firewall()->setEnabled(false, Modes::mode_not_set_k);
        emit firewallEnabled(false);
        return;
    }
    if (!proxy || !checkWindowsFirewall())
        return;
    CFirewallDropDownButton* b = d->ui.menuButton;
    const QAction* checked = b->checkedAction();
    // With no checked action, or one that is none of the three, the firewall is asked for the off
    // mode.
    const int mode = checked == b->clickToBlockAction   ? Modes::mode_click_to_block_k
                     : checked == b->askToConnectAction ? Modes::mode_ask_to_connect_k
                     : checked == b->blockAllAction     ? Modes::mode_block_all_k
                                                        : Modes::mode_off_k;
    CFirewallData* fw = proxy->firewall();
    // A running firewall gets just the new mode; one that is off is switched on and given its mode
    // in a single call.
    if (fw->isEnabled())
        fw->setMode(mode, true);
    else
        fw->setEnabled(true, mode);
    emit firewallEnabled(true);
}

// `checked` is what the trigger carries: the block-all card's own button triggers the page's
// actions without checking them.
bool CFirewallPage::applyMode(QAction* action, bool checked, int mode)
{
    CDataProxy* proxy = d->model.dataProxy();
    // The order matters: checkWindowsFirewall can open a modal dialog, so it is asked last, once
    // there is a checked action and a store to apply it to.
    if (!checked || !proxy || !checkWindowsFirewall())
        return false;
    CFirewallData* fw = proxy->firewall();
    if (fw->isEnabled())
        fw->setMode(mode, true);
    else
        fw->setEnabled(true, mode);
    // Shown at once, without waiting for the service. If it refuses the mode, updateFirewallState
    // puts the text and icon of the kept one back.
    d->ui.menuButton->setElidedText(action->text());
    d->ui.menuButton->setIcon(modeIcon(mode));
    return true;
}

void CFirewallPage::onClickToBlockTriggered(bool checked)
{
    // The controller is told only after applyMode went through; a cancelled dialog leaves it as it
    // was.
    if (applyMode(d->ui.menuButton->clickToBlockAction, checked, Modes::mode_click_to_block_k))
        d->controller->setBlockAllMenuMode(false);
}

void CFirewallPage::onAskToConnectTriggered(bool checked)
{
    if (applyMode(d->ui.menuButton->askToConnectAction, checked, Modes::mode_ask_to_connect_k))
        d->controller->setBlockAllMenuMode(true);
}

void CFirewallPage::onBlockAllTriggered(bool checked)
{
    applyMode(d->ui.menuButton->blockAllAction, checked, Modes::mode_block_all_k);
}

// Returns whether the caller may go on. A firewall managed by another product ends in false after
// a notice, a system firewall that is off leaves the choice to the user, and without a store there
// is nothing to object to.
bool CFirewallPage::checkWindowsFirewall()
{
    CDataProxy* proxy = d->model.dataProxy();
    if (!proxy)
        return true;
    static const QString title =
        QCoreApplication::translate("Strings::FirewallPage", "The system's firewall settings stand in the way.");
    static const QPixmap icon(QStringLiteral(":/Shared/Firewall.png"));
    CFirewallData* fw = proxy->firewall();
    QString product;
    // Both values go into one arg() call. The file URL can contain percent sequences, and a
    // second, chained arg() could take those for place markers.
    const QString more =
        QStringLiteral("<br><a href='%1' style=\"color: #31a5f6; text-decoration: none;\">%2</a>")
            .arg(readmeFirewallLink, QCoreApplication::translate("Strings::FirewallPage", "Read more"));
    if (fw->isDisabledByProduct(&product)) {
        ZVConfirmDialog dlg(this);
        dlg.setObjectName(QStringLiteral("firewallProductDialog"));
        dlg.setPixmap(icon);
        dlg.setTitle(title);
        // The link is appended after arg() has put in the product name, so percent sequences in
        // the URL are not searched for place markers.
        dlg.setText(QCoreApplication::translate(
                        "Strings::FirewallPage",
                        "Another firewall (%1) manages this computer; Zorvane's rules stay inactive while it runs.")
                        .arg(product) +
                    more);
        dlg.setOkButtonOnly();
        dlg.exec();
        return false;
    }
    if (fw->isSystemFirewallOff()) {
        ZVConfirmDialog dlg(this);
        dlg.setObjectName(QStringLiteral("firewallOffDialog"));
        dlg.setPixmap(icon);
        dlg.setTitle(title);
        dlg.setText(QCoreApplication::translate(
                        "Strings::FirewallPage",
                        "The service's firewall is not enabled; Zorvane's rules stay inactive until it is.\nGo on?") +
                    more);
        dlg.setYesNoButtons();
        // Any result but Accepted stops the caller.
        return dlg.exec() == QDialog::Accepted;
    }
    return true;
}

void CFirewallPage::showEventLogWarning()
{
    CDataProxy* proxy = d->model.dataProxy();
    if (!proxy || !proxy->firewall()->hasEventLogError())
        return;
    // Acknowledged before the dialog opens, because exec() runs an event loop from which
    // updateFirewallState can come in again while the dialog is still up.
    proxy->firewall()->acknowledgeError();
    static const QPixmap icon(QStringLiteral(":/Shared/Firewall.png"));
    ZVConfirmDialog dlg(this);
    dlg.setObjectName(QStringLiteral("eventLogDialog"));
    dlg.setPixmap(icon);
    dlg.setTitle(QCoreApplication::translate("Strings::FirewallPage", "Blocked connection log"));
    const QString link = QStringLiteral("<a href='%1' style=\"color: #31a5f6; text-decoration: none;\">%2</a>")
                             .arg(readmeFirewallLink, QCoreApplication::translate("Strings::FirewallPage",
                                                                                  "Make the kernel's NFLOG available"));
    dlg.setText(
        QCoreApplication::translate("Strings::FirewallPage", "%1 to access \"Ask to connect\" and \"Block all\" modes.")
            .arg(link));
    dlg.setOkButtonOnly();
    dlg.exec();
}

// Returns null for a mode without a menu entry, such as off; callers have to test for it.
QAction* CFirewallPage::modeAction(int mode) const
{
    CFirewallDropDownButton* b = d->ui.menuButton;
    return mode == Modes::mode_click_to_block_k   ? b->clickToBlockAction
           : mode == Modes::mode_block_all_k      ? b->blockAllAction
           : mode == Modes::mode_ask_to_connect_k ? b->askToConnectAction
                                                  : nullptr;
}

void CFirewallPage::updateFirewallState()
{
    CDataProxy* proxy = d->model.dataProxy();
    if (proxy) {
        CFirewallData* fw = proxy->firewall();
        // The store is back at the service's mode already; the button follows below.
        std::int32_t refused = Modes::mode_not_set_k, why = zorvane::libpkt::data::filter_action_t::no_error_k;
        // Fetched before any dialog opens, and kept until the button has been set right; the user
        // is told last.
        const bool wasRefused = fw->takeRefusedMode(&refused, &why);
        // If this changes the button, onFirewallToggled runs but onFirewallClicked does not, so
        // nothing is written back to the store.
        d->ui.fOnOffButton->setChecked(fw->isEnabled() && fw->mode() > Modes::mode_off_k);
        showEventLogWarning();
        CFirewallDropDownButton* b = d->ui.menuButton;
        // Read after showEventLogWarning: its dialog runs an event loop, and the mode may be
        // another one by the time it closes.
        const int mode = fw->mode();
        QAction* action = modeAction(mode);
        // setChecked emits toggled, not triggered, so the mode handlers stay out of it and the
        // mode is not sent again. After a refusal the button is redone even if the right action is
        // already checked, since applyMode had put the refused mode's text and icon on it.
        if (action && (b->checkedAction() != action || wasRefused)) {
            action->setChecked(true);
            b->setIcon(modeIcon(mode));
            // The button names the mode it shows, whoever changed it.
            b->setElidedText(action->text());
        }
        // A refusal for want of NFLOG has just been explained by the log warning.
        if (wasRefused && why != zorvane::libpkt::data::filter_action_t::event_log_off_k)
            showModeRefusal(refused, mode);
    }
    // Returns at once; the rows follow when the read is back, between pullArrived and refreshed.
    refreshModel();
}

void CFirewallPage::showModeRefusal(int refused, int kept)
{
    static const QPixmap icon(QStringLiteral(":/Shared/Firewall.png"));
    const QAction* wanted = modeAction(refused);
    const QAction* stays = modeAction(kept);
    // A refused mode without a menu entry is named by its number.
    const QString wantedText = wanted ? wanted->text() : QString::number(refused);
    ZVConfirmDialog dlg(this);
    dlg.setObjectName(QStringLiteral("modeRefusedDialog"));
    dlg.setPixmap(icon);
    dlg.setTitle(QCoreApplication::translate("Strings::FirewallPage", "The firewall mode was not changed."));
    const QString more =
        QStringLiteral("<br><a href='%1' style=\"color: #31a5f6; text-decoration: none;\">%2</a>")
            .arg(readmeFirewallLink, QCoreApplication::translate("Strings::FirewallPage", "Read more"));
    QString text;
    // No action for the kept mode means that the firewall stays off, which has a sentence of its
    // own.
    if (stays)
        text = QCoreApplication::translate("Strings::FirewallPage",
                                           "The service refused \"%1\"; the firewall stays in \"%2\".")
                   .arg(wantedText, stays->text());
    else
        text =
            QCoreApplication::translate("Strings::FirewallPage", "The service refused \"%1\"; the firewall stays off.")
                .arg(wantedText);
    dlg.setText(text + more);
    dlg.setOkButtonOnly();
    dlg.exec();
}

// Takes the blocked state from the store, not from the rows, so the banner is right even before
// any row exists. The row itself can be hidden only once it is there, which is why endModelChanges
// calls this again after a change of store. An id of -1 stands for no own application.
void CFirewallPage::updateSelfBlockBanner()
{
    CDataProxy* proxy = d->model.dataProxy();
    const app_id_t self = d->model.selfAppId();
    if (proxy && self != -1 && proxy->firewall()->isAppBlocked(std::uint32_t(self))) {
        QTableView* t = d->ui.tableView;
        // The row is recognised by carrying the role at all; its value is not needed, as the store
        // has already answered.
        for (int r = 0; r < d->sorted.rowCount(); ++r)
            if (d->sorted.index(r, 0).data(CFirewallModel::SelfBlockedRole).isValid())
                t->setRowHidden(r, true);
        d->ui.selfBlockedWidget->show();
    } else {
        d->ui.selfBlockedWidget->hide();
    }
}

void CFirewallPage::onSelfBlockChanged(const QModelIndex& index)
{
    QTableView* t = d->ui.tableView;
    if (index.data(CFirewallModel::SelfBlockedRole).toBool()) {
        const QVariant id = index.data(CFirewallModel::AppIdRole2);
        // The index belongs to the source model while the table shows sorted rows, so the row to
        // hide is looked up by application id.
        for (int r = 0; r < d->sorted.rowCount(); ++r)
            if (d->sorted.index(r, 0).data(CFirewallModel::AppIdRole2) == id) {
                t->setRowHidden(r, true);
                break;
            }
        d->ui.selfBlockedWidget->show();
        return;
    }
    if (t->isRowHidden(index.row())) {
        t->setRowHidden(index.row(), false);
    } else {
        for (int r = 0; r < d->sorted.rowCount(); ++r)
            if (t->isRowHidden(r)) {
                t->setRowHidden(r, false);
                break;
            }
    }
    d->ui.selfBlockedWidget->hide();
}

void CFirewallPage::selfUnblock()
{
    // The banner stays if the model could not unblock the program.
    if (d->model.unblockSelf())
        d->ui.selfBlockedWidget->hide();
}

void CFirewallPage::goToZorvanePage()
{
    const bool partner = CRootGUIManager::instance().isPartnerEdition();
    QDesktopServices::openUrl(QUrl(partner ? QStringLiteral("https://zorvane.example/tolvik/download/ZorvaneSetup.exe")
                                           : QStringLiteral("https://zorvane.example/download")));
}

// Reacts to column 0 only. On the header row a click folds or unfolds the inactive applications,
// on an application's row it flips the block state.
void CFirewallPage::onTableClicked(const QModelIndex& index)
{
    if (index.column() != 0)
        return;
    if (index.data(CFirewallModel::HeaderRole).toBool()) {
        const bool unfold = !d->model.isExpanded();
        // The header is sent 2 to fold and 3 to unfold, which keeps these apart from the 0 and 1
        // an application's row is sent further down.
        d->sorted.setData(index, int(unfold) + 2, Qt::EditRole);
        // Unfolding shows the rows first so that the animation has something visible to grow. When
        // folding they must stay visible until the end, and animationFinish hides them.
        if (unfold)
            showInactiveRows();
        startRowsAnimation(unfold);
        return;
    }
    const QVariant state = index.data(CFirewallModel::BlockedRole);
    // Without a boolean state the row has nothing to flip.
    if (state.type() != QVariant::Bool)
        return;
    const bool wasBlocked = state.toBool();
    // Started before setData, whose dataChanged would otherwise sort at once and move the row away
    // from under the cursor. Each further click restarts the second: clicks at 0 and 600 ms lead
    // to one sort at 1600 ms.
    resortTimer_.start(1000);
    d->sorted.setData(index, QVariant::fromValue(uint(!wasBlocked)), Qt::EditRole);
    if (!wasBlocked && index.data(CFirewallModel::SelfBlockedRole).toBool())
        d->ui.selfBlockedWidget->show();
    // A blocked application can be visible while the inactive ones are folded. Once unblocked it
    // has to join them out of sight.
    if (wasBlocked && !d->model.isExpanded() && index.data(CFirewallModel::InactiveRole).toBool())
        d->ui.tableView->setRowHidden(index.row(), true);
    // Makes the delayed sort go over the row heights too.
    rowHeightsPending_ = true;
}

void CFirewallPage::onAppIconHover(QMouseEvent* event, const QRect& iconRect, const QRect&, const QModelIndex& index)
{
    // Only plain movement counts; moving with a button held does not bring up the popup.
    if (event->type() != QEvent::MouseMove || event->buttons() != Qt::NoButton)
        return;
    const QVariant v = index.data(CFirewallModel::AppIdRole2);
    // The conversion keeps negative ids intact: 4294967294 comes back as -2, the header row, which
    // like -1 has no application to describe.
    const int id = v.isValid() ? int(v.toUInt()) : -1;
    if (id == -1 || id == -2)
        return;
    QWidget* viewport = d->ui.tableView->viewport();
    // Tests where the cursor is now rather than where the event was sent from, so a late event
    // does not open a popup for an icon already left.
    if (iconRect.contains(viewport->mapFromGlobal(QCursor::pos())))
        showAppInfoPopupDelayed(viewport, iconRect, iconRect, id, 0, 0, 3);
}

void CFirewallPage::onModelDataChanged()
{
    // The sort waiting for the timer will cover this change as well.
    if (resortTimer_.isActive())
        return;
    // A refresh changes many rows at once (and reports inactivity once a row): one sort
    // once it is done.
    if (refreshing_)
        resortPending_ = true;
    else
        resortRows();
}

void CFirewallPage::refreshModel() { d->model.refresh(); }

void CFirewallPage::beginModelChanges()
{
    refreshing_ = true;
    // Requests left from before must not count for this refresh.
    resortPending_ = inactiveChangedPending_ = false;
}

void CFirewallPage::endModelChanges()
{
    // Must be cleared first: onInactiveAppsChanged would otherwise just set its pending flag
    // again, the reset below would drop it, and the sort would be lost.
    refreshing_ = false;
    if (inactiveChangedPending_)
        onInactiveAppsChanged();  // sorts too
    else if (resortPending_ && !resortTimer_.isActive())
        resortRows();
    resortPending_ = inactiveChangedPending_ = false;
    // Comes after the sort, because the banner update hides the program's own row by its position.
    if (selfBannerPending_) {
        selfBannerPending_ = false;
        updateSelfBlockBanner();
    }
}

void CFirewallPage::resortRows()
{
    // sort() orders the rows whatever the dynamic flag; setting the flag would sort twice.
    d->sorted.sort(0, Qt::DescendingOrder);
    // With the flag off, rows keep their places when values change and move only when this method
    // runs.
    d->sorted.setDynamicSortFilter(false);
    if (rowHeightsPending_) {
        normaliseRowHeights();
        rowHeightsPending_ = false;
    }
}

// Restores 52 for the header row and 30 for a row that has 52 without being the header, as can
// happen when rows change places. Other heights are left alone, so a row at an animation height
// such as 2 is not touched.
void CFirewallPage::normaliseRowHeights()
{
    QTableView* t = d->ui.tableView;
    for (int r = d->sorted.rowCount() - 1; r >= 0; --r) {
        const bool header = d->sorted.index(r, 0).data(CFirewallModel::HeaderRole).toBool();
        const int h = t->rowHeight(r);
        if (h == 52)
            t->setRowHeight(r, header ? 52 : 30);
        else if (header)
            t->setRowHeight(r, 52);
    }
}

void CFirewallPage::onInactiveAppsAppeared()
{
    // Sorting has to come first: hideInactiveRows walks up from the last row and needs the
    // inactive ones gathered there.
    resortRows();
    normaliseRowHeights();
    hideInactiveRows();
    rowHeightsPending_ = true;
}

void CFirewallPage::onInactiveAppsChanged()
{
    // The model may report this once per row during a refresh; endModelChanges then handles them
    // together.
    if (refreshing_) {
        inactiveChangedPending_ = true;
        return;
    }
    resortRows();
    normaliseRowHeights();
    rowHeightsPending_ = true;
}

void CFirewallPage::hideInactiveRows()
{
    for (int r = d->sorted.rowCount() - 1; r >= 0; --r) {
        // Inactive rows are at the end after a sort, so the first active one ends the walk. On
        // unsorted rows this would miss those further up.
        if (!d->sorted.index(r, 0).data(CFirewallModel::InactiveRole).toBool())
            break;
        d->ui.tableView->setRowHidden(r, true);
    }
}

void CFirewallPage::showInactiveRows()
{
    for (int r = d->sorted.rowCount() - 1; r >= 0; --r) {
        if (!d->sorted.index(r, 0).data(CFirewallModel::InactiveRole).toBool())
            break;
        d->ui.tableView->setRowHidden(r, false);
    }
}

// A linear search over the sorted rows, giving -1 if the id has none. The result holds only until
// the next sort.
int CFirewallPage::tableRowOf(app_id_t id) const
{
    for (int r = 0; r < d->sorted.rowCount(); ++r)
        if (int(d->sorted.index(r, 0).data(CFirewallModel::AppIdRole2).toUInt()) == id)
            return r;
    return -1;
}

void CFirewallPage::setInactiveAppVisible(app_id_t id, bool visible)
{
    const int r = tableRowOf(id);
    // Blocked applications keep their present visibility, whether or not they are inactive.
    if (r < 0 || d->sorted.index(r, 0).data(CFirewallModel::BlockedRole).toBool())
        return;
    const bool inactive = d->sorted.index(r, 0).data(CFirewallModel::InactiveRole).toBool();
    // The request is checked against the row's state: a row is shown only if it is no longer
    // inactive, and hidden only if it is inactive and the group is folded.
    if (visible && !inactive)
        d->ui.tableView->setRowHidden(r, false);
    else if (!visible && inactive && !d->model.isExpanded())
        d->ui.tableView->setRowHidden(r, true);
}

// Only stores the value; the rows themselves are resized by animationStep.
void CFirewallPage::setRowsHeight(int value) { rowsHeight_ = value; }

void CFirewallPage::startRowsAnimation(bool unfold)
{
    // One animation serves both ways and is created on first use: forward shrinks the rows from 30
    // to 2 for folding, backward grows them from 2 to 30.
    if (!rowsAnimation_) {
        rowsAnimation_ = new QPropertyAnimation(this, propertyName_, this);
        rowsAnimation_->setDuration(100);
        rowsAnimation_->setStartValue(30);
        rowsAnimation_->setEndValue(2);
        connect(rowsAnimation_, &QVariantAnimation::valueChanged, this, &CFirewallPage::animationStep);
        connect(rowsAnimation_, &QAbstractAnimation::finished, this, &CFirewallPage::animationFinish);
    }
    // Stopping first makes a click during a running animation start the new direction from its
    // beginning. An animation stopped this way does not emit finished, so animationFinish runs
    // only for one that reached its end.
    rowsAnimation_->stop();
    rowsAnimation_->setDirection(unfold ? QAbstractAnimation::Backward : QAbstractAnimation::Forward);
    rowsAnimation_->start();
}

void CFirewallPage::animationStep(const QVariant& vHeight)
{
    const int h = vHeight.toInt();
    // The opacity falls with the square of the height: 30 gives 300, capped at 255, 20 gives 133
    // and 2 gives 1, so the text has nearly vanished before the rows are hidden.
    d->model.setInactiveAlpha(std::min(h * h / 3, 255));
    for (int r = d->sorted.rowCount() - 1; r >= 0; --r) {
        if (!d->sorted.index(r, 0).data(CFirewallModel::InactiveRole).toBool())
            break;
        d->ui.tableView->setRowHeight(r, h);
    }
}

void CFirewallPage::animationFinish()
{
    // Goes by the model's state, not the animation's direction; after unfolding the rows simply
    // stay visible.
    if (!d->model.isExpanded())
        hideInactiveRows();
    rowHeightsPending_ = true;
    resortRows();
}

bool CFirewallPage::eventFilter(QObject* watched, QEvent* event)
{
    // The bar's width is passed on when it is shown. The event itself is not consumed and goes on
    // to the bar.
    if (watched == d->ui.tableView->verticalScrollBar() && event->type() == QEvent::Show)
        emit scrollbarShowEvent(d->ui.tableView->verticalScrollBar()->width());
    return QWidget::eventFilter(watched, event);
}

void CFirewallPage::showEvent(QShowEvent* event)
{
    // Checked at each showing, so a block state that changed while the page was hidden is
    // reflected.
    updateSelfBlockBanner();
    QWidget::showEvent(event);
}

void CFirewallPage::resizeEvent(QResizeEvent* event) { QWidget::resizeEvent(event); }
