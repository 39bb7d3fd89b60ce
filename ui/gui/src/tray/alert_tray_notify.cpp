/*
 * Builds the tray popup for one alert and passes its clicks on. The constructor hides the optional
 * rows, has fillRows() show those that the alert's type needs, shows the popup and then corrects
 * widths that depend on the layout; for wide-text languages it fills the rows a second time.
 * Elision and tooltips are worked out from label widths and fonts, so the order of these steps
 * matters. Clicks leave through one shared CAlertTrayNotifyClicks object, so a listener connects
 * once instead of to each popup.
 */
#include "alert_tray_notify.h"
#include "ui_alert_tray_notify.h"

#include <connection_controller.h>
#include <data_proxy.h>
#include <host_descriptor.h>
#include <controls/country_flag.h>
#include <controls/elided_label.h>
#include <controls/ninepatch.h>
#include <shell/formatting.h>
#include <shell/language_fonts.h>
#include <shell/language_info.h>
#include <shell/root_gui_manager.h>
#include <shell/style_sheets.h>

#include <controls/app_pixmap.h>

#include <libpkt/proto/alerts/alerts.pb.h>

#include <QCoreApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>

namespace {

// Returns null when there is no local connection, so callers have to check the result.
CDataProxy* localDataProxy()
{
    CConnectionController* c = CRootGUIManager::instance().localConnection();
    return c ? c->dataProxy() : nullptr;
}

// Sets an elided label's text and, when it shows less, the full text as its tip.
bool isElided(const QLabel* l, const QString& text)
{
    // The room is the larger of the current and minimum widths, capped by the maximum. The current
    // width alone may lag behind a minimum that was just raised. With width 50, minimum 62 and
    // maximum 80 the room is 62, so a text of 60 pixels fits.
    const int room = std::min(l->maximumWidth(), std::max(l->width(), l->minimumWidth()));
    return l->fontMetrics().horizontalAdvance(text) > room;
}

// The minimum width is raised before isElided() measures. With a maximum of 80, a text of 60
// pixels gives a minimum of 62 and no tip; one of 90 is held to 80 and gets the tip. A text that
// fits clears the tip, so none is left over from an earlier call.
void setElided(CElidedLabel* l, const QString& text)
{
    // Short figures take the room they need, up to the label's maximum.
    if (l->maximumWidth() < 200)
        l->setMinimumWidth(std::min(l->maximumWidth(), l->fontMetrics().horizontalAdvance(text) + 2));
    l->setText(text);
    l->setToolTip(isElided(l, text) ? plainToolTip(text) : QString());
}

// Relies on the numeric order of the enum: both ends are included and the value 3 is left out.
// Adding or reordering types changes which popups keep their settings button.
bool hasSettings(AlertInfo::AlertType_e t) { return t >= AlertInfo::NetworkAccess && t <= AlertInfo::Ipnet && t != 3; }

}  // namespace

// Centres the text and puts its baseline 11 pixels below the top. The outline is built from the
// size the label has now and is not rebuilt on a resize, so the geometry must be set first. In a
// label 40 wide, whose centre is at x 19, a text 20 wide starts at x 9.
void CAlertInfoNotifyLabel::setText(const QString& text, const QFont& font)
{
    setFont(font);
    text_ = text;
    // addText() appends to a path, so without a fresh one a second call would leave the old
    // outline behind the new text.
    path_ = QPainterPath();
    const QRect r = rect();
    path_.addText(r.center().x() - QFontMetrics(font).horizontalAdvance(text) / 2.0, r.top() + 11, font, text);
    update();
}

void CAlertInfoNotifyLabel::paintEvent(QPaintEvent* e)
{
    QLabel::paintEvent(e);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setFont(font());
    // The faint outline goes down first and the white text over it. The text position below
    // repeats the formula in setText(); change both together or text and outline drift apart.
    p.strokePath(path_, QPen(QColor(0, 0, 0, 24), 2));
    p.setPen(Qt::white);
    const QRect r = rect();
    p.drawText(QPointF(r.center().x() - QFontMetrics(font()).horizontalAdvance(text_) / 2.0, r.top() + 11), text_);
}

// Created on first use, so listeners can connect before any popup exists.
CAlertTrayNotifyClicks& CAlertTrayNotifyClicks::instance()
{
    static CAlertTrayNotifyClicks clicks;
    return clicks;
}

CAlertInfoTrayNotifyWindow::CAlertInfoTrayNotifyWindow(const AlertInfo& alert, QWidget* parent)
    : CTrayNotifyWindow(parent), alert_(alert), background_(std::make_unique<CNinePatch>()),
      ui(std::make_unique<Ui::CAlertInfoTrayNotifyWindow>())
{
    background_->pixmap = QPixmap(QStringLiteral(":/TrayNotifyWindow/background.png"));
    background_->left = 65;
    background_->top = background_->right = background_->bottom = 10;
    ui->setupUi(this);
    setWindowIcon(QIcon(QStringLiteral(":/Shared/Main.ico")));
    setAttribute(Qt::WA_AlwaysShowToolTips);
    setMinimumWidth(315);
    // Alert texts carry names from the network and the system: never markup.
    for (QLabel* l : findChildren<QLabel*>())
        l->setTextFormat(Qt::PlainText);
    // fillRows() only ever shows rows, so whatever it does not need stays hidden from here on.
    ui->appNameWidget->hide();
    ui->hostNameWidget->hide();
    ui->traffInfoWidget->hide();
    ui->descLabel->hide();
    connect(ui->closeButton, &QPushButton::clicked, this, &QWidget::close);
    ui->closeButton->setStyleSheet(appStyleSheet("alert_tray_notify.closeButton"));
    ui->settingsButton->setStyleSheet(appStyleSheet("alert_tray_notify.settingsButton"));
    if (hasSettings(alert.type()))
        connect(ui->settingsButton, &QPushButton::clicked, this, &CAlertInfoTrayNotifyWindow::settingsClicked);
    else
        ui->settingsButton->hide();
    ui->iconLabel->setPixmap(alert.trayIcon());
    fillRows();

    showNotification();

    // True when the title starts beside the close button rather than below it. With the button's
    // bottom at 20, a title at 18 is narrowed by 12 pixels and one at 19 is not.
    if (ui->nameLabel->mapTo(this, QPoint(0, 0)).y() + 2 <= ui->closeButton->geometry().bottom()) {
        ui->nameLabel->setMaximumWidth(ui->nameLabel->maximumWidth() - 12);
        ui->nameLabel->setFixedWidth(ui->nameLabel->maximumWidth());
        QMargins m = ui->nameLabel->contentsMargins();
        m.setRight(m.right() + 12);
        ui->nameLabel->setContentsMargins(m);
    }
    if (CLanguageInfo::instance().isWideTextLanguage()) {
        ui->closeButton->move(width() - ui->closeButton->width() - 7, ui->closeButton->y());
        // Placed from the close button's new position, so that one has to move first.
        ui->settingsButton->move(ui->closeButton->x() - ui->settingsButton->width() + 2, ui->settingsButton->y());
        ui->widget->setMinimumWidth(ui->widget->minimumWidth() + 31);
        ui->widget->setMaximumWidth(ui->widget->maximumWidth() + 31);
        // A label without a maximum grows from its current width, since adding to QWIDGETSIZE_MAX
        // would exceed Qt's limit. An uncapped label 200 wide becomes 231; one capped at 180
        // becomes 211.
        for (QWidget* w : {static_cast<QWidget*>(ui->nameLabel), ui->hostNameWidget,
                           static_cast<QWidget*>(ui->hostNameLabel), static_cast<QWidget*>(ui->descLabel)})
            w->setFixedWidth(w->maximumWidth() == QWIDGETSIZE_MAX ? w->width() + 31 : w->maximumWidth() + 31);
        // Only the cap grows here, so a short app name is not forced to the full width.
        for (QWidget* w : {ui->appNameWidget, static_cast<QWidget*>(ui->appNameLabel)})
            w->setMaximumWidth(w->maximumWidth() + 31);
        ui->widget->resize(ui->widget->maximumWidth(), ui->widget->height());
        // The first pass elided its texts for the narrower labels, so they are measured again.
        // Repeating is harmless because texts and tips are overwritten and the limit labels are
        // created once.
        fillRows();
    }

    const QString family = uiFont(-1, -1).family();
    setStyleSheet(appStyleSheet("alert_tray_notify.label"));
    ui->nameLabel->setStyleSheet(appStyleSheet("alert_tray_notify.nameLabel").arg(family));
    for (QLabel* l : {static_cast<QLabel*>(ui->descLabel), static_cast<QLabel*>(ui->appNameLabel),
                      static_cast<QLabel*>(ui->hostNameLabel), static_cast<QLabel*>(ui->durationLabel)})
        l->setStyleSheet(appStyleSheet("alert_tray_notify.descLabel").arg(family));
    // The title waits until its width, margin and style are set, because setElided() measures with
    // the label's current width and font.
    setElided(ui->nameLabel, alert.title());
    if (alert.type() < 0)
        setCursor(Qt::ArrowCursor);
}

// Defined here, where the Ui class is complete, as its unique_ptr needs in order to delete it.
CAlertInfoTrayNotifyWindow::~CAlertInfoTrayNotifyWindow() = default;

// Can run twice for one popup, so each step must bear repeating. The app row comes first for any
// alert that has an app; the default branch later depends on that.
void CAlertInfoTrayNotifyWindow::fillRows()
{
    AppDescriptor app;
    if (alert_.app(app)) {
        ui->appNameWidget->show();
        ui->appIconLabel->setPixmap(appPixmap(app));
        setElided(ui->appNameLabel, app.displayName());
    }
    switch (alert_.type()) {
    case AlertInfo::AwayReport:
    case AlertInfo::SnoozeOff: {
        const IntervalDetails* r = alert_.awayReport();
        if (!r)
            return;
        CDataProxy* local = localDataProxy();
        // Without a local connection the app's name cannot be looked up. Only the app row is
        // skipped then; duration and traffic are still shown.
        if (!r->apps.rows.empty() && local) {
            AppDescriptor first;
            if (local->findApp(std::int32_t(r->apps.rows.front().id), first)) {
                ui->appNameWidget->show();
                ui->appIconLabel->setPixmap(appPixmap(first));
                const QString name = first.displayName();
                const QString text =
                    r->apps.rows.size() == 1
                        ? name
                        : QCoreApplication::translate("Strings::TrayPopups", "%1 + %2 more",
                                                      "While_yoy_were_away and snooze alerts data. %1 is an app "
                                                      "name, %2 is an amount of other apps")
                              .arg(name)
                              .arg(r->apps.rows.size() - 1);
                ui->appNameLabel->setText(text);
                // The tip holds the first app's name alone, not the whole text. With four rows and
                // a first app called "Editor" the label reads "Editor + 3 more" and the tip
                // "Editor"; a single app gets a tip only if its name is cut.
                ui->appNameLabel->setToolTip(isElided(ui->appNameLabel, text) || text != name ? plainToolTip(name)
                                                                                              : QString());
            }
        }
        ui->traffInfoWidget->show();
        setElided(ui->durationLabel, formatDuration(r->to - r->from));
        setElided(ui->downlLabel, formatBytes(r->apps.sums[0]));
        setElided(ui->uplLabel, formatBytes(r->apps.sums[1]));
        return;
    }
    case AlertInfo::OverallTraffic: {
        if (const auto* p = alert_.trafficLimitPayload()) {
            std::uint64_t figure = p->limit();
            if (alert_.isNearingLimit())
                figure = std::uint64_t(double(p->limit()) * 0.75);
            QString number;
            QString unit;
            // Three quarters of 10 GB read "7.5", not the "8" of the whole-unit split.
            splitBytes(figure, &number, &unit, true);
            // Created on the first pass and reused on the second. The window is their parent and
            // deletes them.
            if (!limitNumber_) {
                limitNumber_ = new CAlertInfoNotifyLabel(this);
                limitNumber_->setObjectName(QStringLiteral("limitNumberLabel"));
                limitUnit_ = new CAlertInfoNotifyLabel(this);
                limitUnit_->setObjectName(QStringLiteral("limitUnitLabel"));
            }
            const QRect icon = ui->iconLabel->geometry();
            // The geometry comes before setText(), which centres on the label's size. With the
            // icon at (10, 10) the number's label starts at (11, 16) and the unit's at (12, 25),
            // giving baselines at y 27 and 36.
            limitNumber_->setGeometry(icon.x() + 1, icon.y() + 6, icon.width(), icon.height());
            limitUnit_->setGeometry(icon.x() + 2, icon.y() + 15, icon.width(), icon.height());
            QFont nf = uiFont2(-1, 75);
            nf.setPixelSize(9);
            limitNumber_->setText(number, nf);
            QFont uf = uiFont2(-1, 75);
            uf.setPixelSize(7);
            uf.setLetterSpacing(QFont::AbsoluteSpacing, unit == QLatin1String("MB") ? 0 : 1);
            limitUnit_->setText(unit, uf);
            limitNumber_->show();
            limitUnit_->show();
        }
        ui->descLabel->show();
        const QString desc = alert_.trayDescription();
        ui->descLabel->setText(desc);
        ui->descLabel->setToolTip(QString());
        return;
    }
    case AlertInfo::RemoteClients:
        if (const auto* p = alert_.remoteClientPayload()) {
            ui->hostNameWidget->show();
            const HostDescriptor host = HostDescriptor::fromEndpoint(p->action().client().remote());
            setElided(ui->hostNameLabel, host.displayName());
            ui->hostFlagLabel->setPixmap(CCountryFlag::forCountry(QString::fromStdString(host.countryCode)).pixmap());
        }
        return;
    default: {
        ui->descLabel->show();
        const QString desc = alert_.trayDescription();
        // An empty app name means the row above was not filled, so the description may wrap over
        // several lines. Beside an app name it is cut to one line, and the full text moves to the
        // tip.
        if (ui->appNameLabel->text().isEmpty()) {
            ui->descLabel->setWordWrap(true);
            ui->descLabel->setText(desc);
        } else {
            ui->descLabel->setWordWrap(false);
            ui->descLabel->setText(
                ui->descLabel->fontMetrics().elidedText(desc, Qt::ElideRight, ui->descLabel->maximumWidth() - 4));
        }
        ui->descLabel->setToolTip(ui->descLabel->text() != desc ? plainToolTip(desc) : QString());
        return;
    }
    }
}

void CAlertInfoTrayNotifyWindow::settingsClicked()
{
    if (alert_.type() >= 0)
        emit CAlertTrayNotifyClicks::instance().settingsRequested(alert_.type());
}

void CAlertInfoTrayNotifyWindow::mousePressEvent(QMouseEvent* e)
{
    // Alerts with a negative type send no click; the constructor gives them a plain arrow cursor
    // to match. The press is accepted either way, so it does not travel on to a parent widget.
    if (alert_.type() >= 0)
        emit clicked(alert_);
    e->accept();
}

void CAlertInfoTrayNotifyWindow::paintEvent(QPaintEvent* e)
{
    {
        // The inner scope ends this painter before the base class paints, since Qt allows only one
        // active painter on a widget at a time. The background goes first so the base class draws
        // over it.
        QPainter p(this);
        background_->paint(&p, QRect(0, 0, width(), height()));
    }
    CTrayNotifyWindow::paintEvent(e);
}

// The constructor has already called showNotification() when the window is returned. Qt drops the
// connection by itself once the window is destroyed, so the shared object needs no cleanup per
// popup.
CAlertInfoTrayNotifyWindow* showAlertTrayNotify(const AlertInfo& alert)
{
    auto* w = new CAlertInfoTrayNotifyWindow(alert);
    QObject::connect(w, &CAlertInfoTrayNotifyWindow::clicked, &CAlertTrayNotifyClicks::instance(),
                     &CAlertTrayNotifyClicks::clicked);
    return w;
}
