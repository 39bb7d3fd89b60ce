/*
 * Drives the row of five tabs over the main view: their texts, borders, state icons, the badge
 * counting unseen alerts, and stepping from tab to tab. The widgets belong to the generated form;
 * the data comes through the connection given to setConnection(), and the update methods read it
 * afresh at each call. They have to be called again after a change of data, connection or window
 * activation. Without a connection the badge stays hidden and the icons keep their last state.
 */
#include "main_tab_bar.h"
#include "ui_main_window.h"

#include "button_texts.h"
#include "remote_tabs.h"

#include <alert_settings_data.h>
#include <alerts_data.h>
#include <connection_controller.h>
#include <data_proxy.h>
#include <firewall_data.h>

#include <controls/basic_controls.h>
#include <controls/pixmap_utils.h>
#include <controls/push_button_customizer.h>
#include <controls/tab_bar_buttons.h>
#include <shell/root_gui_manager.h>

#include <QCoreApplication>
#include <QEvent>

#include <iterator>

namespace {

// Set again only when it changes: every set repaints the tab through its painter.
void showTabIcon(QAbstractButton* tab, const QIcon& icon)
{
    // Copies of one QIcon share a cache key, while an icon built anew gets its own even from the
    // same picture. The comparison therefore works only because the callers keep their icons in
    // statics.
    if (tab->icon().cacheKey() != icon.cacheKey())
        tab->setIcon(icon);
}

}  // namespace

CMainTabBar::CMainTabBar(Ui::Zorvane* form, QWidget* window) : ui(form), window_(window)
{
    // The badge floats over the alerts tab instead of taking a place in the row.
    ui->alertCountLabel->hide();
    // Leaving the layout does not change the label's parent, so it still lies inside the bar, but
    // from here on only eventFilter() places it.
    ui->tabBarWidget->layout()->removeWidget(ui->alertCountLabel);
    ui->alertsButton->installEventFilter(this);
    // The badge covers part of the tab and takes the mouse there, so its clicks are passed on to
    // the button.
    QObject::connect(ui->alertCountLabel, &ZVLabel::clicked, ui->alertsButton, &QPushButton::click);
    ui->facebookLinkButton->hide();
    ui->twitterLinkButton->hide();
}

CMainTabBar::~CMainTabBar() = default;

// Only stores the pointer, null included; badge and icons follow at the next update call.
void CMainTabBar::setConnection(CConnectionController* local) { connection_ = local; }

void CMainTabBar::applyTexts()
{
    QFont font(QStringLiteral("Arial"));
    font.setBold(true);
    font.setPixelSize(13);

    const QString graph = QCoreApplication::translate("Strings::Shared", "Graph", "\"Graph\" tab text");
    const int a = QPixmap(QStringLiteral(":/Shared/RemoteState/default.png")).width() + 24;
    ui->monitorButton->setFont(font);
    const int w = QFontMetrics(font).horizontalAdvance(graph);
    const int maxW = ui->monitorButton->maximumWidth();
    // The tab is as wide as its text plus a, but never wider than maxW. With maxW 150 and a 40, a
    // text of 60 gives a width of 100; one of 120 exceeds the 110 left, so the tab gets 150 and
    // the text is cut to 110.
    ui->monitorButton->setFixedWidth(maxW - a < w ? maxW : w + a);
    ui->monitorButton->setButtonText(QFontMetrics(font).elidedText(graph, Qt::ElideRight, maxW - a));
    tipIfElided(ui->monitorButton, graph);

    struct Tab {
        CTabBarButton* button;
        const char* icon;
        struct {
            const char* source;
            const char* comment;
        } text;
    };
    // QT_TRANSLATE_NOOP3 marks the text for extraction and expands to a braced pair of source and
    // comment, which fills the inner struct. The translation itself happens in the loop, in the
    // language then installed.
    const Tab tabs[] = {
        {ui->firewallButton, ":/FirewallTab/blocked.png",
         QT_TRANSLATE_NOOP3("Strings::Shared", "Firewall", "\"Firewall\" tab text")},
        {ui->usageButton, ":/UsageTab/tab_icon.png",
         QT_TRANSLATE_NOOP3("Strings::Shared", "Usage", "\"Usage\" tab text")},
        {ui->networkButton, ":/NetworkTab/networktab_ico.png",
         QT_TRANSLATE_NOOP3("Strings::Shared", "Network", "\"Network\" tab text")},
        {ui->alertsButton, ":/AlertsTab/tab_icon.png",
         QT_TRANSLATE_NOOP3("Strings::Shared", "Alerts", "\"Alerts\" tab text")},
    };
    for (const Tab& t : tabs) {
        const QString text = QCoreApplication::translate("Strings::Shared", t.text.source, t.text.comment);
        const int allowance = QPixmap(QString::fromLatin1(t.icon)).width() + 24;
        t.button->setFont(font);
        t.button->setText(QFontMetrics(font).elidedText(text, Qt::ElideRight, t.button->maximumWidth() - allowance));
        tipIfElided(t.button, text);
    }
    // Holds only until updateAlertCountLabel() next finds unseen alerts, as it writes the text
    // before showing the badge.
    ui->alertCountLabel->setText(QCoreApplication::translate(
        "Strings::Shared", "99+",
        "When number of alerts is more than 99, indicator of unreaded alerts shows this string."));
}

// Meant to run once: each call appends five more customizers for the same buttons.
void CMainTabBar::setupCustomizers()
{
    const QImage normal(QStringLiteral(":/MainTabBar/tab_border.png"));
    const QImage hover(QStringLiteral(":/MainTabBar/tab_border_over.png"));
    const QImage pressed(QStringLiteral(":/MainTabBar/tab_border_selected.png"));
    auto configure = [](PushButtonCustomizer& c) {
        c.setStateValue(1, 25);
        c.setAnimationDuration(200);
        c.setNinePatchMargins(true, QMargins(5, 5, 5, 5));
        c.setPadding(0, 12, 0, 0);
        c.setIconOffset(12, 0);
        c.setTextOffset(12, 0);
        c.setSpacing(12, 0, 8);
    };
    for (QAbstractButton* b :
         {static_cast<QAbstractButton*>(ui->alertsButton), static_cast<QAbstractButton*>(ui->firewallButton),
          static_cast<QAbstractButton*>(ui->usageButton), static_cast<QAbstractButton*>(ui->networkButton)}) {
        auto c = std::make_unique<PushButtonCustomizer>(b, normal, hover, pressed);
        configure(*c);
        if (b == ui->alertsButton)
            c->setSpacing(12, 0, 12);
        customizers.push_back(std::move(c));
    }
    auto m = std::make_unique<PushButtonCustomizer>(
        ui->monitorButton, QImage(QStringLiteral(":/MainTabBar/first_tab_border.png")),
        QImage(QStringLiteral(":/MainTabBar/first_tab_border_over.png")),
        QImage(QStringLiteral(":/MainTabBar/first_tab_border_selected.png")));
    // The shared values go first, because the spacing set below has to replace the one from
    // configure().
    configure(*m);
    m->setButtonPaintingEnabled(true);
    m->setSpacing(0, 0, 12);
    m->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    customizers.push_back(std::move(m));
}

void CMainTabBar::updateAlertCountLabel()
{
    CDataProxy* d = connection_ ? connection_->dataProxy() : nullptr;
    // An open alerts tab counts as seen only while its window is active; alerts arriving behind
    // another window still raise the badge.
    if (ui->alertsButton->isChecked() && window_->window()->isActiveWindow()) {
        ui->alertCountLabel->hide();
        if (d)
            d->alerts()->markAllSeen();
        return;
    }
    const std::size_t n = d ? d->alerts()->notSeenCount() : 0;
    if (n > 0) {
        // 99 is shown as a number, 100 already as "99+".
        ui->alertCountLabel->setText(
            n < 100 ? QString::number(n)
                    : QCoreApplication::translate("Strings::Shared", "99+",
                                                  "When number of alerts is more than 99, indicator of unreaded alerts "
                                                  "shows this string."));
        ui->alertCountLabel->show();
        ui->alertCountLabel->raise();
        return;
    }
    ui->alertCountLabel->hide();
}

void CMainTabBar::updateAlertsTabIcon()
{
    // Built on the first call, when the application object that pixmaps need exists, and kept so
    // that showTabIcon() can recognise them.
    static const QIcon normal = iconForAllModes(QPixmap(QStringLiteral(":/AlertsTab/tab_icon.png")));
    static const QIcon off = iconForAllModes(QPixmap(QStringLiteral(":/AlertsTab/alerts_off_tab_icon.png")));
    if (CDataProxy* d = connection_ ? connection_->dataProxy() : nullptr) {
        const CAlertSettingsData* s = d->alertSettings();
        // Until the settings have arrived the normal icon stands, so an unknown state is not shown
        // as switched off.
        showTabIcon(ui->alertsButton, s->isReceived() && s->allHandlersDisabled() ? off : normal);
    }
}

void CMainTabBar::updateFirewallTabIcon()
{
    static const QIcon normal = iconForAllModes(QPixmap(QStringLiteral(":/FirewallTab/blocked.png")));
    static const QIcon off = iconForAllModes(QPixmap(QStringLiteral(":/FirewallTab/firewall_off.png")));
    if (CDataProxy* d = connection_ ? connection_->dataProxy() : nullptr) {
        const CFirewallData* f = d->firewall();
        // As with alerts, the off icon needs a received state, not just a missing one.
        showTabIcon(ui->firewallButton, f->isInfoReceived() && !f->isEnabled() ? off : normal);
    }
}

void CMainTabBar::showNextTab() { stepTab(1); }

void CMainTabBar::showPreviousTab() { stepTab(-1); }

void CMainTabBar::stepTab(int step)
{
    // The tabs in their order on the bar, going round at either end.
    QPushButton* const tabs[] = {ui->monitorButton, ui->firewallButton, ui->usageButton, ui->networkButton,
                                 ui->alertsButton};
    constexpr int n = int(std::size(tabs));
    for (int i = 0; i < n; ++i)
        if (tabs[i]->isChecked()) {
            // Adding n keeps the left side from going negative, where % would give a negative
            // index: from the first tab, (0 - 1 + 5) % 5 is 4, the last. click() also emits the
            // button's signals, as a user's press does. The return must follow, since the loop
            // could otherwise meet the newly checked tab and step again.
            tabs[(i + step + n) % n]->click();
            return;
        }
}

void CMainTabBar::goToFacebook()
{
    CRootGUIManager::instance().setFacebookFollowed();
    ui->facebookLinkButton->hide();
}

void CMainTabBar::goToTwitter()
{
    CRootGUIManager::instance().setTwitterFollowed();
    ui->twitterLinkButton->hide();
}

bool CMainTabBar::eventFilter(QObject* watched, QEvent* event)
{
    // Takes the layout's place for the badge: a tab moved to (400, 0) puts it at (410, 21). Both
    // positions are relative to the parent, so label and button must share one. The base class
    // returns false, so the button still gets the event.
    if (watched == ui->alertsButton && (event->type() == QEvent::Move || event->type() == QEvent::Resize))
        ui->alertCountLabel->move(ui->alertsButton->frameGeometry().topLeft() + QPoint(10, 21));
    return QObject::eventFilter(watched, event);
}
