#include "main_window.h"

#include "graph_page_views.h"
#include "remote_tabs.h"
#include "startup_animation.h"

#include <alert_tray_notify.h>
#include <connection_state_controller.h>

#include <connection_controller.h>
#include <data_proxy.h>
#include <alerts_data.h>
#include <alert_settings_data.h>
#include <apps_data.h>
#include <app_descriptor.h>
#include <firewall_data.h>

#include <controls/basic_controls.h>
#include <controls/elided_label.h>
#include <controls/gui_state.h>
#include <controls/pause_button.h>
#include <controls/pixmap_utils.h>
#include <controls/popup_info_base.h>
#include <controls/push_button_customizer.h>
#include <controls/tab_bar_buttons.h>
#include <shell/formatting.h>
#include <shell/root_gui_manager.h>
#include <shell/skin_info.h>
#include <shell/ui_fonts.h>

#include <libcore/time/clock.h>

#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QDesktopWidget>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QShortcut>
#include <QSplitter>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QWindowStateChangeEvent>

namespace gs = ZV::Gui::Settings;

namespace {

Zorvane* g_instance = nullptr;

constexpr int intervals[] = {300, 10800, 86400, 604800, 2678400, 15724800, 31622400, 31622401};

bool isKnownInterval(int s)
{
    for (int i : intervals)
        if (i == s)
            return true;
    return false;
}

std::int64_t nowMs()
{
    return zorvane::libcore::clock::wall_ms();
}

QPushButton* makeButton(QWidget* parent, const char* name)
{
    auto* b = new QPushButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    return b;
}

QPixmap appIconPixmap(const AppDescriptor& app)
{
    if (app.icon) {
        if (!app.icon->png.empty()) {
            QPixmap pm;
            pm.loadFromData(reinterpret_cast<const uchar*>(app.icon->png.data()), uint(app.icon->png.size()), "PNG");
            return pm;
        }
        if (app.icon->width > 0 && app.icon->height > 0 &&
            app.icon->argb.size() >= std::size_t(app.icon->width) * std::size_t(app.icon->height)) {
            const QImage img(reinterpret_cast<const uchar*>(app.icon->argb.data()), app.icon->width, app.icon->height,
                             app.icon->width * 4, QImage::Format_ARGB32);
            return QPixmap::fromImage(img.copy());
        }
    }
    return QPixmap(QString::fromLatin1(app.fallbackIcon()));
}

} // namespace

Zorvane* Zorvane::instance()
{
    return g_instance;
}

Zorvane::Zorvane(QWidget* parent, Qt::WindowFlags flags) : QWidget(parent, flags)
{
    g_instance = this;
    setupUi();
    applyTabTexts();
    // The overlay over the pages that says what the local connection is doing.
    connectionState_ = new ConnectionStateController(mainBorderWidget, mainStackedWidget);
    QObject::connect(&CAlertTrayNotifyClicks::instance(), &CAlertTrayNotifyClicks::clicked, this,
                     &Zorvane::showForTrayNotify);

    monitorSplitter->setSizes({300, 500});
    QFont f = monitorGraphNameLabel->font();
    f.setKerning(false);
    monitorGraphNameLabel->setFont(f);

    monitorAppTraffPanel->hide();
    monitorAppPanel->hide();
    monitorTraffPanel->hide();
    monitor5MinutesButton->setChecked(true);
    pauseButton->setDisabled(true);
    shareButton->setDisabled(true);
    unhideAllButton->setDisabled(true);

    alertCountLabel->hide();
    tabBarWidget->layout()->removeWidget(alertCountLabel);

    monitorAllTrafficView->installEventFilter(this);
    alertsButton->installEventFilter(this);
    if (window() != this)
        window()->installEventFilter(this);

    QObject::connect(monitorAllTrafficView, &TrafficView::selectionChanged, this, &Zorvane::mainGraphSelectionChanged);
    QObject::connect(shareButton, &QPushButton::clicked, this, &Zorvane::shareSnapshot);
    QObject::connect(unhideAllButton, &QPushButton::clicked, this, [this] {
        if (localConnection_ && localConnection_->dataProxy())
            localConnection_->dataProxy()->apps()->clearAppMarks();
    });
    QObject::connect(alertCountLabel, &ZVLabel::clicked, alertsButton, &QPushButton::click);

    facebookLinkButton->hide();
    twitterLinkButton->hide();

    QObject::connect(mainStackedWidget, &QStackedWidget::currentChanged, this, &Zorvane::setActiveView);
    QObject::connect(boundsSlider, &QxtSpanSlider::lowerPositionChanged, this, &Zorvane::miniViewerLowerBoundChanged);
    QObject::connect(boundsSlider, &QxtSpanSlider::upperPositionChanged, this, &Zorvane::miniViewerUpperBoundChanged);

    reset();

    CRootGUIManager& root = CRootGUIManager::instance();
    QObject::connect(&root.animationTimer, &QTimer::timeout, this, &Zorvane::onTimer);
    QObject::connect(&root.secondTimer, &QTimer::timeout, this, &Zorvane::onTimer);
    QObject::connect(&CSkinInfo::instance(), &CSkinInfo::skinUpdated, this, &Zorvane::skinUpdated);
    monitorAllTrafficView->update();
    monitorAllBoundsView->update();

    auto* next = new QShortcut(QKeySequence(QStringLiteral("Ctrl+Tab")), this);
    next->setContext(Qt::WindowShortcut);
    QObject::connect(next, &QShortcut::activated, this, &Zorvane::showNextTab);
    auto* prev = new QShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+Tab")), this);
    prev->setContext(Qt::WindowShortcut);
    QObject::connect(prev, &QShortcut::activated, this, &Zorvane::showPreviousTab);

    startupAnimation_ = new CStartupAnimationController(this, mainStackedWidget);
    QObject::connect(startupAnimation_.data(), &CStartupAnimationController::animationFinished, this,
                     &Zorvane::startupAnimationFinished);

    setupTabButtonCustomizers();

    QObject::connect(&root, &CRootGUIManager::activeConnectionChanged, this, &Zorvane::reset);
    QObject::connect(&root, &CRootGUIManager::resetNeeded, this, &Zorvane::reset);
    // The local connection is made on the first pass of the event loop.
    QObject::connect(&root, &CRootGUIManager::localConnectionAdded, this, &Zorvane::reset);
}

Zorvane::~Zorvane()
{
    customizers.clear();
    if (g_instance == this)
        g_instance = nullptr;
}

CStartupAnimationController* Zorvane::startupAnimation() const
{
    return startupAnimation_.data();
}

void Zorvane::setupUi()
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("Zorvane"));
    resize(959, 764);
    auto* verticalLayout_12 = new QVBoxLayout(this);
    verticalLayout_12->setObjectName(QStringLiteral("verticalLayout_12"));
    verticalLayout_12->setSpacing(0);
    verticalLayout_12->setContentsMargins(0, 0, 0, 0);

    tabBarWidget = new QWidget(this);
    tabBarWidget->setObjectName(QStringLiteral("tabBarWidget"));
    tabBarWidget->setMinimumSize(0, 49);
    tabBarWidget->setStyleSheet(QStringLiteral(
        "/*main tab bar*/\n"
        "QWidget#tabBarSpacerWidget {\n  border-width: 0px 5px 5px 0px;\n"
        "  border-image: url(:/MainTabBar/tab_bar_border.png) 0 5 5 0 repeat;\n}\n\n"
        "#tabBarWidget QPushButton {\n  margin-top: 12px;\n  padding: 0px 7px 0px 7px;\n  color: #3d4556;\n"
        "  border-width: 5px 5px 5px 5px;\n  border-image: url(:/MainTabBar/tab_border.png) 5px 5px 5px 5px repeat;\n"
        "  font-size: 13px;\n  font-weight: bold;\n}\n\n"
        "#tabBarWidget QPushButton:hover {\n  border-width: 5px 5px 5px 5px;\n"
        "  border-image: url(:/MainTabBar/tab_border_over.png) 5px 5px 5px 5px repeat;\n}\n\n"
        "#tabBarWidget QPushButton:checked {\n  border-width: 5px 5px 5px 5px;\n"
        "  border-image: url(:/MainTabBar/tab_border_selected.png) 5px 5px 5px 5px repeat;\n}\n\n"
        "QPushButton#alertsButton {\n  padding-left: 10px;\n  padding-right: 10px;\n}\n\n"
        "QPushButton#monitorButton {\n  text-align: right;\n"
        "  border-image: url(:/MainTabBar/first_tab_border.png) 5px 5px 5px 5px repeat;\n}\n\n"
        "QPushButton#monitorButton:hover {\n"
        "  border-image: url(:/MainTabBar/first_tab_border_over.png) 5px 5px 5px 5px repeat;\n}\n\n"
        "QPushButton#monitorButton:checked {\n"
        "  border-image: url(:/MainTabBar/first_tab_border_selected.png) 5px 5px 5px 5px repeat;\n}\n"));
    auto* tabBarWidgetLayout = new QHBoxLayout(tabBarWidget);
    tabBarWidgetLayout->setObjectName(QStringLiteral("tabBarWidgetLayout"));
    tabBarWidgetLayout->setSpacing(0);
    tabBarWidgetLayout->setContentsMargins(0, 0, 0, 0);

    buttonGroup = new QButtonGroup(this);
    buttonGroup->setObjectName(QStringLiteral("buttonGroup"));

    monitorButton = new CMonitorAnimatedButton(tabBarWidget);
    monitorButton->setObjectName(QStringLiteral("monitorButton"));
    monitorButton->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    monitorButton->setMinimumSize(112, 0);
    monitorButton->setMaximumSize(180, 16777215);
    monitorButton->setFocusPolicy(Qt::NoFocus);
    monitorButton->setIconSize(QSize(40, 52));
    monitorButton->setCheckable(true);
    monitorButton->setChecked(true);
    monitorButton->setAutoExclusive(true);
    monitorButton->setFlat(true);
    buttonGroup->addButton(monitorButton);
    tabBarWidgetLayout->addWidget(monitorButton);

    auto tab = [&](const char* name, int minWidth, const char* icon, bool bold) {
        auto* b = new CTabBarButton(tabBarWidget);
        b->setObjectName(QString::fromLatin1(name));
        b->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
        b->setMinimumSize(minWidth, 0);
        b->setMaximumSize(180, 16777215);
        b->setFocusPolicy(Qt::NoFocus);
        if (bold) {
            QFont f = b->font();
            f.setWeight(75);
            b->setFont(f);
        }
        b->setIcon(iconForAllModes(QPixmap(QString::fromLatin1(icon))));
        b->setIconSize(QSize(16, 16));
        b->setCheckable(true);
        b->setAutoExclusive(true);
        b->setFlat(true);
        buttonGroup->addButton(b);
        tabBarWidgetLayout->addWidget(b);
        return b;
    };
    firewallButton = tab("firewallButton", 96, ":/FirewallTab/blocked.png", false);
    usageButton = tab("usageButton", 83, ":/UsageTab/tab_icon.png", false);
    networkButton = tab("networkButton", 88, ":/NetworkTab/networktab_ico.png", true);
    alertsButton = tab("alertsButton", 88, ":/AlertsTab/tab_icon.png", true);

    alertCountLabel = new ZVLabel(tabBarWidget);
    alertCountLabel->setObjectName(QStringLiteral("alertCountLabel"));
    alertCountLabel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    alertCountLabel->setFixedSize(18, 18);
    QFont badgeFont(QString::fromLatin1(uiSecondFamily));
    badgeFont.setPointSize(7);
    alertCountLabel->setFont(badgeFont);
    alertCountLabel->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    alertCountLabel->setStyleSheet(QStringLiteral(
        "QLabel {\n  background: url(:/Shared/unread_alerts_bg.png) no-repeat center;\n  color: #f5f5f5;\n"
        "  font-family: Oswald;\n  padding-left: 1px;\n}\n"));
    tabBarWidgetLayout->addWidget(alertCountLabel);

    tabBarSpacerWidget = new QWidget(tabBarWidget);
    tabBarSpacerWidget->setObjectName(QStringLiteral("tabBarSpacerWidget"));
    tabBarSpacerWidget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    tabBarSpacerWidget->setStyleSheet(QStringLiteral(
        "QPushButton#facebookLinkButton {\n  border-width: 5px 5px 5px 5px;\n"
        "  border-image: url(:/Shared/link_to_facebook.png) 5px 5px 5px 5px stretch;\n  margin: 0px;\n"
        "  padding: 0px 0px 0px 0px;\n}\n\n"
        "QPushButton#twitterLinkButton {\n  border-width: 5px 5px 5px 5px;\n"
        "  border-image: url(:/Shared/link_to_twitter.png) 5px 5px 5px 5px stretch;\n  margin: 0px;\n"
        "  padding: 0px 0px 0px 0px;\n}\n"));
    auto* horizontalLayout_2 = new QHBoxLayout(tabBarSpacerWidget);
    horizontalLayout_2->setObjectName(QStringLiteral("horizontalLayout_2"));
    horizontalLayout_2->setSpacing(6);
    horizontalLayout_2->setContentsMargins(0, 3, 2, 0);
    horizontalLayout_2->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    twitterLinkButton = makeButton(tabBarSpacerWidget, "twitterLinkButton");
    twitterLinkButton->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    twitterLinkButton->setFixedSize(22, 22);
    twitterLinkButton->setCursor(Qt::PointingHandCursor);
    twitterLinkButton->setFlat(true);
    horizontalLayout_2->addWidget(twitterLinkButton);
    facebookLinkButton = makeButton(tabBarSpacerWidget, "facebookLinkButton");
    facebookLinkButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    facebookLinkButton->setFixedSize(22, 22);
    facebookLinkButton->setCursor(Qt::PointingHandCursor);
    facebookLinkButton->setFlat(true);
    horizontalLayout_2->addWidget(facebookLinkButton);
    tabBarWidgetLayout->addWidget(tabBarSpacerWidget);
    verticalLayout_12->addWidget(tabBarWidget);

    mainBorderWidget = new QWidget(this);
    mainBorderWidget->setObjectName(QStringLiteral("mainBorderWidget"));
    mainBorderWidget->setMinimumSize(0, 50);
    mainBorderWidget->setStyleSheet(QStringLiteral(
        "#mainBorderWidget {\n  border-width: 0px 2px 2px 2px;\n"
        "  border-image: url(:/MainTabBar/main_border.png) 0 2 2 2 repeat;\n}\n"));
    auto* verticalLayout_6 = new QVBoxLayout(mainBorderWidget);
    verticalLayout_6->setObjectName(QStringLiteral("verticalLayout_6"));
    verticalLayout_6->setSpacing(0);
    verticalLayout_6->setContentsMargins(2, 0, 2, 2);
    mainStackedWidget = new QStackedWidget(mainBorderWidget);
    mainStackedWidget->setObjectName(QStringLiteral("mainStackedWidget"));

    monitorPage = new QWidget();
    monitorPage->setObjectName(QStringLiteral("monitorPage"));
    monitorPage->setStyleSheet(QStringLiteral(
        "QWidget#trafficInfoContainer {\n  border-bottom: 1px solid #c5c5c5;\n}\n\n"
        "QSplitter#monitorSplitter:handle {\n  background-color: #b8bac0;\n}\n"));
    auto* verticalLayout = new QVBoxLayout(monitorPage);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setSpacing(0);
    verticalLayout->setContentsMargins(0, 0, 0, 0);

    monitorButtons = new QWidget(monitorPage);
    monitorButtons->setObjectName(QStringLiteral("monitorButtons"));
    monitorButtons->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    monitorButtons->setMinimumSize(0, 36);
    monitorButtons->setMaximumSize(16777215, 36);
    monitorButtons->setStyleSheet(QStringLiteral(
        "#monitorButtons {\n  border-image: url(:/MainView/buttons_bar_border.png) 0px 1px 1px 1px repeat;\n"
        "  border-width: 0px 1px 1px 1px;\n}\n\n"
        "QPushButton {\n  color: rgb(61, 69, 86);\n}\n\n"
        "QPushButton:checked, QPushButton:pressed {\n  color: #ffffff;\n}\n\n"
        "#monitorModeButtons QPushButton {\n  padding: 0px 7px;\n  font-size: 12px;\n  font-weight: bold;\n}\n\n"
        "#monitorModeButtons  QPushButton:checked, #monitorModeButtons QPushButton:pressed {\n  border: 2px none;\n"
        "  padding-left: 2px;\n  padding-right: 2px;\n  border-image: url(:/MainView/catergory_tab.png) 2px repeat;\n}\n\n"
        "#monitorIntervalButtons QPushButton {\n  border: 2px none;\n  font-size: 11px;\n  font-weight: bold;\n"
        "  padding: 0px 4px 1px;\n}\n\n"
        "#monitorIntervalButtons QPushButton:checked, #monitorIntervalButtons QPushButton:pressed {\n"
        "  border: 2px none;\n  border-image: url(:/MainView/time_tab.png) 2px repeat;\n  padding-right: 2px;\n"
        "  padding-left: 2px;\n}\n"));
    auto* horizontalLayout_11 = new QHBoxLayout(monitorButtons);
    horizontalLayout_11->setObjectName(QStringLiteral("horizontalLayout_11"));
    horizontalLayout_11->setSpacing(0);
    horizontalLayout_11->setContentsMargins(-1, 0, -1, 0);

    monitorModeButtons = new QWidget(monitorButtons);
    monitorModeButtons->setObjectName(QStringLiteral("monitorModeButtons"));
    auto* horizontalLayout_12 = new QHBoxLayout(monitorModeButtons);
    horizontalLayout_12->setObjectName(QStringLiteral("horizontalLayout_12"));
    horizontalLayout_12->setSpacing(3);
    horizontalLayout_12->setContentsMargins(0, 0, 0, 0);
    auto mode = [&](const char* name, int minWidth, bool policy) {
        QPushButton* b = makeButton(monitorModeButtons, name);
        if (policy)
            b->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
        b->setMinimumSize(minWidth, 23);
        b->setMaximumSize(126, 23);
        b->setFocusPolicy(Qt::NoFocus);
        b->setCheckable(true);
        b->setAutoExclusive(true);
        b->setFlat(true);
        horizontalLayout_12->addWidget(b);
        return b;
    };
    monitorAllButton = mode("monitorAllButton", 44, false);
    monitorAllButton->setChecked(true);
    monitorAppsButton = mode("monitorAppsButton", 50, true);
    monitorTrafficButton = mode("monitorTrafficButton", 55, true);
    horizontalLayout_11->addWidget(monitorModeButtons);
    horizontalLayout_11->addItem(new QSpacerItem(100, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));

    monitorIntervalButtons = new QWidget(monitorButtons);
    monitorIntervalButtons->setObjectName(QStringLiteral("monitorIntervalButtons"));
    auto* horizontalLayout = new QHBoxLayout(monitorIntervalButtons);
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalLayout->setSpacing(3);
    horizontalLayout->setContentsMargins(0, 0, 0, 0);
    auto interval = [&](const char* name, int minWidth, bool policy) {
        QPushButton* b = makeButton(monitorIntervalButtons, name);
        if (policy)
            b->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
        b->setMinimumSize(minWidth, 19);
        b->setMaximumSize(126, 19);
        b->setFocusPolicy(Qt::NoFocus);
        b->setCheckable(true);
        b->setAutoExclusive(true);
        b->setFlat(true);
        horizontalLayout->addWidget(b);
        return b;
    };
    monitorUnlimitedButton = interval("monitorUnlimitedButton", 60, false);
    monitorYearButton = interval("monitorYearButton", 44, true);
    monitor6MonthsButton = interval("monitor6MonthsButton", 60, false);
    monitorMonthButton = interval("monitorMonthButton", 46, true);
    monitorWeekButton = interval("monitorWeekButton", 41, true);
    monitorDayButton = interval("monitorDayButton", 62, true);
    monitor3HoursButton = interval("monitor3HoursButton", 52, true);
    monitor5MinutesButton = interval("monitor5MinutesButton", 65, true);
    monitor6MonthsButton->setChecked(true);
    horizontalLayout_11->addWidget(monitorIntervalButtons);
    monitorModeButtons->raise();
    monitorIntervalButtons->raise();
    verticalLayout->addWidget(monitorButtons);

    trafficInfoContainer = new QWidget(monitorPage);
    trafficInfoContainer->setObjectName(QStringLiteral("trafficInfoContainer"));
    auto* gridLayout = new QGridLayout(trafficInfoContainer);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    gridLayout->setSpacing(0);
    gridLayout->setContentsMargins(0, 0, 0, 1);
    monitorSplitter = new QSplitter(trafficInfoContainer);
    monitorSplitter->setObjectName(QStringLiteral("monitorSplitter"));
    monitorSplitter->setOrientation(Qt::Horizontal);
    monitorSplitter->setHandleWidth(1);
    monitorSplitter->setChildrenCollapsible(false);
    monitorAppTraffPanel = new QWidget(monitorSplitter);
    monitorAppTraffPanel->setObjectName(QStringLiteral("monitorAppTraffPanel"));
    auto* verticalLayout_2 = new QVBoxLayout(monitorAppTraffPanel);
    verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
    verticalLayout_2->setSpacing(0);
    verticalLayout_2->setContentsMargins(0, 0, 0, 0);
    monitorAppPanel = new CAppPanel(monitorAppTraffPanel);
    monitorAppPanel->setObjectName(QStringLiteral("monitorAppPanel"));
    verticalLayout_2->addWidget(monitorAppPanel);
    monitorTraffPanel = new CTraffPanel(monitorAppTraffPanel);
    monitorTraffPanel->setObjectName(QStringLiteral("monitorTraffPanel"));
    verticalLayout_2->addWidget(monitorTraffPanel);
    monitorSplitter->addWidget(monitorAppTraffPanel);

    monitorAllTrafficView = new MainTrafficView(monitorSplitter);
    monitorAllTrafficView->setObjectName(QStringLiteral("monitorAllTrafficView"));
    monitorAllTrafficView->setMinimumSize(400, 0);
    auto* verticalLayout_5 = new QVBoxLayout(monitorAllTrafficView);
    verticalLayout_5->setObjectName(QStringLiteral("verticalLayout_5"));
    verticalLayout_5->setSpacing(0);
    verticalLayout_5->setContentsMargins(0, 0, 0, 0);
    monitorAllTrafficViewHeaderWidget = new QWidget(monitorAllTrafficView);
    monitorAllTrafficViewHeaderWidget->setObjectName(QStringLiteral("monitorAllTrafficViewHeaderWidget"));
    monitorAllTrafficViewHeaderWidget->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    monitorAllTrafficViewHeaderWidget->setMinimumSize(0, 34);
    monitorAllTrafficViewHeaderWidget->setStyleSheet(
        QStringLiteral("#monitorAllTrafficViewHeaderWidget {\n  border-top: 1px solid rgba(0, 0, 0, 13);\n}\n"));
    auto* horizontalLayout_5 = new QHBoxLayout(monitorAllTrafficViewHeaderWidget);
    horizontalLayout_5->setObjectName(QStringLiteral("horizontalLayout_5"));
    horizontalLayout_5->setSpacing(0);
    horizontalLayout_5->setContentsMargins(0, 0, 0, 0);
    horizontalLayout_5->addItem(new QSpacerItem(99, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    horizontalLayout_5->addItem(new QSpacerItem(50, 20, QSizePolicy::MinimumExpanding, QSizePolicy::Minimum));
    monitorGraphIconLabel = new QLabel(monitorAllTrafficViewHeaderWidget);
    monitorGraphIconLabel->setObjectName(QStringLiteral("monitorGraphIconLabel"));
    monitorGraphIconLabel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    monitorGraphIconLabel->setMinimumSize(0, 34);
    monitorGraphIconLabel->setAlignment(Qt::AlignCenter);
    horizontalLayout_5->addWidget(monitorGraphIconLabel);
    horizontalLayout_5->addItem(new QSpacerItem(6, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    monitorGraphNameLabel = new CElidedLabel(monitorAllTrafficViewHeaderWidget);
    monitorGraphNameLabel->setObjectName(QStringLiteral("monitorGraphNameLabel"));
    monitorGraphNameLabel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    monitorGraphNameLabel->setMinimumSize(0, 34);
    monitorGraphNameLabel->setAlignment(Qt::AlignCenter);
    monitorGraphNameLabel->setStyleSheet(
        QStringLiteral("QLabel {\n  color: #A0A9AA;\n  font-size: 12px;\n  font-weight: bold;\n}\n"));
    horizontalLayout_5->addWidget(monitorGraphNameLabel, 0, Qt::AlignVCenter);
    horizontalLayout_5->addItem(new QSpacerItem(50, 20, QSizePolicy::MinimumExpanding, QSizePolicy::Minimum));

    buttonsWidget = new QWidget(monitorAllTrafficViewHeaderWidget);
    buttonsWidget->setObjectName(QStringLiteral("buttonsWidget"));
    buttonsWidget->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    buttonsWidget->setMinimumSize(90, 34);
    buttonsWidget->setMaximumSize(90, 16777215);
    auto* horizontalLayout_3 = new QHBoxLayout(buttonsWidget);
    horizontalLayout_3->setObjectName(QStringLiteral("horizontalLayout_3"));
    horizontalLayout_3->setSpacing(0);
    horizontalLayout_3->setContentsMargins(0, 0, 0, 0);
    unhideAllButton = makeButton(buttonsWidget, "unhideAllButton");
    unhideAllButton->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    unhideAllButton->setMinimumSize(21, 20);
    unhideAllButton->setFocusPolicy(Qt::NoFocus);
    unhideAllButton->setIconSize(QSize(21, 16));
    unhideAllButton->setAutoDefault(false);
    unhideAllButton->setFlat(true);
    unhideAllButton->setStyleSheet(QStringLiteral(
        "#unhideAllButton {\n  background: url(:/GraphTab/show_icon.png) no-repeat center;\n  border: 0px;\n}\n"
        "#unhideAllButton:hover {\n  background: url(:/GraphTab/show_icon_o.png) no-repeat center;\n}\n"
        "#unhideAllButton:disabled {\n  background: none;\n}\n"));
    horizontalLayout_3->addWidget(unhideAllButton);
    horizontalLayout_3->addItem(new QSpacerItem(15, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    shareButton = makeButton(buttonsWidget, "shareButton");
    shareButton->setEnabled(false);
    shareButton->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    shareButton->setMinimumSize(21, 20);
    shareButton->setFocusPolicy(Qt::NoFocus);
    shareButton->setIconSize(QSize(21, 16));
    shareButton->setAutoDefault(false);
    shareButton->setFlat(true);
    shareButton->setStyleSheet(QStringLiteral(
        "#shareButton {\n  background: url(:/MonitorTab/snapshot_button_bg.png) no-repeat center;\n  border: 0px;\n}\n"
        "#shareButton:hover {\n  background: url(:/MonitorTab/snapshot_button_hover_bg.png) no-repeat center;\n}\n"
        "#shareButton:disabled {\n  background: none;\n}\n"));
    horizontalLayout_3->addWidget(shareButton, 0, Qt::AlignVCenter);
    horizontalLayout_3->addItem(new QSpacerItem(15, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    pauseButton = new CPauseButton(buttonsWidget);
    pauseButton->setObjectName(QStringLiteral("pauseButton"));
    pauseButton->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    pauseButton->setMinimumSize(20, 20);
    pauseButton->setFocusPolicy(Qt::NoFocus);
    pauseButton->setIconSize(QSize(20, 16));
    pauseButton->setCheckable(true);
    pauseButton->setAutoDefault(false);
    pauseButton->setFlat(true);
    pauseButton->setStyleSheet(QStringLiteral(
        "#pauseButton {\n  background: url(:/GraphTab/pause_button.png) no-repeat center;\n  border: 0px;\n}\n"
        "#pauseButton:hover {\n  background: url(:/GraphTab/pause_button_hover.png) no-repeat center;\n}\n"
        "#pauseButton:hover:checked {\n  background: url(:/GraphTab/pause_button_pressed.png) no-repeat center;\n}\n"
        "#pauseButton:disabled {\n  background: none;\n}\n"));
    horizontalLayout_3->addWidget(pauseButton, 0, Qt::AlignVCenter);
    horizontalLayout_5->addWidget(buttonsWidget);
    horizontalLayout_5->addItem(new QSpacerItem(8, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    verticalLayout_5->addWidget(monitorAllTrafficViewHeaderWidget);
    verticalLayout_5->addItem(new QSpacerItem(20, 251, QSizePolicy::Minimum, QSizePolicy::Expanding));
    monitorSplitter->addWidget(monitorAllTrafficView);
    gridLayout->addWidget(monitorSplitter, 1, 0);
    verticalLayout->addWidget(trafficInfoContainer);

    monitorAllBounds = new QWidget(monitorPage);
    monitorAllBounds->setObjectName(QStringLiteral("monitorAllBounds"));
    monitorAllBounds->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    monitorAllBounds->setStyleSheet(QStringLiteral(
        "QWidget#monitorAllBounds {\n"
        "  border-image: url(:/MainTabBar/main_border_inner_transparent.png) 0px 2px 2px 2px repeat;\n"
        "  border-width: 0px 2px 2px 2px;\n  background-color: #f0f0f0\n}\n"));
    auto* verticalLayout_3 = new QVBoxLayout(monitorAllBounds);
    verticalLayout_3->setObjectName(QStringLiteral("verticalLayout_3"));
    verticalLayout_3->setSpacing(0);
    verticalLayout_3->setContentsMargins(-1, 19, -1, 14);
    monitorAllBoundsView = new BoundsView(monitorAllBounds);
    monitorAllBoundsView->setObjectName(QStringLiteral("monitorAllBoundsView"));
    monitorAllBoundsView->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    monitorAllBoundsView->setMinimumSize(0, 75);
    auto* verticalLayout_4 = new QVBoxLayout(monitorAllBoundsView);
    verticalLayout_4->setObjectName(QStringLiteral("verticalLayout_4"));
    verticalLayout_4->setSpacing(0);
    verticalLayout_4->setContentsMargins(0, 0, 0, 0);
    boundsSlider = new CBoundsSpanSlider(monitorAllBoundsView);
    boundsSlider->setObjectName(QStringLiteral("boundsSlider"));
    boundsSlider->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    boundsSlider->setOrientation(Qt::Horizontal);
    boundsSlider->setTickPosition(QSlider::NoTicks);
    QPalette sp = boundsSlider->palette();
    sp.setBrush(QPalette::Active, QPalette::Highlight, QColor(52, 255, 249, 0));
    sp.setBrush(QPalette::Inactive, QPalette::Highlight, QColor(52, 255, 249, 0));
    sp.setBrush(QPalette::Disabled, QPalette::Highlight, QColor(51, 153, 255));
    boundsSlider->setPalette(sp);
    verticalLayout_4->addWidget(boundsSlider);
    verticalLayout_3->addWidget(monitorAllBoundsView);
    verticalLayout->addWidget(monitorAllBounds);
    mainStackedWidget->addWidget(monitorPage);

    firewallPage = new CPlaceholderPage(QStringLiteral("firewallPage"));
    usagePage = new CPlaceholderPage(QStringLiteral("usagePage"));
    networkPage = new CPlaceholderPage(QStringLiteral("networkPage"));
    alertsPage = new CPlaceholderPage(QStringLiteral("alertsPage"));
    mainStackedWidget->addWidget(firewallPage);
    mainStackedWidget->addWidget(usagePage);
    mainStackedWidget->addWidget(networkPage);
    mainStackedWidget->addWidget(alertsPage);
    verticalLayout_6->addWidget(mainStackedWidget);
    verticalLayout_12->addWidget(mainBorderWidget);

    retranslateUi();

    for (QPushButton* b : {monitorUnlimitedButton, monitorYearButton, monitor6MonthsButton, monitorMonthButton,
                           monitorWeekButton, monitorDayButton, monitor3HoursButton, monitor5MinutesButton})
        QObject::connect(b, &QPushButton::toggled, this, [this] { monitorIntervalChanged(); });
    QObject::connect(boundsSlider, &QxtSpanSlider::upperValueChanged, this, &Zorvane::monitorAllUpperBoundChanged);
    QObject::connect(boundsSlider, &QxtSpanSlider::lowerValueChanged, this, &Zorvane::monitorAllLowerBoundChanged);
    QObject::connect(monitorAppsButton, &QPushButton::toggled, this, &Zorvane::updateAppTraffPanel);
    QObject::connect(monitorTrafficButton, &QPushButton::toggled, this, &Zorvane::updateAppTraffPanel);
    for (QPushButton* b : {static_cast<QPushButton*>(monitorButton), static_cast<QPushButton*>(firewallButton),
                           static_cast<QPushButton*>(usageButton), static_cast<QPushButton*>(networkButton),
                           static_cast<QPushButton*>(alertsButton)})
        QObject::connect(b, &QPushButton::toggled, this, &Zorvane::updateCurrentMainPage);
    mainStackedWidget->setCurrentIndex(0);
}

void Zorvane::retranslateUi()
{
    auto tr = [](const char* s) { return QCoreApplication::translate("Zorvane", s); };
    monitorButton->setButtonText(tr("Graph"));
    firewallButton->setText(tr("Firewall"));
    usageButton->setText(tr("Usage"));
    networkButton->setText(tr("Network"));
    alertsButton->setText(tr("Alerts"));
    alertCountLabel->setText(tr("99+"));
    monitorAllButton->setText(tr("All"));
    monitorAppsButton->setText(tr("Apps"));
    monitorTrafficButton->setText(tr("Traffic"));
    monitorUnlimitedButton->setText(tr("Unlimited"));
    monitorYearButton->setText(tr("Year"));
    monitor6MonthsButton->setText(tr("6 Months"));
    monitorMonthButton->setText(tr("Month"));
    monitorWeekButton->setText(tr("Week"));
    monitorDayButton->setText(tr("24 Hours"));
    monitor3HoursButton->setText(tr("3 Hours"));
    monitor5MinutesButton->setText(tr("5 Minutes"));
}

namespace {

void fitButtonText(QWidget* w, const QString& text, int padding)
{
    auto* button = static_cast<QAbstractButton*>(w);
    const int tw = button->fontMetrics().horizontalAdvance(text);
    const int maxW = button->maximumWidth();
    if (maxW - padding < tw) {
        button->setFixedWidth(maxW);
        button->setText(button->fontMetrics().elidedText(text, Qt::ElideRight, maxW - padding));
    } else {
        button->setFixedWidth(tw < button->minimumWidth() - padding ? button->minimumWidth() : tw + padding);
        button->setText(text);
    }
}

void tipIfElided(QAbstractButton* b, const QString& full)
{
    if (b->text() != full)
        b->setToolTip(full);
}

} // namespace

void Zorvane::applyTabTexts()
{
    QFont font(QStringLiteral("Arial"));
    font.setBold(true);
    font.setPixelSize(13);

    const QString graph = QCoreApplication::translate("Strings::Shared", "Graph", "\"Graph\" tab text");
    const int a = QPixmap(QStringLiteral(":/Shared/RemoteState/default.png")).width() + 24;
    monitorButton->setFont(font);
    const int w = QFontMetrics(font).horizontalAdvance(graph);
    const int maxW = monitorButton->maximumWidth();
    monitorButton->setFixedWidth(maxW - a < w ? maxW : w + a);
    monitorButton->setButtonText(QFontMetrics(font).elidedText(graph, Qt::ElideRight, maxW - a));
    tipIfElided(monitorButton, graph);

    struct Tab {
        CTabBarButton* button;
        const char* icon;
        const char* text;
        const char* comment;
    };
    const Tab tabs[] = {
        {firewallButton, ":/FirewallTab/blocked.png", "Firewall", "\"Firewall\" tab text"},
        {usageButton, ":/UsageTab/tab_icon.png", "Usage", "\"Usage\" tab text"},
        {networkButton, ":/NetworkTab/networktab_ico.png", "Network", "\"Network\" tab text"},
        {alertsButton, ":/AlertsTab/tab_icon.png", "Alerts", "\"Alerts\" tab text"},
    };
    for (const Tab& t : tabs) {
        const QString text = QCoreApplication::translate("Strings::Shared", t.text, t.comment);
        const int allowance = QPixmap(QString::fromLatin1(t.icon)).width() + 24;
        t.button->setFont(font);
        t.button->setText(
            QFontMetrics(font).elidedText(text, Qt::ElideRight, t.button->maximumWidth() - allowance));
        tipIfElided(t.button, text);
    }
    alertCountLabel->setText(QCoreApplication::translate(
        "Strings::Shared", "99+",
        "When number of alerts is more than 99, indicator of unreaded alerts shows this string."));

    struct Fit {
        QPushButton* button;
        const char* text;
        const char* comment;
        int padding;
    };
    const Fit fits[] = {
        {monitorAllButton, "All", "\"All\" button text. Button hides left panel with apps/traffic table on graph page", 16},
        {monitorAppsButton, "Apps", "\"Apps\" button text. Button shows left panel with apps table on graph page", 16},
        {monitorTrafficButton, "Traffic",
         "\"Traffic\" button text. Button shows left panel with traffic types table on graph page", 16},
        {monitorUnlimitedButton, "Unlimited", "Button text; button selects graph time interval to one year interval", 8},
        {monitorYearButton, "Year", "Button text; button selects graph time interval to unlimited interval", 8},
        {monitor6MonthsButton, "6 Months", "Button text; button selects graph time interval to half a year interval", 8},
        {monitorMonthButton, "Month", "Button text; button selects graph time interval to one month interval", 8},
        {monitorWeekButton, "Week", "Button text; button selects graph time interval to one week interval", 8},
        {monitorDayButton, "24 Hours", "Button text; button selects graph time interval to one day interval", 8},
        {monitor3HoursButton, "3 Hours", "Button text; button selects graph time interval to 3 hours interval", 8},
        {monitor5MinutesButton, "5 Minutes", "Button text; button selects graph time interval to 5 minutes interval", 8},
    };
    for (const Fit& f : fits) {
        const QString text = QCoreApplication::translate("Strings::GraphPage", f.text, f.comment);
        fitButtonText(f.button, text, f.padding);
        tipIfElided(f.button, text);
    }
    unhideAllButton->setToolTip(QCoreApplication::translate("Strings::GraphPage", "Unhide all apps",
                                                            "Hint for 'Unhide all' button on main Graph page"));
}

void Zorvane::setupTabButtonCustomizers()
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
    for (QAbstractButton* b : {static_cast<QAbstractButton*>(alertsButton), static_cast<QAbstractButton*>(firewallButton),
                               static_cast<QAbstractButton*>(usageButton), static_cast<QAbstractButton*>(networkButton)}) {
        auto c = std::make_unique<PushButtonCustomizer>(b, normal, hover, pressed);
        configure(*c);
        if (b == alertsButton)
            c->setSpacing(12, 0, 12);
        customizers.push_back(std::move(c));
    }
    auto m = std::make_unique<PushButtonCustomizer>(monitorButton,
                                                    QImage(QStringLiteral(":/MainTabBar/first_tab_border.png")),
                                                    QImage(QStringLiteral(":/MainTabBar/first_tab_border_over.png")),
                                                    QImage(QStringLiteral(":/MainTabBar/first_tab_border_selected.png")));
    configure(*m);
    m->setButtonPaintingEnabled(true);
    m->setSpacing(0, 0, 12);
    m->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    customizers.push_back(std::move(m));
}

bool Zorvane::isOverTabBarSpace(const QPoint& globalPos) const
{
    const QRect r(tabBarSpacerWidget->mapToGlobal(QPoint(0, 0)), tabBarSpacerWidget->size());
    return r.contains(globalPos);
}

void Zorvane::reset()
{
    localConnection_ = CRootGUIManager::instance().localConnection();
    const bool has = !localConnection_.isNull();
    for (QPushButton* b : {monitorUnlimitedButton, monitorYearButton, monitor6MonthsButton, monitorMonthButton,
                           monitorWeekButton, monitorDayButton, monitor3HoursButton, monitor5MinutesButton,
                           monitorAllButton, monitorAppsButton, monitorTrafficButton})
        b->setEnabled(has);
    boundsSlider->setEnabled(has);
    if (!has) {
        monitor5MinutesButton->setChecked(true);
        monitorAllButton->setChecked(true);
    }
    CPopupInfoBaseWidget::closeCurrentPopup(true);
    CDataProxy* d = has ? localConnection_->dataProxy() : nullptr;
    monitorAllTrafficView->setDataProxy(d);
    monitorAllBoundsView->setDataProxy(d);
    monitorAppPanel->setDataProxy(d);
    monitorTraffPanel->setDataProxy(d);
    firewallPage->setDataProxy(d);
    usagePage->setDataProxy(d);
    alertsPage->setDataProxy(d);
    networkPage->setDataProxy(d);
    if (has) {
        const int view = int(localConnection_->serverSettings()->active_view());
        if (view >= 0 && view <= 4)
            mainStackedWidget->setCurrentIndex(view);
    }
    updateGraphBounds(false, true, nullptr);
    updateMonitorPanels();
    updateCurrentAppTraff();
    updateAlertCountLabel();
    updateFirewallTabIcon();
    updateAlertsTabIcon();
    if (connectionState_)
        connectionState_->setConnectionController(localConnection_);
}

void Zorvane::updateCurrentMainPage()
{
    CPopupInfoBaseWidget::closeCurrentPopup(true);
    QWidget* page = monitorPage;
    if (firewallButton->isChecked())
        page = firewallPage;
    else if (usageButton->isChecked())
        page = usagePage;
    else if (networkButton->isChecked())
        page = networkPage;
    else if (alertsButton->isChecked()) {
        page = alertsPage;
        updateAlertsPage();
    }
    if (mainStackedWidget->currentWidget() != page) {
        mainStackedWidget->setCurrentWidget(page);
        CPopupInfoBaseWidget::closeCurrentPopup(false);
    }
}

void Zorvane::setActiveView()
{
    const int index = mainStackedWidget->currentIndex();
    QAbstractButton* buttons[] = {monitorButton, firewallButton, usageButton, networkButton, alertsButton};
    if (index >= 0 && index < 5 && !buttons[index]->isChecked())
        buttons[index]->setChecked(true);
    if (localConnection_ && index >= 0 && index < 5)
        localConnection_->serverSettings()->set_active_view(gs::ViewKind(index));
}

void Zorvane::showNextTab()
{
    if (monitorButton->isChecked())
        firewallButton->click();
    else if (firewallButton->isChecked())
        usageButton->click();
    else if (usageButton->isChecked())
        networkButton->click();
    else if (networkButton->isChecked())
        alertsButton->click();
    else if (alertsButton->isChecked())
        monitorButton->click();
}

void Zorvane::showPreviousTab()
{
    if (monitorButton->isChecked())
        alertsButton->click();
    else if (firewallButton->isChecked())
        monitorButton->click();
    else if (usageButton->isChecked())
        firewallButton->click();
    else if (alertsButton->isChecked())
        networkButton->click();
    else if (networkButton->isChecked())
        usageButton->click();
}

void Zorvane::onTimer()
{
    QWidget* current = mainStackedWidget->currentWidget();
    QObject* s = sender();
    CRootGUIManager& root = CRootGUIManager::instance();
    CDataProxy* d = localConnection_ ? localConnection_->dataProxy() : nullptr;
    if (s == &root.secondTimer) {
        if (current == monitorPage) {
            updateMonitorPanels();
            if (d)
                unhideAllButton->setEnabled(d->apps()->hasHiddenApps());
        }
        if (!CGuiState::instance().popupShown && current == alertsPage)
            updateAlertsPage();
        if (current != firewallPage)
            updateFirewallTabIcon();
        if (d) {
            d->commitChanges();
            updateAlertCountLabel();
            updateAlertsTabIcon();
        }
        return;
    }
    if (s == &root.animationTimer || s == nullptr) {
        QWidget* top = window();
        if (current == monitorPage && !top->isMinimized() && !top->isHidden())
            updateGraphBounds(false, false, nullptr);
    }
}

void Zorvane::updateAlertCountLabel()
{
    CDataProxy* d = localConnection_ ? localConnection_->dataProxy() : nullptr;
    if (alertsButton->isChecked() && window()->isActiveWindow()) {
        alertCountLabel->hide();
        if (d)
            d->alerts()->markAllRead();
        return;
    }
    const std::size_t n = d ? d->alerts()->unreadCount() : 0;
    if (n > 0) {
        alertCountLabel->setText(n < 100 ? QString::number(n)
                                         : QCoreApplication::translate(
                                               "Strings::Shared", "99+",
                                               "When number of alerts is more than 99, indicator of unreaded alerts "
                                               "shows this string."));
        alertCountLabel->show();
        alertCountLabel->raise();
        return;
    }
    alertCountLabel->hide();
}

void Zorvane::updateAlertsTabIcon()
{
    static const QIcon normal = iconForAllModes(QPixmap(QStringLiteral(":/AlertsTab/tab_icon.png")));
    static const QIcon off = iconForAllModes(QPixmap(QStringLiteral(":/AlertsTab/alerts_off_tab_icon.png")));
    CDataProxy* d = localConnection_ ? localConnection_->dataProxy() : nullptr;
    if (!d)
        return;
    CAlertSettingsData* s = d->alertSettings();
    const bool allOff = s->isReceived() && s->allHandlersDisabled();
    const QIcon& icon = allOff ? off : normal;
    if (alertsButton->icon().cacheKey() != icon.cacheKey())
        alertsButton->setIcon(icon);
}

void Zorvane::updateFirewallTabIcon()
{
    static const QIcon normal = iconForAllModes(QPixmap(QStringLiteral(":/FirewallTab/blocked.png")));
    static const QIcon off = iconForAllModes(QPixmap(QStringLiteral(":/FirewallTab/firewall_off.png")));
    CDataProxy* d = localConnection_ ? localConnection_->dataProxy() : nullptr;
    if (!d)
        return;
    CFirewallData* f = d->firewall();
    const QIcon& icon = (f->isInfoReceived() && !f->isEnabled()) ? off : normal;
    if (firewallButton->icon().cacheKey() != icon.cacheKey())
        firewallButton->setIcon(icon);
}

void Zorvane::updateAlertsPage()
{
    updateAlertCountLabel();
    updateAlertsTabIcon();
}

void Zorvane::skinUpdated()
{
    monitorAllTrafficView->update();
    monitorAllBoundsView->update();
}

void Zorvane::selectAlert(AlertInfo ai)
{
    Q_UNUSED(ai);
    alertsButton->click();
}

void Zorvane::showForTrayNotify(AlertInfo ai)
{
    selectAlert(ai);
    QWidget* top = window();
    top->activateWindow();
    if (top->windowState() & Qt::WindowMaximized)
        top->showMaximized();
    else
        top->showNormal();
}

void Zorvane::showForTrayNotifySettings(AlertInfo::AlertType_e type)
{
    emit settingsRequested(type);
}

void Zorvane::showRemoteClientSettings()
{
    emit remoteClientSettingsRequested();
}

void Zorvane::shareSnapshot()
{
    // Social sharing joins with its own view; until then the snapshot is only made.
    const bool paused = CGuiState::instance().paused;
    setPause(true);
    buttonsWidget->hide();
    QPixmap pm(monitorPage->size() + QSize(0, 9));
    monitorPage->render(&pm, QPoint(0, 9), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
    buttonsWidget->show();
    setPause(paused);
}

void Zorvane::goToFacebook()
{
    CRootGUIManager::instance().setFacebookFollowed();
    facebookLinkButton->hide();
}

void Zorvane::goToTwitter()
{
    CRootGUIManager::instance().setTwitterFollowed();
    twitterLinkButton->hide();
}

bool Zorvane::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == monitorAllTrafficView) {
        if (event->type() == QEvent::Enter) {
            pauseButton->setEnabled(true);
            shareButton->setEnabled(true);
        } else if (event->type() == QEvent::Leave) {
            if (!pauseButton->isChecked())
                pauseButton->setEnabled(false);
            shareButton->setEnabled(false);
        }
    } else if (watched == alertsButton) {
        if (event->type() == QEvent::Move || event->type() == QEvent::Resize)
            alertCountLabel->move(alertsButton->frameGeometry().topLeft() + QPoint(10, 21));
    } else if (watched == window()) {
        if (event->type() == QEvent::WindowStateChange) {
            auto* e = static_cast<QWindowStateChangeEvent*>(event);
            if (e->oldState() == Qt::WindowMinimized) {
                onTimer();
                const QRect desk = QApplication::desktop()->geometry();
                QWidget* frame = parentWidget();
                if (frame) {
                    const QRect g = frame->geometry();
                    if (g.left() >= desk.right() || g.right() < desk.left())
                        frame->move(desk.center() - QPoint(g.width() / 2, g.height() / 2));
                }
            }
        } else if (event->type() == QEvent::Show) {
            onTimer();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void Zorvane::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape)
        return;
    QWidget::keyPressEvent(event);
}

void Zorvane::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
}

void Zorvane::closeEvent(QCloseEvent* event)
{
    event->ignore();
    hide();
}

// The graph's time window.

int Zorvane::currentGraphInterval() const
{
    if (!localConnection_)
        return 300;
    const int s = int(localConnection_->serverSettings()->graph().scale());
    return isKnownInterval(s) ? s : 300;
}

void Zorvane::setGraphInterval(int seconds)
{
    if (!localConnection_ || !isKnownInterval(seconds))
        return;
    localConnection_->serverSettings()->mutable_graph()->set_scale(gs::TimeScale(seconds));
}

QPushButton* Zorvane::intervalButton(int seconds) const
{
    switch (seconds) {
    case 10800: return monitor3HoursButton;
    case 86400: return monitorDayButton;
    case 604800: return monitorWeekButton;
    case 2678400: return monitorMonthButton;
    case 15724800: return monitor6MonthsButton;
    case 31622400: return monitorYearButton;
    case 31622401: return monitorUnlimitedButton;
    default: return monitor5MinutesButton;
    }
}

void Zorvane::monitorIntervalChanged(CConnectionController* c)
{
    CPopupInfoBaseWidget::closeCurrentPopup(true);
    int seconds = 300;
    const std::pair<QPushButton*, int> order[] = {
        {monitor5MinutesButton, 300},  {monitor3HoursButton, 10800},   {monitorDayButton, 86400},
        {monitorWeekButton, 604800},   {monitorMonthButton, 2678400},  {monitor6MonthsButton, 15724800},
        {monitorYearButton, 31622400}, {monitorUnlimitedButton, 31622401}};
    for (const auto& [b, s] : order)
        if (b->isChecked()) {
            seconds = s;
            break;
        }
    if (seconds != currentGraphInterval()) {
        setGraphInterval(seconds);
        updateGraphBounds(true, false, c);
        updateMonitorPanels();
    }
}

void Zorvane::updateGraphBounds(bool resetSpan, bool keepStored, CConnectionController* c)
{
    const int interval = currentGraphInterval();
    QPushButton* b = intervalButton(interval);
    if (!b->isChecked()) {
        const QSignalBlocker block(b);
        b->setChecked(true);
    }
    std::int64_t rightOffset = std::int64_t(boundsSlider->maximum()) - boundsSlider->upperValue();
    std::int64_t leftOffset = std::int64_t(boundsSlider->maximum()) - boundsSlider->lowerValue();
    const std::int64_t minSpan = std::int64_t(minimumSpan(interval));
    if (leftOffset - rightOffset < minSpan)
        leftOffset = rightOffset + minSpan;
    if (localConnection_ && !keepStored) {
        gs::GraphView* g = localConnection_->serverSettings()->mutable_graph();
        if (std::int64_t(g->lower_offset()) != leftOffset) {
            g->set_lower_offset(std::uint32_t(leftOffset));
            updateMiniViewer(ZV::Gui::Common::TimeInterval(interval), c);
        }
        if (std::int64_t(g->upper_offset()) != rightOffset) {
            g->set_upper_offset(std::uint32_t(rightOffset));
            updateMiniViewer(ZV::Gui::Common::TimeInterval(interval), c);
        }
    }
    if (!CGuiState::instance().paused)
        graphEndMs_ = nowMs() - 2000;
    graphStartMs_ = graphEndMs_ - std::int64_t(interval) * 1000;
    const time_t start = time_t(graphStartMs_ / 1000);
    const time_t end = time_t(graphEndMs_ / 1000);
    const int startMs = int(graphStartMs_ % 1000);
    const int endMs = int(graphEndMs_ % 1000);
    monitorAllBoundsView->setInterval(start, end, startMs, endMs, selectedAppId_, selectedTrafficType_);

    // Slider positions move while the range changes; the span is set right after.
    {
        const QSignalBlocker block(boundsSlider);
        boundsSlider->setRange(int(start), int(end));
    }
    boundsSlider->setMinimumSpan(int(minSpan));
    {
        const QSignalBlocker block(boundsSlider);
        if (resetSpan) {
            if (interval == 300)
                boundsSlider->setSpan(int(end - minSpan), int(end));
            else
                boundsSlider->setSpan(int(start), int(end));
        } else {
            if (localConnection_) {
                // Absent offsets read as 0: the next re-ranging widens the span to the minimum.
                const gs::GraphView& g = localConnection_->serverSettings()->graph();
                leftOffset = g.lower_offset();
                rightOffset = g.upper_offset();
            }
            boundsSlider->setSpan(int(end - leftOffset), int(end - rightOffset));
        }
    }
    const std::int64_t lower = boundsSlider->lowerValue();
    const std::int64_t upper = boundsSlider->upperValue();
    if (lower + 30 < upper) {
        monitorAllBoundsView->setBounds(time_t(lower), time_t(upper));
        monitorAllTrafficView->setInterval(time_t(lower), time_t(upper), startMs, endMs, selectedAppId_,
                                           selectedTrafficType_);
    }
}

void Zorvane::monitorAllLowerBoundChanged(int lower)
{
    const int upper = boundsSlider->upperValue();
    if (std::int64_t(lower) + 30 < upper) {
        monitorAllBoundsView->setBounds(lower, upper);
        monitorAllTrafficView->setInterval(lower, upper, 0, 0, selectedAppId_, selectedTrafficType_);
    }
}

void Zorvane::monitorAllUpperBoundChanged(int upper)
{
    const int lower = boundsSlider->lowerValue();
    if (std::int64_t(lower) + 30 < upper) {
        monitorAllBoundsView->setBounds(lower, upper);
        monitorAllTrafficView->setInterval(lower, upper, 0, 0, selectedAppId_, selectedTrafficType_);
    }
}

void Zorvane::monitorAllGraphIntervalChanged(time_t from, time_t to, ushort startMSecs, ushort endMSecs)
{
    if (std::int64_t(from) + 30 < std::int64_t(to)) {
        monitorAllBoundsView->setBounds(from, to);
        monitorAllTrafficView->setInterval(from, to, startMSecs, endMSecs, selectedAppId_, selectedTrafficType_);
    }
}

void Zorvane::updateMonitorPanels()
{
    if (CGuiState::instance().popupShown)
        return;
    if (monitorAppPanel->isVisible())
        monitorAppPanel->setSpan(boundsSlider->lowerValue(), boundsSlider->upperValue(), 0);
    if (monitorTraffPanel->isVisible())
        monitorTraffPanel->setSpan(boundsSlider->lowerValue(), boundsSlider->upperValue(), 0);
}

void Zorvane::updateAppTraffPanel()
{
    CPopupInfoBaseWidget::closeCurrentPopup(true);
    updateCurrentAppTraff();
    if (monitorAppsButton->isChecked()) {
        monitorAppPanel->setSpan(boundsSlider->lowerValue(), boundsSlider->upperValue(), 0);
        monitorTraffPanel->hide();
        monitorAppPanel->show();
        monitorAppTraffPanel->show();
    } else if (monitorTrafficButton->isChecked()) {
        monitorTraffPanel->setSpan(boundsSlider->lowerValue(), boundsSlider->upperValue(), 0);
        monitorAppPanel->hide();
        monitorTraffPanel->show();
        monitorAppTraffPanel->show();
    } else {
        monitorAppTraffPanel->hide();
        monitorAppPanel->hide();
        monitorTraffPanel->hide();
    }
}

void Zorvane::updateCurrentAppTraff()
{
    const std::int32_t prevApp = selectedAppId_;
    const std::int32_t prevType = selectedTrafficType_;
    selectedAppId_ = -1;
    selectedTrafficType_ = -1;
    CDataProxy* d = localConnection_ ? localConnection_->dataProxy() : nullptr;
    if (monitorAppsButton->isChecked() && monitorAppPanel->selectedId() != -1) {
        selectedAppId_ = monitorAppPanel->selectedId();
        if (selectedAppId_ == prevApp)
            return;
        AppDescriptor app;
        if (d && d->findApp(selectedAppId_, app)) {
            monitorGraphNameLabel->setText(app.displayName());
            monitorGraphIconLabel->setPixmap(appIconPixmap(app));
        } else {
            monitorGraphNameLabel->clear();
            monitorGraphIconLabel->clear();
        }
    } else if (monitorTrafficButton->isChecked() && monitorTraffPanel->selectedId() != -1) {
        selectedTrafficType_ = monitorTraffPanel->selectedId();
        if (selectedTrafficType_ == prevType)
            return;
        QString name;
        if (d)
            d->trafficType(std::uint32_t(selectedTrafficType_), name);
        monitorGraphNameLabel->setText(name);
        monitorGraphIconLabel->clear();
    } else {
        if (!monitorGraphNameLabel->text().isEmpty())
            monitorGraphNameLabel->clear();
        if (monitorGraphIconLabel->pixmap() && !monitorGraphIconLabel->pixmap()->isNull())
            monitorGraphIconLabel->clear();
    }
}

void Zorvane::setPause(bool p)
{
    if (CGuiState::instance().paused == p)
        return;
    pauseButton->setChecked(p);
    CGuiState::instance().paused = p;
    emit pauseChanged(p);
}

void Zorvane::pause()
{
    setPause(true);
}

void Zorvane::unPause()
{
    setPause(false);
}

void Zorvane::mainGraphSelectionChanged(bool selecting)
{
    if (selecting) {
        if (!graphSelecting_)
            pausedBySelection_ = !CGuiState::instance().paused;
        if (!CGuiState::instance().paused)
            setPause(true);
        graphSelecting_ = true;
    } else {
        if (pausedBySelection_)
            setPause(false);
        graphSelecting_ = false;
    }
}

void Zorvane::updateMiniViewer(CConnectionController* c)
{
    if (!c)
        return;
    const gs::GraphView& g = c->serverSettings()->graph();
    const time_t now = time_t(nowMs() / 1000);
    emit miniViewerBoundsChanged(now - time_t(g.lower_offset()), now - time_t(g.upper_offset()), c);
}

void Zorvane::updateMiniViewer(ZV::Gui::Common::TimeInterval i, CConnectionController* c)
{
    emit miniViewerIntervalChanged(i, c);
}

void Zorvane::miniViewerLowerBoundChanged(int v)
{
    miniViewerUpdateBounds(v, -1);
}

void Zorvane::miniViewerUpperBoundChanged(int v)
{
    miniViewerUpdateBounds(-1, v);
}

void Zorvane::miniViewerUpdateBounds(time_t start, time_t end)
{
    emit miniViewerBoundsChanged(start, end, nullptr);
}
