/*
 * Fills a detail form for one host and wraps that form in a bubble sized to its content. The
 * form's setData puts the summary into the model first, then adapts the columns, then fills the
 * labels by reading the summary back from the model, so the model is the one holder of the data.
 * The bubble's constructor relies on this having happened before it measures the form. An open
 * bubble is matched by its owner id.
 */
#include "host_info_popup.h"

#include "ui_host_info_widget.h"

#include <app_descriptor.h>
#include <controls/country_flag.h>
#include <controls/grid_delegates.h>
#include <controls/local_data_proxy.h>
#include <data_proxy.h>
#include <shell/formatting.h>
#include <shell/language_fonts.h>
#include <shell/skin_info.h>

#include <QCoreApplication>
#include <QHeaderView>

CHostAppsInfoModel::CHostAppsInfoModel() : nameFont(uiFont(-1, -1)), numberFont(QStringLiteral("Arial"))
{
    nameFont.setPixelSize(11);
    numberFont.setPixelSize(11);
}

int CHostAppsInfoModel::rowCount(const QModelIndex&) const { return int(summary_.apps.size()); }

// The column count follows showTraffic_, so that flag may change only inside a model reset. The
// form's showEvent also reads 3 as the sign that traffic is shown.
int CHostAppsInfoModel::columnCount(const QModelIndex&) const { return showTraffic_ ? 3 : 1; }

// The font is answered before the range check; other roles give an empty value for a row out of
// range. Pictures exist in column 0 alone, so a decoration request for a number column falls
// through to the empty value.
QVariant CHostAppsInfoModel::data(const QModelIndex& index, int role) const
{
    if (role == Qt::FontRole)
        return index.column() == 0 ? nameFont : numberFont;
    if (index.row() < 0 || std::size_t(index.row()) >= summary_.apps.size())
        return QVariant();
    const HostAppTraffic& app = summary_.apps[std::size_t(index.row())];
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::DecorationRole: {
        if (column == 0) {
            // Names and pictures are those of the store the page shows, whose ids the record holds.
            AppDescriptor d(-1);
            // The result of the lookup is ignored: without a store the cell shows the name and
            // picture of a descriptor built with -1 and is not left blank.
            if (CDataProxy* proxy = shownDataProxy())
                proxy->findApp(std::int32_t(app.id), d);
            if (role == Qt::DisplayRole)
                return d.displayName();
            return appPixmap(d);
        }
        if (role == Qt::DisplayRole && column == 1)
            return formatBytes(app.firstBytes, false);
        if (role == Qt::DisplayRole && column == 2)
            return formatBytes(app.secondBytes, false);
        return QVariant();
    }
    case Qt::ForegroundRole:
        return CSkinInfo::instance().color(column == 0 ? 121 : 122);
    case Qt::TextAlignmentRole:
        // The alignment flags are turned into an int because the views read this role as a number.
        return int(column == 0 ? (Qt::AlignLeft | Qt::AlignVCenter) : (Qt::AlignRight | Qt::AlignVCenter));
    default:
        return QVariant();
    }
}

// Rows and columns can both change here, so the flag and the summary are replaced within one reset
// and no view sees a mix of the two.
void CHostAppsInfoModel::reset(const CDetiledHostSummary& summary, bool showTraffic)
{
    beginResetModel();
    showTraffic_ = showTraffic;
    summary_ = summary;
    endResetModel();
}

// The traffic header buttons start hidden, in line with the model's initial single column. Both
// number columns share one delegate.
CHostInfoWidget::CHostInfoWidget(QWidget* parent) : QWidget(parent), ui(std::make_unique<Ui::CHostInfoWidget>())
{
    ui->setupUi(this);
    retranslate();
    applyStyles();
    ui->dlColumnButton->hide();
    ui->ulColumnButton->hide();
    ui->tableView->setModel(&model_);
    const QColor grid = CSkinInfo::instance().color(120);
    auto* names = new CCustomSpacingItemDelegate(ui->tableView, grid, grid, 6);
    names->iconSpacing = 5;
    ui->tableView->setItemDelegateForColumn(0, names);
    auto* numbers = new CCustomGridItemDelegate(ui->tableView, grid, grid, 6);
    ui->tableView->setItemDelegateForColumn(1, numbers);
    ui->tableView->setItemDelegateForColumn(2, numbers);
    // The number columns are sized from a sample text in the current language plus 10 pixels: if
    // the sample measures 40, both buttons become 50 wide, and the table columns later copy that
    // width.
    const QString sample =
        QStringLiteral("666 ") + QCoreApplication::translate("Strings::Shared", "MB", "Megabytes symbol");
    const int w = fontMetrics().horizontalAdvance(sample) + 10;
    ui->dlColumnButton->setFixedWidth(w);
    ui->ulColumnButton->setFixedWidth(w);
}

CHostInfoWidget::~CHostInfoWidget() = default;

QPushButton* CHostInfoWidget::backButton() const { return ui->backButton; }

// The order matters. The reset must come first because sections 1 and 2 exist only once the model
// reports three columns, and updateInfo takes the summary and the row count from the model.
void CHostInfoWidget::setData(const CDetiledHostSummary& summary, bool showTraffic)
{
    model_.reset(summary, showTraffic);
    setTrafficVisible(showTraffic);
    updateInfo();
}

// The application column stretches in both modes. Calling this with true needs a model that
// already has three columns, as setData ensures; with false the number sections are left alone
// because they don't exist.
void CHostInfoWidget::setTrafficVisible(bool show)
{
    ui->dlColumnButton->setVisible(show);
    ui->ulColumnButton->setVisible(show);
    QHeaderView* h = ui->tableView->horizontalHeader();
    h->setSectionResizeMode(0, QHeaderView::Stretch);
    if (show) {
        h->setSectionResizeMode(1, QHeaderView::Fixed);
        h->setSectionResizeMode(2, QHeaderView::Fixed);
        ui->tableView->setColumnWidth(1, ui->dlColumnButton->width());
        ui->tableView->setColumnWidth(2, ui->ulColumnButton->width());
    }
}

void CHostInfoWidget::updateInfo()
{
    const CDetiledHostSummary& s = model_.summary();
    ui->description->setText(QString::fromStdString(s.host));
    // The country name is taken from the flag that was found and not from the record's region, so
    // picture and name agree.
    CCountryFlag& flag = CCountryFlag::forCountry(QString::fromStdString(s.region));
    ui->icon->setPixmap(flag.pixmap());
    ui->regionName->setText(countryName(flag.code()));
    ui->ip->setText(s.address.toString());
    // The table is made exactly as tall as its rows, so 5 rows of 20 pixels give 100 and no rows
    // give 0. The bubble's size depends on this height.
    ui->tableView->setFixedHeight(model_.rowCount() * ui->tableView->verticalHeader()->defaultSectionSize());
}

void CHostInfoWidget::retranslate()
{
    const QString region =
        QCoreApplication::translate("Strings::HostInfoWidget", "Region:", "Host's domen region (label)");
    const QString ip = QCoreApplication::translate("Strings::HostInfoWidget", "IP:", "Host's ip address (label)");
    // Both titles get the wider of the two fitted widths so that the values after them line up:
    // with 48 and 22 both become 48.
    const int w = qMax(fittedLabelWidth(ui->regionTitle, region), fittedLabelWidth(ui->ipTitle, ip));
    ui->regionTitle->setFixedWidth(w);
    ui->regionTitle->setText(ui->regionTitle->fontMetrics().elidedText(region, Qt::ElideRight, w - 2));
    ui->ipTitle->setFixedWidth(w);
    ui->ipTitle->setText(ui->ipTitle->fontMetrics().elidedText(ip, Qt::ElideRight, w));
    const QString app = QCoreApplication::translate("Strings::HostInfoWidget", "App", "First column header name");
    ui->appNameColumnButton->setText(ui->appNameColumnButton->fontMetrics().elidedText(
        app, Qt::ElideRight, ui->appNameColumnButton->maximumWidth() - 133));
}

void CHostInfoWidget::applyStyles()
{
    const QString family = uiFont(-1, -1).family();
    ui->description->setStyleSheet(
        QStringLiteral("QLabel#description {\n  padding: 0px 0px 0px 2px;\n  font-family: %1;\n}\n").arg(family));
    ui->infoWidget->setStyleSheet(
        QStringLiteral("#regionTitle, #ipTitle {\n  color: #999999;\n  font-family: %1;\n}\n\n"
                       "#regionName, #ip {\n  color: #4a4a4a;\n  font-family: %1;\n}\n")
            .arg(family));
    // The size is computed from the button's font before the style sheet below replaces it.
    const QString size = headerFontSize(ui->appNameColumnButton->font(), 2);
    ui->appNameColumnButton->setStyleSheet(
        QStringLiteral("QPushButton#appNameColumnButton {\n  border-right: 1px solid #e8e8e8;\n  font-family: %1;\n"
                       "  font-size: %2;\n}\n")
            .arg(family, size));
}

// Copies the button widths to the number columns again when the form appears. The check for three
// columns is needed because without traffic those sections don't exist.
void CHostInfoWidget::showEvent(QShowEvent* event)
{
    if (model_.columnCount() == 3) {
        ui->tableView->setColumnWidth(1, ui->dlColumnButton->width());
        ui->tableView->setColumnWidth(2, ui->ulColumnButton->width());
    }
    QWidget::showEvent(event);
}

// The form is a child of the bubble and is deleted with it. Its back button is hidden since there
// is no list to return to here. Data goes in before the sizes are taken, because it sets the
// table's height.
CHostInfoPopupWidget::CHostInfoPopupWidget(QWidget* parent, unsigned ownerId, const CDetiledHostSummary& summary,
                                           bool showTraffic, int sides)
    : CPopupInfoBaseWidget(parent, sides), ownerId_(ownerId), widget_(new CHostInfoWidget(this))
{
    widget_->backButton()->hide();
    widget_->setData(summary, showTraffic);
    // This bubble has no arrow for its right side.
    setPopupFrameAllArrows(this, false);
    // The form's own size is that of its design; with the table at its rows' height the
    // content asks for more, and the bubble takes that (the screen's edge caps it).
    widget_->ensurePolished();
    // Polishing has applied the style sheets and with them the fonts, so the layout can now
    // compute its real needs and adjustSize can adopt them. The bubble then copies the size and
    // both limits; done earlier, it would take the values from before the content was measured.
    widget_->layout()->activate();
    widget_->adjustSize();
    resize(widget_->size());
    setMinimumSize(widget_->minimumSize());
    setMaximumSize(widget_->maximumSize());
}

// A bubble of the same owner stays as it is, even if the rectangle, the summary or the traffic
// flag differ. One with another owner is closed before the new one is built.
void showHostInfoPopup(QWidget* parent, QRect placeRect, QRect hoverRect, unsigned ownerId,
                       const CDetiledHostSummary& summary, bool showTraffic, int sides)
{
    if (auto* current = qobject_cast<CHostInfoPopupWidget*>(CPopupInfoBaseWidget::currentPopup())) {
        if (current->ownerId() == ownerId)
            return;
        CPopupInfoBaseWidget::closeCurrentPopup(false);
    }
    auto* popup = new CHostInfoPopupWidget(parent, ownerId, summary, showTraffic, sides);
    popup->showInfo(placeRect, hoverRect);
}

// The widget must not be null, as its mapToGlobal is called right away. The global rectangle
// serves the wait, while the bubble gets the one in the widget's coordinates. The summary is
// captured by value, so the caller's copy may go before the wait ends.
void showHostInfoPopupDelayed(QWidget* widget, QRect placeRect, QRect hoverRect, unsigned ownerId,
                              const CDetiledHostSummary& summary, bool showTraffic, int sides)
{
    const QRect globalHover(widget->mapToGlobal(hoverRect.topLeft()), hoverRect.size());
    QPointer<QWidget> guard(widget);
    showPopupDelayed(
        [guard, placeRect, hoverRect, ownerId, summary, showTraffic, sides] {
            // The guard becomes null if the widget is destroyed during the wait, and then no
            // bubble is made.
            if (guard)
                showHostInfoPopup(guard, placeRect, hoverRect, ownerId, summary, showTraffic, sides);
        },
        globalHover);
}
