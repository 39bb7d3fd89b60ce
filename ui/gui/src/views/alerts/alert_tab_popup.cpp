/*
 * Builds and drives the strip bubble, and opens or closes either kind of alert bubble. The
 * constructor takes the pause and fills the strip, and showEvent then selects the first tab and
 * shows its record. Selection and scrolling feed each other: a new current tab outside the view
 * starts a scroll, and the end of a scroll moves the selection to a tab that is in view. Closing
 * gives the pause back through onInfoClosing.
 */
#include "alert_tab_popup.h"
#include "ui_alert_tab_popup.h"

#include "alert_detail_rows.h"
#include "alert_info_popup.h"
#include "alert_window_port.h"

#include <alerts_data.h>
#include <data_proxy.h>
#include <controls/elided_label.h>
#include <shell/formatting.h>

#include <QEvent>
#include <QPropertyAnimation>
#include <QScrollBar>

CAlertInfoTabWidget::CAlertInfoTabWidget(QWidget* parent, const QList<std::uint32_t>& ids)
    : CPopupInfoBaseWidget(parent, 2), ids_(ids), ui(std::make_unique<Ui::CAlertInfoTabWidget>())
{
    ui->setupUi(this);
    // Names and descriptions from alerts may contain markup characters; plain text shows them
    // literally. This must follow setupUi, which creates the labels.
    for (QLabel* l : findChildren<QLabel*>())
        l->setTextFormat(Qt::PlainText);
    ui->appNameWidget->hide();
    ui->hostNameWidget->hide();
    ui->macAddrWidget->hide();
    ui->hostNameLabel->setStyleSheet(
        QStringLiteral("#hostNameLabel {\n  color: #949292;\n  font-family: %1;\n}\n").arg(QStringLiteral("Arial")));
    QScrollBar* bar = ui->alertsScrollArea->horizontalScrollBar();
    animation_ = new QPropertyAnimation(bar, "value", this);
    animation_->setEasingCurve(QEasingCurve::Linear);
    animation_->setDuration(250);
    setBackground(QPixmap(QStringLiteral(":/PopupWindow/AlertInfoTabWindow/background.png")), QMargins(10, 63, 10, 15),
                  QMargins(0, 0, 0, 5));
    setArrowPixmap(QPixmap(QStringLiteral(":/PopupWindow/AlertInfoTabWindow/background_bottom_arrow.png")), 2);
    // Both arrows stay hidden until showEvent finds the strip wider than the scroll area.
    ui->leftButton->hide();
    ui->rightButton->hide();
    ui->alertTabs->setIconSize(QSize(31, 37));
    ui->alertTabs->setDrawBase(false);
    // The scroll area moves the strip, so the tab bar's own scroll buttons stay off.
    ui->alertTabs->setUsesScrollButtons(false);
    ui->alertTabs->setExpanding(false);

    CAlertWindowPort& port = CAlertWindowPort::instance();
    // Remembers whether this bubble took the pause, so that closing it does not end a pause that
    // was already on.
    if (!port.isPaused()) {
        pausedMainWindow_ = true;
        port.setPause(true);
    }
    // Connected after the setPause call above, so the bubble's own pause cannot close it; a later
    // pause change does.
    connect(&port, &CAlertWindowPort::pauseChanged, this, &QWidget::close);
    connect(this, &CPopupInfoBaseWidget::infoClosing, this, &CAlertInfoTabWidget::onInfoClosing);
    connect(bar, &QScrollBar::valueChanged, this, &CAlertInfoTabWidget::alertsListScrolled);
    connect(ui->alertTabs, &QTabBar::currentChanged, this, &CAlertInfoTabWidget::currentAlertChanged);
    connect(animation_, &QPropertyAnimation::finished, this, &CAlertInfoTabWidget::finishedScrolling);
    connect(ui->learnMore, &QPushButton::clicked, this, &CAlertInfoTabWidget::gotoAlertTab);
    connect(ui->closeButton, &QPushButton::clicked, this, &QWidget::close);
    connect(ui->leftButton, &QPushButton::clicked, this, &CAlertInfoTabWidget::scrollAlertsLeft);
    connect(ui->rightButton, &QPushButton::clicked, this, &CAlertInfoTabWidget::scrollAlertsRight);

    // Filling the strip must not show an alert yet: the first is shown with the bubble.
    const QSignalBlocker quiet(ui->alertTabs);
    while (ui->alertTabs->count() > 0)
        ui->alertTabs->removeTab(0);
    CDataProxy* store = shownDataProxy();
    if (!store)
        return;
    // An id whose record is gone gets no tab, so tab positions can differ from positions in ids_;
    // the id therefore travels in the tab data.
    for (std::uint32_t id : ids_)
        if (const std::optional<AlertInfo> a = store->alerts()->alert(id)) {
            const int tab = ui->alertTabs->addTab(QIcon(a->icon()), QString());
            ui->alertTabs->setTabData(tab, QVariant::fromValue<quint32>(id));
        }
    // The strip gets its full width, which showEvent compares with the scroll area's; the minimum
    // of 1 covers a strip without tabs.
    ui->alertTabs->setFixedWidth(std::max(ui->alertTabs->sizeHint().width(), 1));
}

// Defined here because the header only forward-declares the Ui class, and unique_ptr needs the
// complete type to delete it.
CAlertInfoTabWidget::~CAlertInfoTabWidget() = default;

std::optional<AlertInfo> CAlertInfoTabWidget::tabAlert(int index) const
{
    // An index out of range, such as -1 for no current tab, gives an invalid QVariant and so no
    // alert.
    const QVariant id = ui->alertTabs->tabData(index);
    CDataProxy* store = shownDataProxy();
    if (!id.isValid() || !store)
        return std::nullopt;
    return store->alerts()->alert(id.value<quint32>());
}

void CAlertInfoTabWidget::showEvent(QShowEvent* e)
{
    CPopupInfoBaseWidget::showEvent(e);
    if (ui->alertsScrollArea->width() < ui->alertTabs->width()) {
        ui->leftButton->show();
        ui->rightButton->show();
        // Called by hand because the scroll bar signals changes only, and the arrows need their
        // enabled state before the first scroll.
        alertsListScrolled();
    }
    {
        const QSignalBlocker quiet(ui->alertTabs);
        ui->alertTabs->setCurrentIndex(0);
    }
    // The first tab is usually current already, so setCurrentIndex may emit nothing; the signal is
    // blocked and the slot called directly, which shows the alert exactly once.
    currentAlertChanged(0);
}

void CAlertInfoTabWidget::showAlert(const AlertInfo& a)
{
    // arg() fills the markers in order of their numbers, so %3 takes the title although there is
    // no %2.
    const QString name = QStringLiteral("%1 %3").arg(formatDateTime(a.time(), 3), a.title());
    setElidedWithTip(ui->nameLabel, name);
    setElidedWithTip(ui->descLabel, a.trayDescription());
    fillAlertDetailRows({ui->learnMoreWidget, ui->learnMore, ui->macAddrWidget, ui->macAddrLabel, ui->appNameWidget,
                         ui->appIconLabel, ui->appNameLabel, ui->hostNameWidget, ui->hostFlagLabel, ui->hostNameLabel},
                        a, true, CAlertWindowPort::instance().alertsTabHolds(shownDataProxy()));
}

void CAlertInfoTabWidget::currentAlertChanged(int index)
{
    // If the record is gone, the details of the previous alert stay on show.
    if (const std::optional<AlertInfo> a = tabAlert(index))
        showAlert(*a);
    const QRect r = ui->alertTabs->tabRect(ui->alertTabs->currentIndex());
    const QRect v = stripInView();
    if (v.isEmpty() || v.contains(r))
        return;
    if (r.left() < v.left())
        scrollAlertsLeft();
    else
        scrollAlertsRight();
}

QRect CAlertInfoTabWidget::stripInView() const
{
    // The part of the strip that the scroll area's viewport shows, in the strip's
    // coordinates (empty while the bubble is not on screen).
    if (!ui->alertsScrollArea->isVisible())
        return {};
    const QWidget* port = ui->alertsScrollArea->viewport();
    // A strip scrolled 40 pixels to the left maps the viewport's origin to x = 40; the
    // intersection cuts off whatever lies beyond the strip's ends.
    return QRect(ui->alertTabs->mapFrom(port, QPoint(0, 0)), port->size()) & ui->alertTabs->rect();
}

void CAlertInfoTabWidget::scrollBy(int step)
{
    QScrollBar* bar = ui->alertsScrollArea->horizontalScrollBar();
    animation_->setStartValue(bar->value());
    if (animation_->state() == QAbstractAnimation::Running) {
        // A click during a scroll adds to the old target and restarts the clock from the present
        // position: at 20 on the way to 40, a step of 40 gives a run from 20 to 80. The scroll bar
        // itself limits values beyond its range.
        animation_->setEndValue(animation_->endValue().toInt() + step);
        animation_->setCurrentTime(0);
    } else {
        animation_->setEndValue(bar->value() + step);
        animation_->start();
    }
}

void CAlertInfoTabWidget::scrollAlertsLeft() { scrollBy(-ui->alertTabs->tabRect(0).width()); }

void CAlertInfoTabWidget::scrollAlertsRight() { scrollBy(ui->alertTabs->tabRect(0).width()); }

void CAlertInfoTabWidget::alertsListScrolled()
{
    QScrollBar* bar = ui->alertsScrollArea->horizontalScrollBar();
    ui->leftButton->setEnabled(bar->value() != bar->minimum());
    ui->rightButton->setEnabled(bar->value() != bar->maximum());
}

void CAlertInfoTabWidget::finishedScrolling()
{
    int i = ui->alertTabs->currentIndex();
    QRect r = ui->alertTabs->tabRect(i);
    const QRect v = stripInView();
    // Walks from the current tab towards the view until one fits entirely. With tabs 40 wide and a
    // view of 40 to 159, tab 0 starts left of 40, so tab 1 is taken. Running off either end leaves
    // the selection alone.
    while (!v.isEmpty() && !v.contains(r)) {
        i += r.left() < v.left() ? 1 : -1;
        if (i < 0 || i >= ui->alertTabs->count())
            return;
        r = ui->alertTabs->tabRect(i);
    }
    ui->alertTabs->setCurrentIndex(i);
}

void CAlertInfoTabWidget::gotoAlertTab()
{
    CAlertWindowPort& port = CAlertWindowPort::instance();
    // Tested again at the click, since the shown store may have changed since the details were
    // filled in.
    if (!port.alertsTabHolds(shownDataProxy()))
        return;
    if (const std::optional<AlertInfo> a = tabAlert(ui->alertTabs->currentIndex()))
        port.showAlert(*a);
}

void CAlertInfoTabWidget::onInfoClosing()
{
    if (pausedMainWindow_) {
        // Cleared before the call, because the pause change is connected to close() and could lead
        // back here.
        pausedMainWindow_ = false;
        CAlertWindowPort::instance().setPause(false);
    }
}

bool CAlertInfoTabWidget::event(QEvent* e)
{
    switch (e->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove:
        // Accepted here so that mouse events on the bubble do not pass on to its parent widget.
        e->accept();
        return true;
    default:
        return CPopupInfoBaseWidget::event(e);
    }
}

QObject* currentAlertInfoPopup()
{
    // qobject_cast gives null for a null pointer, so no popup and a popup of another kind both end
    // in nullptr.
    CPopupInfoBaseWidget* p = CPopupInfoBaseWidget::currentPopup();
    if (qobject_cast<CAlertInfoTabWidget*>(p) || qobject_cast<CAlertInfoWidget*>(p))
        return p;
    return nullptr;
}

void closeAlertPopups()
{
    if (qobject_cast<CAlertInfoTabWidget*>(CPopupInfoBaseWidget::currentPopup()))
        CPopupInfoBaseWidget::closeCurrentPopup(false);
    if (qobject_cast<CAlertInfoWidget*>(CPopupInfoBaseWidget::currentPopup()))
        CPopupInfoBaseWidget::closeCurrentPopup(false);
}

void showAlertInfoPopup(QWidget* parent, const QRect& anchor, const QList<std::uint32_t>& ids)
{
    // An empty list returns before the closing step, so a bubble already open stays.
    if (ids.isEmpty())
        return;
    // The old bubble must go before the new one is built: otherwise the new one would find the
    // pause already on, not take it, and be closed when the old one releases it.
    closeAlertPopups();
    CPopupInfoBaseWidget* w = nullptr;
    if (ids.size() == 1) {
        if (qobject_cast<CAlertInfoWidget*>(CPopupInfoBaseWidget::currentPopup()))
            CPopupInfoBaseWidget::closeCurrentPopup(false);
        w = new CAlertInfoWidget(parent, ids.first());
    } else {
        if (qobject_cast<CAlertInfoTabWidget*>(CPopupInfoBaseWidget::currentPopup()))
            CPopupInfoBaseWidget::closeCurrentPopup(false);
        w = new CAlertInfoTabWidget(parent, ids);
    }
    w->showInfo(anchor, QRect());
}
