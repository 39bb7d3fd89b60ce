/*
 * Runs a bubble with two pages, a table of applications and the detail form of one of them, one
 * page visible at a time. The summary is copied into the widget's model; the table draws from that
 * copy, and a click fetches a pointer to the record through a model role and hands the record to
 * the detail form. The delayed entry point holds its own copy of the summary until the wait ends,
 * then goes through the same path as an immediate call. A bubble that is already open is kept when
 * its id, and for one special id also its rectangle, match the new request.
 */
#include "app_list_popup.h"

#include "app_info_popup.h"
#include "ui_app_info_list_widget.h"

#include <app_descriptor.h>
#include <controls/country_flag.h>
#include <controls/grid_delegates.h>
#include <controls/local_data_proxy.h>
#include <controls/text_metrics.h>
#include <data_proxy.h>
#include <shell/formatting.h>
#include <shell/language_fonts.h>
#include <shell/skin_info.h>

#include <QCoreApplication>
#include <QEvent>
#include <QHeaderView>
#include <QPointer>
#include <QScrollBar>

CAppsInfoModel3::CAppsInfoModel3(const CDetiledAppsSummary& summary, QObject* parent)
    : QAbstractTableModel(parent), nameFont(uiFont(-1, -1)), numberFont(QStringLiteral("Arial"))
{
    nameFont.setPixelSize(11);
    numberFont.setPixelSize(11);
    setSummary(summary);
}

// The copy has to sit between the two reset calls so that views drop their old indexes. It also
// ends the life of the record pointers handed out under Qt::UserRole + 2, since they point into
// the rows replaced here.
void CAppsInfoModel3::setSummary(const CDetiledAppsSummary& summary)
{
    beginResetModel();
    summary_ = summary;
    endResetModel();
}

int CAppsInfoModel3::rowCount(const QModelIndex&) const { return int(summary_.rows.size()); }

int CAppsInfoModel3::columnCount(const QModelIndex&) const { return 4; }

// The font is answered before the row is checked, so that role works for an index out of range
// too; the other roles then return an empty value for such an index. Negative rows are tested
// first because the cast to size_t would turn -1 into a huge number.
QVariant CAppsInfoModel3::data(const QModelIndex& index, int role) const
{
    if (role == Qt::FontRole)
        return index.column() == 0 ? nameFont : numberFont;
    if (index.row() < 0 || std::size_t(index.row()) >= summary_.rows.size())
        return QVariant();
    const AppTrafficSummary& app = summary_.rows[std::size_t(index.row())];
    if (role == Qt::UserRole + 1)
        return app.id;
    // The pointer leads into summary_.rows and holds until the next setSummary or the end of the
    // model. The const_cast is there because the variant carries a plain void pointer; appClicked
    // casts it back to const.
    if (role == Qt::UserRole + 2)
        return QVariant::fromValue(static_cast<void*>(const_cast<AppTrafficSummary*>(&app)));
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::DecorationRole:
        switch (column) {
        case 0: {
            // Name and picture are looked up in the shown store on each request, so the record
            // needs to hold just the id. Without a store, or with an id it doesn't know, the cell
            // stays blank.
            AppDescriptor d(-1);
            CDataProxy* proxy = shownDataProxy();
            if (!proxy || !proxy->findApp(std::int32_t(app.id), d))
                return QVariant();
            return role == Qt::DisplayRole ? QVariant(d.displayName()) : QVariant(appPixmap(d));
        }
        case 1:
            // The text counts the hosts beyond the one whose flag is drawn: 3 hosts give the first
            // one's flag and "+2", a single host gives the flag alone. Testing for more than one
            // also keeps the unsigned size() - 1 from wrapping at zero.
            if (role == Qt::DisplayRole)
                return app.hosts.size() > 1 ? QStringLiteral("+") + QString::number(app.hosts.size() - 1) : QString();
            if (app.hosts.empty())
                return QVariant();
            return CCountryFlag::forCountry(QString::fromStdString(app.hosts.front().region)).pixmap();
        case 2:
            return role == Qt::DisplayRole ? QVariant(formatBytes(app.firstBytes)) : QVariant();
        case 3:
            return role == Qt::DisplayRole ? QVariant(formatBytes(app.secondBytes)) : QVariant();
        default:
            return QVariant();
        }
    case Qt::ForegroundRole:
        return CSkinInfo::instance().color(column == 0 ? 121 : 122);
    default:
        return QVariant();
    }
}

// Builds both pages and picks the one to start with. The model is filled in the initializer list,
// so its row count is already final when the body decides between the list and the details.
CAppInfoListWidget3::CAppInfoListWidget3(QWidget* parent, unsigned id, const CDetiledAppsSummary& summary, int sides)
    : CPopupInfoBaseWidget(parent, sides), ui(std::make_unique<Ui::CAppInfoListWidget3>()), id_(id), model_(summary)
{
    ui->setupUi(this);
    retranslate();
    applyFonts();
    setAttribute(Qt::WA_AlwaysShowToolTips);
    // The bar is stored before the filter goes on, because eventFilter recognises its events by
    // comparing with this member.
    watchedBar_ = ui->tableView->verticalScrollBar();
    watchedBar_->installEventFilter(this);
    ui->tableView->viewport()->setCursor(Qt::PointingHandCursor);
    setPopupFrame(this, sides, true);
    ui->appInfoWidget->hide();
    ui->tableView->setModel(&model_);
    connect(ui->tableView, &QTableView::clicked, this, &CAppInfoListWidget3::appClicked);

    const QColor grid(246, 246, 246);
    // This delegate ends up drawing columns 2 and 3, as columns 0 and 1 get their own below. It is
    // also the one the number width is measured with further down.
    auto* byDefault = new CCustomSpacingItemDelegate(ui->tableView, grid, grid, 6);
    byDefault->leftSpacing = 4;
    ui->tableView->setItemDelegate(byDefault);
    auto* names = new CCustomSpacingItemDelegate(ui->tableView, grid, grid, 6);
    names->iconSpacing = 5;
    ui->tableView->setItemDelegateForColumn(0, names);
    auto* hosts = new CCustomSpacingItemDelegate(ui->tableView, grid, grid, 6);
    hosts->leftSpacing = 0;
    ui->tableView->setItemDelegateForColumn(1, hosts);

    // A single application skips the list and opens its details with no way back set up. With no
    // rows index(0, 0) is invalid, appClicked finds no record and returns, and the empty list
    // stays visible.
    if (model_.rowCount() > 1)
        ui->appInfoWidget->showBackButton(this, &CAppInfoListWidget3::backToList);
    else
        appClicked(model_.index(0, 0));

    // The buttons above the table serve as its header, so each column must be as wide as its
    // button. Fixed mode keeps the sections at the widths set here: the first two are taken from
    // the buttons, the two number columns and their buttons share one measured width.
    ui->tableView->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    const int w = numberColumnWidth(this, byDefault, 0);
    ui->dlColumnButton->setFixedWidth(w);
    ui->ulColumnButton->setFixedWidth(w);
    ui->tableView->setColumnWidth(0, ui->appNameColumnButton->width());
    ui->tableView->setColumnWidth(1, ui->hostsColumnButton->width());
    ui->tableView->setColumnWidth(2, w);
    ui->tableView->setColumnWidth(3, w);
}

CAppInfoListWidget3::~CAppInfoListWidget3() = default;

CAppInfoWidget* CAppInfoListWidget3::appInfoWidget() const { return ui->appInfoWidget; }

// Remembers the requested rectangle before the base class handles it; showAppInfoListPopup
// compares it for bubbles with the id 0xFFFFFFFF.
void CAppInfoListWidget3::placeAt(const QRect& placement)
{
    placedAt_ = placement;
    CPopupInfoBaseWidget::placeAt(placement);
}

// Serves as the click slot and is also called by the constructor for a lone row. An index without
// a record leaves the pages as they are. The record passed on lives inside model_, so it is not a
// temporary of this call.
void CAppInfoListWidget3::appClicked(const QModelIndex& index)
{
    const QVariant v = index.data(Qt::UserRole + 2);
    auto* entry = v.canConvert<void*>() ? static_cast<const AppTrafficSummary*>(v.value<void*>()) : nullptr;
    if (!entry)
        return;
    ui->appListWidget->hide();
    ui->appInfoWidget->show();
    if (index.column() == 1)
        ui->appInfoWidget->showHosts();
    ui->appInfoWidget->setData(*entry);
}

// Switches visibility and nothing else; the model and its rows stay as they were when the details
// were opened.
void CAppInfoListWidget3::backToList()
{
    ui->appInfoWidget->hide();
    ui->appListWidget->show();
}

// Kept apart from retranslate because fitColumns changes this button's width and the text must be
// shortened again to fit. 24 pixels are held back: a button 120 wide leaves 96 for the text.
void CAppInfoListWidget3::elideAppHeader()
{
    setElidedText(ui->appNameColumnButton,
                  QCoreApplication::translate("Strings::AppInfoListWidget", "App", "\"App\" button text"),
                  ui->appNameColumnButton->width() - 24);
}

// The application header is measured by the button's current width, which fitColumns changes,
// while the hosts header goes by its maximum width.
void CAppInfoListWidget3::retranslate()
{
    elideAppHeader();
    setElidedText(ui->hostsColumnButton,
                  QCoreApplication::translate("Strings::AppInfoListWidget", "Hosts", "\"Hosts\" button text"),
                  ui->hostsColumnButton->maximumWidth() - 6);
}

// The size is derived from the application button's font and used for both headers, so they match.
void CAppInfoListWidget3::applyFonts()
{
    const QString f = uiFont(-1, -1).family();
    const QString size = headerFontSize(ui->appNameColumnButton->font(), 1);
    ui->appNameColumnButton->setStyleSheet(
        QStringLiteral("QPushButton#appNameColumnButton {\n  font-family: %1;\n  font-size: %2;\n}\n").arg(f, size));
    ui->hostsColumnButton->setStyleSheet(
        QStringLiteral(
            "QPushButton#hostsColumnButton {\n  font-family: %1;\n  font-size: %2;\n  text-align: left;\n}\n")
            .arg(f, size));
}

// Gives the application column what the others leave. With a table 400 wide, a hosts button of 60,
// two number buttons of 70 and a bar of 17 it gets 183, and 200 once the bar is hidden.
void CAppInfoListWidget3::fitColumns(int scrollBarWidth)
{
    const int w = ui->tableView->width() - ui->hostsColumnButton->width() - ui->dlColumnButton->width() -
                  ui->ulColumnButton->width() - scrollBarWidth;
    ui->tableView->setColumnWidth(0, w);
    ui->appNameColumnButton->setFixedWidth(w);
    elideAppHeader();
    // The spacer takes the bar's width so the header buttons stay above their columns. A spacer's
    // changeSize has no effect on a layout until that layout is invalidated, hence the call that
    // follows.
    ui->headerSpacer->changeSize(scrollBarWidth, ui->headerSpacer->sizeHint().height(), QSizePolicy::Minimum,
                                 QSizePolicy::Minimum);
    ui->horizontalLayout->invalidate();
}

bool CAppInfoListWidget3::eventFilter(QObject* watched, QEvent* event)
{
    // Application-wide too: events arrive while the form is still being built.
    if (watchedBar_ && watched == watchedBar_) {
        // The bar appearing or vanishing changes the room for the columns, so both events refit
        // them. The event is not consumed: it goes on to the base class in either case.
        if (event->type() == QEvent::Show)
            fitColumns(watchedBar_->width());
        else if (event->type() == QEvent::Hide)
            fitColumns(0);
    }
    return CPopupInfoBaseWidget::eventFilter(watched, event);
}

// An equal id is enough to keep the open bubble, except for 0xFFFFFFFF, which different places can
// share and which therefore needs the same rectangle too. A kept bubble goes on showing its old
// summary. If no bubble is open, or one of another class, the cast gives null and nothing is
// closed here.
CAppInfoListWidget3* showAppInfoListPopup(QWidget* anchorWidget, QRect placeRect, QRect anchorRect, unsigned id,
                                          const CDetiledAppsSummary& summary, int sides)
{
    if (auto* current = qobject_cast<CAppInfoListWidget3*>(CPopupInfoBaseWidget::currentPopup())) {
        if (current->id() == id && (id != 0xFFFFFFFFu || current->placedAt() == placeRect))
            return current;
        CPopupInfoBaseWidget::closeCurrentPopup(false);
    }
    auto* popup = new CAppInfoListWidget3(anchorWidget, id, summary, sides);
    popup->showInfo(placeRect, anchorRect);
    return nullptr;
}

void showAppInfoListPopupDelayed(QWidget* anchorWidget, QRect placeRect, QRect anchorRect, unsigned id,
                                 const CDetiledAppsSummary& summary, bool immediate, int sides,
                                 std::function<void(CPopupInfoBaseWidget*)> onShown)
{
    // Shared by the immediate and the delayed path. The bubble is fetched through currentPopup
    // because showAppInfoListPopup returns null for a new one.
    const auto show = [](QWidget* anchor, QRect place, QRect hover, unsigned owner, const CDetiledAppsSummary& apps,
                         int allowed, const std::function<void(CPopupInfoBaseWidget*)>& shown) {
        showAppInfoListPopup(anchor, place, hover, owner, apps, allowed);
        if (shown)
            shown(CPopupInfoBaseWidget::currentPopup());
    };
    if (anchorRect.isEmpty() || immediate) {
        show(anchorWidget, placeRect, anchorRect, id, summary, sides, onShown);
        return;
    }
    // The wait needs the anchor in global coordinates, while the bubble itself still gets the
    // original rectangle. Just the corner moves: (10, 20) in a widget whose origin is at (100,
    // 200) becomes (110, 220), with the size unchanged.
    QRect global = anchorRect;
    if (anchorWidget)
        global.moveTopLeft(anchorWidget->mapToGlobal(anchorRect.topLeft()));
    // A null guard alone could mean either that no widget was given or that it was destroyed
    // during the wait. This flag tells them apart, so a bubble without a parent still opens and
    // one whose widget has gone does not.
    const bool parented = anchorWidget != nullptr;
    QPointer<QWidget> guard(anchorWidget);
    showPopupDelayed(
        [guard, parented, placeRect, anchorRect, id, summary, sides, show, onShown = std::move(onShown)] {
            if (parented && !guard)
                return;
            show(guard, placeRect, anchorRect, id, summary, sides, onShown);
        },
        global);
}

// The query runs at once, before any delay, so the bubble shows the figures as of this call. With
// no store or an empty range the summary stays empty and the bubble is requested all the same. The
// type doubles as the bubble's id: -1 becomes 0xFFFFFFFF, for which the rectangle is compared as
// well.
void showTrafficTypeAppsListPopupDelayed(QWidget* anchorWidget, QRect placeRect, QRect anchorRect, int trafficTypeId,
                                         qint64 from, qint64 to, bool immediate, int sides)
{
    CDetiledAppsSummary summary;
    CDataProxy* proxy = shownDataProxy();
    if (proxy && from < to)
        proxy->appsStatistics(from, to, summary, true, -1, trafficTypeId, true, 4, true);
    showAppInfoListPopupDelayed(anchorWidget, placeRect, anchorRect, unsigned(trafficTypeId), summary, immediate,
                                sides);
}
