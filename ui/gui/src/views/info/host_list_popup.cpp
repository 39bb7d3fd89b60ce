/*
 * Runs a bubble that lists remote hosts and swaps to the detail form of the one clicked, one page
 * visible at a time. The summary is copied into the model, which draws the rows and hands out a
 * pointer to the clicked record; the detail form takes its data from that record. Host lists from
 * the grid delegate come in as a different record type and are converted to a summary first. The
 * conversion is done before the delay, so the wait depends on no pointer into the delegate's data.
 */
#include "host_list_popup.h"

#include "host_info_popup.h"
#include "ui_host_info_list_widget.h"

#include <app_descriptor.h>
#include <controls/country_flag.h>
#include <controls/grid_delegates.h>
#include <controls/hosts_delegate.h>
#include <controls/local_data_proxy.h>
#include <controls/more_button_painter.h>
#include <controls/text_metrics.h>
#include <data_proxy.h>
#include <shell/formatting.h>
#include <shell/language_fonts.h>
#include <shell/skin_info.h>

#include <QCoreApplication>
#include <QEvent>
#include <QHeaderView>
#include <QHostAddress>
#include <QtEndian>
#include <QScrollBar>

// The model works on its own copy of the summary, and the record pointers given out by data() lead
// into that copy.
CHostsInfoModel3::CHostsInfoModel3(const CDetiledHostsSummary& summary)
    : nameFont(uiFont(-1, -1)), numberFont(QStringLiteral("Arial"))
{
    nameFont.setPixelSize(11);
    numberFont.setPixelSize(11);
    beginResetModel();
    summary_ = summary;
    endResetModel();
}

int CHostsInfoModel3::rowCount(const QModelIndex&) const { return int(summary_.rows.size()); }

int CHostsInfoModel3::columnCount(const QModelIndex&) const { return 4; }

// Font requests are answered before the row check, so they work for an index out of range; other
// roles then give an empty value.
QVariant CHostsInfoModel3::data(const QModelIndex& index, int role) const
{
    if (role == Qt::FontRole)
        return index.column() == 0 ? nameFont : numberFont;
    if (index.row() < 0 || std::size_t(index.row()) >= summary_.rows.size())
        return QVariant();
    const CDetiledHostSummary& host = summary_.rows[std::size_t(index.row())];
    // Valid as long as the rows in summary_ are untouched and the model lives. The const is cast
    // away just to fit the void pointer, and tableClicked puts it back.
    if (role == Qt::UserRole + 2)
        return QVariant::fromValue(static_cast<void*>(const_cast<CDetiledHostSummary*>(&host)));
    const int column = index.column();
    const std::size_t n = host.apps.size();
    switch (role) {
    case Qt::DisplayRole:
        switch (column) {
        case 0:
            return QString::fromStdString(host.host);
        case 1:
            // Counts the applications beyond the one whose picture is drawn in this column: four
            // give one picture and "+3", one gives the picture alone. Handling n <= 1 first keeps
            // the unsigned n - 1 from wrapping.
            return n <= 1 ? QString() : QStringLiteral("+") + QString::number(n - 1);
        case 2:
            return formatBytes(host.firstBytes, false);
        case 3:
            return formatBytes(host.secondBytes, false);
        default:
            return QVariant();
        }
    case Qt::DecorationRole:
        if (column == 0)
            return CCountryFlag::forCountry(QString::fromStdString(host.region)).pixmap();
        // The test for at least one application protects front(). Without a store, or for an id it
        // doesn't know, the picture is left out while the "+N" text still shows.
        if (column == 1 && n >= 1) {
            CDataProxy* proxy = shownDataProxy();
            AppDescriptor d(-1);
            if (proxy && proxy->findApp(std::int32_t(host.apps.front().id), d))
                return appPixmap(d);
        }
        return QVariant();
    case Qt::ForegroundRole:
        return CSkinInfo::instance().color(column == 0 ? 121 : 122);
    default:
        return QVariant();
    }
}

// Sets up both pages, then shows the list, or the details at once for a single host. The model is
// filled before the body runs, so the choice can rely on its row count.
CHostInfoListWidget3::CHostInfoListWidget3(QWidget* parent, unsigned ownerId, const CDetiledHostsSummary& summary,
                                           int sides)
    : CPopupInfoBaseWidget(parent, sides), ui(std::make_unique<Ui::CHostInfoListWidget3>()), ownerId_(ownerId),
      model_(summary)
{
    ui->setupUi(this);
    retranslate();
    applyStyles();
    setAttribute(Qt::WA_AlwaysShowToolTips);
    // eventFilter identifies the bar by this member, so it is set before the filter is installed.
    watchedBar_ = ui->tableView->verticalScrollBar();
    watchedBar_->installEventFilter(this);
    ui->tableView->viewport()->setCursor(Qt::PointingHandCursor);
    setPopupFrame(this, sides, true);
    connect(ui->infoWidget->backButton(), &QPushButton::clicked, this, &CHostInfoListWidget3::backToList);
    connect(ui->tableView, &QTableView::clicked, this, &CHostInfoListWidget3::tableClicked);
    ui->infoWidget->hide();
    ui->tableView->setModel(&model_);
    const QColor grid(246, 246, 246);
    // Columns 0 and 1 get delegates of their own below, which leaves this one to the two number
    // columns; their width is measured with it too.
    auto* byDefault = new CCustomSpacingItemDelegate(ui->tableView, grid, grid, 6);
    byDefault->leftSpacing = 8;
    ui->tableView->setItemDelegate(byDefault);
    auto* names = new CCustomSpacingItemDelegate(ui->tableView, grid, grid, 6);
    names->iconSpacing = 5;
    ui->tableView->setItemDelegateForColumn(0, names);
    auto* apps = new CCustomSpacingItemDelegate(ui->tableView, grid, grid, 6);
    apps->leftSpacing = 0;
    ui->tableView->setItemDelegateForColumn(1, apps);
    // The back button makes sense only if there is a list to choose from. With one host the
    // details open directly; with none the index is invalid, tableClicked returns early and the
    // empty list stays.
    if (model_.rowCount() >= 2) {
        ui->infoWidget->backButton()->show();
    } else {
        ui->infoWidget->backButton()->hide();
        tableClicked(model_.index(0, 0));
    }
    // The buttons act as the table's header, so columns and buttons must have equal widths. The
    // first two columns copy their buttons, and the number columns and their buttons share the
    // measured width.
    ui->tableView->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    const int w = numberColumnWidth(this, byDefault, 0);
    ui->dlColumnButton->setFixedWidth(w);
    ui->ulColumnButton->setFixedWidth(w);
    ui->tableView->setColumnWidth(0, ui->nameColumnButton->width());
    ui->tableView->setColumnWidth(1, ui->appsColumnButton->width());
    ui->tableView->setColumnWidth(2, w);
    ui->tableView->setColumnWidth(3, w);
}

CHostInfoListWidget3::~CHostInfoListWidget3() = default;

CHostInfoWidget* CHostInfoListWidget3::infoWidget() const { return ui->infoWidget; }

// Keeps the rectangle for showHostInfoListPopup, which compares it for bubbles without an owner.
void CHostInfoListWidget3::placeAt(const QRect& placement)
{
    placedAt_ = placement;
    CPopupInfoBaseWidget::placeAt(placement);
}

// Called for clicks and by the constructor. The column doesn't matter, since the whole record is
// fetched by role. An index that yields no record changes nothing. The details are opened with the
// traffic columns on.
void CHostInfoListWidget3::tableClicked(const QModelIndex& index)
{
    const QVariant v = index.data(Qt::UserRole + 2);
    auto* p = v.canConvert<void*>() ? static_cast<const CDetiledHostSummary*>(v.value<void*>()) : nullptr;
    if (!p)
        return;
    ui->listWidget->hide();
    ui->infoWidget->show();
    ui->infoWidget->setData(*p, true);
}

// Swaps the pages back; the list's model is not touched, so no data has to be loaded again.
void CHostInfoListWidget3::backToList()
{
    ui->infoWidget->hide();
    ui->listWidget->show();
}

// Both texts are measured against the buttons' maximum widths less a margin, so the result doesn't
// depend on the width fitColumns last gave the name button.
void CHostInfoListWidget3::retranslate()
{
    setElidedText(
        ui->nameColumnButton,
        QCoreApplication::translate("Strings::HostInfoListWidget", "Host", "Table's first column header name"),
        ui->nameColumnButton->maximumWidth() - 16);
    setElidedText(
        ui->appsColumnButton,
        QCoreApplication::translate("Strings::HostInfoListWidget", "Apps", "Table's second column header name"),
        ui->appsColumnButton->maximumWidth() - 2);
}

// One style sheet on the head widget covers both buttons, with the size derived from the font of
// the applications button so that the two match.
void CHostInfoListWidget3::applyStyles()
{
    const QString size = headerFontSize(ui->appsColumnButton->font(), 1);
    ui->tableHeadWidget->setStyleSheet(
        QStringLiteral("QPushButton#appsColumnButton {\n  text-align: left;\n  font-family: %1;\n  font-size: %2;\n}\n"
                       "QPushButton#nameColumnButton {\n  font-family: %1;\n  font-size: %2;\n}\n")
            .arg(uiFont(-1, -1).family(), size));
}

// The name column takes the rest of the width. In a table of 380 with buttons of 50, 65 and 65 and
// a bar of 15 it gets 185, and 200 without the bar.
void CHostInfoListWidget3::fitColumns(int scrollBarWidth)
{
    const int w = ui->tableView->width() - ui->appsColumnButton->width() - ui->dlColumnButton->width() -
                  ui->ulColumnButton->width() - scrollBarWidth;
    ui->tableView->setColumnWidth(0, w);
    ui->nameColumnButton->setFixedWidth(w);
    // Reserves the bar's width in the header too, or the buttons would shift against the columns.
    // The layout has to be invalidated to notice a changed spacer.
    ui->headerSpacer->changeSize(scrollBarWidth, ui->headerSpacer->sizeHint().height(), QSizePolicy::Minimum,
                                 QSizePolicy::Minimum);
    ui->horizontalLayout->invalidate();
}

bool CHostInfoListWidget3::eventFilter(QObject* watched, QEvent* event)
{
    // Application-wide too: events arrive while the form is still being built.
    QScrollBar* bar = watchedBar_;
    if (bar && watched == bar) {
        // Refits the columns when the bar comes or goes, with zero as its width once hidden. The
        // event still reaches the base class.
        if (event->type() == QEvent::Show)
            fitColumns(bar->width());
        else if (event->type() == QEvent::Hide)
            fitColumns(0);
    }
    return CPopupInfoBaseWidget::eventFilter(watched, event);
}

// A kept bubble is not refilled with the new summary. A bubble of another class makes the cast
// return null, so it is not closed at this point.
void showHostInfoListPopup(QWidget* parent, QRect placeRect, QRect hoverRect, unsigned ownerId,
                           const CDetiledHostsSummary& summary, int sides)
{
    if (auto* current = qobject_cast<CHostInfoListWidget3*>(CPopupInfoBaseWidget::currentPopup())) {
        // One without an owner is the same pop-up only where it was placed.
        const bool samePlace = ownerId != 0xFFFFFFFFu || placeRect == current->placedAt();
        if (samePlace && current->ownerId() == ownerId)
            return;
        CPopupInfoBaseWidget::closeCurrentPopup(false);
    }
    auto* popup = new CHostInfoListWidget3(parent, ownerId, summary, sides);
    popup->showInfo(placeRect, hoverRect);
}

void showHostInfoListPopupDelayed(QWidget* widget, QRect placeRect, QRect hoverRect, unsigned ownerId,
                                  const CDetiledHostsSummary& summary, bool immediate, int sides,
                                  std::function<void(CPopupInfoBaseWidget*)> onShown)
{
    // Used by both paths below. The callback gets the current bubble, whether it was kept or newly
    // made, because showHostInfoListPopup returns nothing.
    const auto show = [](QWidget* parent, QRect place, QRect hover, unsigned owner, const CDetiledHostsSummary& hosts,
                         int allowed, const std::function<void(CPopupInfoBaseWidget*)>& shown) {
        showHostInfoListPopup(parent, place, hover, owner, hosts, allowed);
        if (shown)
            shown(CPopupInfoBaseWidget::currentPopup());
    };
    // The wait compares against global coordinates, so the hover rectangle's corner is mapped and
    // its size kept. Without a widget it is taken as global already.
    QRect globalHover = hoverRect;
    if (widget)
        globalHover.moveTopLeft(widget->mapToGlobal(hoverRect.topLeft()));
    if (hoverRect.isEmpty() || immediate) {
        show(widget, placeRect, hoverRect, ownerId, summary, sides, onShown);
        return;
    }
    // Lets the delayed call distinguish a bubble that never had a widget, which opens, from one
    // whose widget was destroyed meanwhile, which is dropped.
    const bool parented = widget != nullptr;
    QPointer<QWidget> guard(widget);
    showPopupDelayed(
        [guard, parented, placeRect, hoverRect, ownerId, summary, sides, show, onShown = std::move(onShown)] {
            if (parented && !guard)
                return;
            show(guard, placeRect, hoverRect, ownerId, summary, sides, onShown);
        },
        globalHover);
}

// Fills in name, region and address; byte counts and applications are left at their defaults, so
// converted rows have no application picture or "+N" text. An entry without a flag keeps an empty
// region.
CDetiledHostsSummary hostsSummaryFromRecord(const HostListRecord& record)
{
    CDetiledHostsSummary out;
    for (const HostListEntry& e : record.hosts) {
        CDetiledHostSummary h;
        h.host = e.name.toStdString();
        if (e.flag)
            h.region = e.flag->code().toStdString();
        // The name may be a literal address or a host name. QHostAddress parses only the former;
        // for a host name the protocol matches neither branch and the address stays at its
        // default.
        const QHostAddress a(e.name);
        if (a.protocol() == QAbstractSocket::IPv4Protocol) {
            h.address = IpAdress::fromIPv4(qToBigEndian(a.toIPv4Address()));
        } else if (a.protocol() == QAbstractSocket::IPv6Protocol) {
            const Q_IPV6ADDR v6 = a.toIPv6Address();
            h.address = IpAdress::fromIPv6(v6.c);
        }
        out.rows.push_back(std::move(h));
    }
    return out;
}

// The delegate is also the connection's context, so the connection ends with it. A null record is
// ignored. The row id becomes the owner id, which keeps an open bubble when the same row asks
// again, and the anchor serves as both placement and hover rectangle.
void connectHostListPopups(CHostsDelegate* delegate)
{
    QObject::connect(delegate, &CHostsDelegate::hostListPopupRequested, delegate,
                     [](QWidget* viewport, const QRect& anchor, quint32 rowId, const HostListRecord* record) {
                         if (!record)
                             return;
                         showHostInfoListPopupDelayed(viewport, anchor, anchor, rowId, hostsSummaryFromRecord(*record),
                                                      false, 3);
                     });
}
