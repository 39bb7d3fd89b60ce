// The real program with a reporter for the end-to-end test: every 200 ms it writes what
// the window shows to $ZV_PROBE_REPORT (one "key=value" a line, replaced as a whole), saves
// a picture at the first sight of each state the test looks for, answers the certificate
// question of a first remote sign-in with yes, and runs the commands the test appends to
// $ZV_PROBE_COMMANDS ("add-remote <host> <port> <password>" as the settings dialog adds a
// server, "add-remote-digest <host> <port> <password>" as a settings file of before SCRAM holds it, "disconnect-remote", "reconnect-local", "press-connect", "click-pause", "click-close",
// "show", "drag-tabs", "next-skin", "skin <index>", "skin-and-look <index>", "grab <name>",
// "show-alerts", "show-graph", "alert-bubble", "close-bubble", "app-popup <path> <seconds>"
// opens the bubble of the application with that path over the last seconds, "report-every <ms>", "pause-reports <ms>"
// sets how often it reports (a CPU measurement keeps its own cost low), "maximize" and
// "minimize" the main frame, "app-scan" clicks
// its Virus Scan button, "click-button <name>" clicks a button of the main window,
// "select-tab local|remote" picks that connection's tab, "select-app <id>" clicks that
// program's row in the graph tab's application panel, "quit"). The settings dialog is driven as the user drives it:
// "settings-open", "settings-remote on|off [password]", "settings-port <n>", "settings-clear",
// "settings-alert <handler id>", "settings-ok"; "show-usage" opens the usage tab, whose top
// application the report names with its bytes, and "usage-alerts" picks "Usage Alerts" in its
// options menu (the report names the dialog's selected alert row); the report counts the packets the program sent
// by type, and whether the window counts as covered by others (obscured); of the graph tab, which store the graph shows, its key, its newest incoming
// samples and the application panel's rows. Besides, it reports where the tab column's free area lies on the screen and where
// the pointer is, for a drag made with real pointer events. The firewall is driven as the
// user drives it: "fw-mode 2|3|4" picks a mode from the page's mode button, "fw-allow" and
// "fw-deny" press the buttons of the ask card on show; the report says which card the tray
// window shows and when each program's card first came on show. The firewall and network
// pages: "show-firewall" and "show-network" click their tabs, "fw-click <path>" clicks the
// block check box of the application with that path on the firewall page, "network-sort
// <entry>" chooses a sort menu entry; the report lists the firewall rows' block states
// (fw_blocked) and the network table's rows in display order (network_rows), and which tab
// is drawn as the chosen one once its fade has settled (tab_look). The graph tab's
// share: "share" presses its share button, "share-twitter" and "share-facebook" confirm a
// comment for that service in the preview window (Facebook's hidden button through the
// window's slot) when one is asked for (the report says whether it was), "share-dismiss" presses the error's OK, "share-save <folder>" keeps the
// proposed name in the save dialog but in that folder, "share-close" closes the window; the
// report gives the snapshot's and the preview's sizes, "share-browser <url>" opens the sign-in
// browser on that page (the report says when it loaded), how much of the snapshot's graph area is
// the graph itself and how colourful both are, and each service's error text.
#include "main_frame.h"
#include "main_window.h"
#include "remote_tabs.h"
#include "settings_port.h"
#include "window_visibility_watch.h"
#include "zorvane_main.h"

#include <connection_controller.h>
#include <connection_state_controller.h>
#include <tray_icon.h>
#include <tray_notify_window.h>
#include <data_proxy.h>
#include <state/settings_lock.h>
#include <views/settings/settings_alert_table_model.h>
#include <views/settings/unlock_button.h>
#include <views/firewall/ask_connect_widget.h>
#include <views/firewall/block_all_widget.h>
#include <views/firewall/firewall_drop_down_button.h>
#include <views/firewall/firewall_page.h>
#include <views/firewall/firewall_tray_window.h>

#include <QTableView>

#include <libpkt/proto/alerts/alerts.pb.h>
#include <libplatform/authority/fake/fake_authority.h>

#include <QPointer>
#include <service_settings_data.h>

#include <controls/basic_controls.h>
#include <controls/push_button_customizer.h>
#include <controls/confirm_dialog.h>
#include <controls/ex_tab_bar.h>
#include <views/alerts/alert_info_popup.h>
#include <views/alerts/alerts_page.h>
#include <views/firewall/firewall_model.h>
#include <views/firewall/firewall_page.h>
#include <views/network/network_model.h>
#include <views/network/network_page.h>
#include <views/info/app_info_popup.h>
#include <views/traffic/app_traff_table.h>
#include <views/traffic/graph_page_views.h>
#include <views/usage/usage_page.h>
#include <social/ie_browser.h>
#include <social/overlays.h>
#include <social/preview_window.h>
#include <alert_tray_notify.h>
#include <alerts_data.h>
#include <data_proxy.h>
#include <alert_settings_data.h>
#include <apps_data.h>
#include <firewall_data.h>
#include <host_descriptor.h>

#include <controls/elided_label.h>
#include <controls/popup_info_base.h>

#include <QTableView>
#include <shell/root_gui_manager.h>
#include <shell/skin_info.h>

#include <QAbstractButton>
#include <QApplication>
#include <QContextMenuEvent>
#include <QCryptographicHash>
#include <QCursor>
#include <QDateTime>
#include <QMouseEvent>
#include <QWindow>
#include <QDir>
#include <QScreen>
#include <QFile>
#include <QLabel>
#include <QMap>
#include <QPaintEvent>
#include <QMenu>
#include <QSaveFile>
#include <QSet>
#include <QStackedWidget>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPushButton>
#include <QRegion>
#include <QTabWidget>

#include <algorithm>
#include <array>
#include <atomic>

namespace {

// Counts of the packets sent, by type, from the link's diagnostic lines.
std::array<std::atomic<int>, 512> sentPackets{};
QtMessageHandler previousHandler = nullptr;

void countSent(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (context.category && QByteArray(context.category) == "zorvane.link.sent") {
        const unsigned t = message.section(' ', 1, 1).toUInt();
        if (t < sentPackets.size())
            ++sentPackets[t];
        return;
    }
    if (previousHandler)
        previousHandler(type, context, message);
}

// Key presses with the text, as typing sends them.
void typeInto(QLineEdit* edit, const QString& text)
{
    edit->setFocus();
    edit->selectAll();
    QKeyEvent del(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
    QApplication::sendEvent(edit, &del);
    for (const QChar ch : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(edit, &press);
    }
}

QString pictureDir() { return QString::fromLocal8Bit(qgetenv("ZV_GUI_PICTURES")); }

void savePicture(QWidget* w, const QString& name)
{
    if (!pictureDir().isEmpty() && w)
        w->grab().save(QDir(pictureDir()).filePath(name), "PNG");
}

struct Probe : QObject {
    // Paint events per widget since the last "count-paints", for the graph page's costs.
    QMap<QString, std::pair<int, qint64>> paints;
    bool countingPaints = false;
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (e->type() == QEvent::Show && o->inherits("CAskConnectWidget"))
            if (auto* name = o->findChild<CElidedLabel*>(QStringLiteral("askAppNameLabel"));
                name && !askShownAt.contains(name->text()))
                askShownAt[name->text()] = QDateTime::currentMSecsSinceEpoch();
        if (countingPaints && e->type() == QEvent::Paint && o->isWidgetType()) {
            auto& p = paints[QString::fromLatin1(o->metaObject()->className()) + QLatin1Char('#') + o->objectName()];
            ++p.first;
            for (const QRect& r : static_cast<QPaintEvent*>(e)->region())
                p.second += qint64(r.width()) * r.height();
        }
        return false;
    }
    MainFrame* frame;
    QTimer* reportTimer = nullptr;
    int pauseMs = 0;  // asked by "pause-reports", taken after this tick's report
    int pauses = 0;
    int reportSeq = 0;
    QSet<QString> seen;
    qint64 commandsRead = 0;
    bool disconnecting = false;
    int drags = 0;
    QMap<QString, QString> grabs;
    QImage lastGrab;

    QString pendingPassword;
    QString pendingConfirm;
    bool openPending = false;
    QPointer<ZVUnlockButton> unlocking;
    QStringList settingsSteps;
    // The service the last share went to, each service's error text, the proposed save name.
    QString shareService;
    QMap<QString, bool> shareCommentsAsked;  // by service: whether its button asked for a comment
    bool shareBrowserLoaded = false;
    int shareGrabs = 0;  // windows grabbed by "share-grab"
    QMap<QString, QString> shareErrors;
    QString saveProposed;
    // When the ask card of each program (by its shown name) first came on show, ms since 1970.
    QMap<QString, qint64> askShownAt;
    // No polkit agent runs here: the lock's questions are answered by a fake that grants.
    std::shared_ptr<zorvane::libplatform::authority::fake_authority_t> authority =
        std::make_shared<zorvane::libplatform::authority::fake_authority_t>();

    explicit Probe(MainFrame* f) : QObject(f), frame(f)
    {
        QLoggingCategory::setFilterRules(QStringLiteral("zorvane.link.sent.debug=true"));
        previousHandler = qInstallMessageHandler(countSent);
        CSettingsLock::instance().setAuthority(authority);
        qApp->installEventFilter(this);
        // Every drag the frame hands to the window system is counted, then handed on.
        MainFrame::setSystemDrag([this](QWindow* w, Qt::Edges edges) {
            if (!edges)
                ++drags;
            if (edges)
                w->startSystemResize(edges);
            else
                w->startSystemMove();
        });
        reportTimer = new QTimer(this);
        QObject::connect(reportTimer, &QTimer::timeout, this, [this] { tick(); });
        reportTimer->start(200);
    }

    CRemoteTabWidget* remoteTab() const
    {
        for (int i = 0; i < frame->remotesTabBar->count(); ++i)
            if (auto* t = qobject_cast<CRemoteTabWidget*>(frame->remotesTabBar->tabButton(i, QTabBar::LeftSide));
                t && t->connection() != CRootGUIManager::instance().localConnection())
                return t;
        return nullptr;
    }

    CFirewallPage* firewallPage() const { return frame->findChild<CFirewallPage*>(QStringLiteral("firewallPage")); }

    void firewallMode(int mode)
    {
        CFirewallPage* page = firewallPage();
        auto* b = page ? page->findChild<CFirewallDropDownButton*>(QStringLiteral("menuButton")) : nullptr;
        if (!b)
            return;
        QAction* a = mode == 4 ? b->askToConnectAction : mode == 3 ? b->blockAllAction : b->clickToBlockAction;
        // As a pick from the menu: the exclusive action becomes checked and triggers.
        if (!a->isChecked())
            a->trigger();
        else
            emit a->triggered(true);
    }

    void answerAsk(bool deny)
    {
        FirewallTrayWindow* w = FirewallTrayWindow::current();
        if (!w || w->queue().isEmpty())
            return;
        if (CAskConnectWidget* card = w->queue().value(w->currentIndex()))
            click(card->findChild<QPushButton*>(QString::fromLatin1(deny ? "askDenyButton" : "askAllowButton")));
    }

    void reportFirewall(QStringList& lines, CConnectionController* local)
    {
        if (local && local->isConnected() && local->dataProxy())
            lines << QString("fw_service_mode=%1").arg(local->dataProxy()->firewall()->serviceMode());
        FirewallTrayWindow* w = FirewallTrayWindow::current();
        const bool shown = w && w->isVisible();
        lines << QString("fw_window=%1").arg(!shown ? "none" : w->blockAllCard() ? "block_all" : "ask");
        if (shown && w->blockAllCard()) {
            lines << QString("fw_block_all_icons=%1").arg(w->blockAllCard()->iconLabels().size());
            const bool icons = !w->blockAllCard()->iconLabels().empty();
            QTimer::singleShot(400, this, [this, icons] {
                if (FirewallTrayWindow* now = FirewallTrayWindow::current(); now && now->blockAllCard())
                    once(icons ? "e2e_firewall_block_all_icons" : "e2e_firewall_block_all", now);
            });
        }
        if (shown && !w->queue().isEmpty()) {
            lines << QString("fw_cards=%1").arg(w->queue().size());
            if (CAskConnectWidget* card = w->queue().value(w->currentIndex())) {
                lines << QString("fw_card_app=%1").arg(card->findChild<CElidedLabel*>("askAppNameLabel")->text());
                lines << QString("fw_card_host=%1").arg(card->findChild<CElidedLabel*>("askIpAddrLabel")->text());
            }
            QTimer::singleShot(400, this, [this] {
                if (FirewallTrayWindow* now = FirewallTrayWindow::current(); now && !now->queue().isEmpty())
                    once("e2e_firewall_ask_card", now);
            });
        }
        for (auto it = askShownAt.cbegin(); it != askShownAt.cend(); ++it)
            lines << QString("fw_ask_shown_%1=%2").arg(it.key()).arg(it.value());
    }

    void once(const QString& key, QWidget* w)
    {
        if (seen.contains(key))
            return;
        seen.insert(key);
        savePicture(w, key + ".png");
    }

    void commands()
    {
        QFile f(QString::fromLocal8Bit(qgetenv("ZV_PROBE_COMMANDS")));
        if (!f.open(QIODevice::ReadOnly))
            return;
        f.seek(commandsRead);
        const QByteArray more = f.readAll();
        commandsRead += more.size();
        for (const QByteArray& line : more.split('\n')) {
            windowCommand(line);
            pageCommand(line);
        }
    }

    // The connections, the frame and the skins.
    void windowCommand(const QByteArray& line)
    {
        if (line == "quit")
            QCoreApplication::quit();
        if (line == "disconnect-remote")
            disconnectRemote();
        if (line == "reconnect-local")
            if (CConnectionController* local = CRootGUIManager::instance().localConnection()) {
                local->disconnectFromServer();
                QTimer::singleShot(1000, local, [local] { local->connect(); });
            }
        if (line == "press-connect")
            pressConnect();
        if (line == "click-pause")
            clickPause();
        if (line == "click-close")
            click(frame->closeButton);
        if (line == "show")
            frame->showAndActivate();
        if (line == "drag-tabs")
            dragTabs();
        if (line == "next-skin")
            nextSkin();
        if (line.startsWith("skin "))
            pickSkin(line.mid(5).toInt());
        if (line.startsWith("skin-and-look "))
            pickSkinAndLook(line.mid(14).toInt());
        if (line == "count-paints") {
            paints.clear();
            countingPaints = true;
        }
        if (line == "maximize")
            frame->showMaximized();
        if (line == "minimize")
            frame->showMinimized();
        if (line.startsWith("report-every "))
            reportTimer->setInterval(std::max(50, line.mid(13).toInt()));
        // No reports (and no commands read) for that long, from this report on: a CPU
        // measurement then counts the program alone.
        if (line.startsWith("pause-reports "))
            pauseMs = std::max(50, line.mid(14).toInt());
        if (line.startsWith("add-remote ") || line.startsWith("add-remote-digest "))
            addRemote(QString::fromUtf8(line).split(' '));
        if (line.startsWith("select-tab "))
            selectTab(line.mid(11) == "remote");
    }

    // The pages, their bubbles and dialogs.
    void pageCommand(const QByteArray& line)
    {
        if (line == "show-alerts")
            click(frame->mainViewWidget->findChild<QAbstractButton*>(QStringLiteral("alertsButton")));
        if (line == "show-usage")
            click(frame->mainViewWidget->findChild<QAbstractButton*>(QStringLiteral("usageButton")));
        if (line == "usage-alerts")
            if (auto* page = frame->mainViewWidget->findChild<CUsagePage*>(QStringLiteral("usagePage")))
                // The dialog runs modally; the probe's timer goes on inside its loop.
                QTimer::singleShot(0, page, [page] {
                    for (QAction* a : page->optionsMenu().actions())
                        if (a->text() == QLatin1String("Usage Alerts"))
                            a->trigger();
                });
        if (line == "show-graph")
            click(frame->mainViewWidget->findChild<QAbstractButton*>(QStringLiteral("monitorButton")));
        if (line == "alert-bubble")
            openAlertBubble();
        if (line == "close-bubble")
            CPopupInfoBaseWidget::closeCurrentPopup(true);
        if (line.startsWith("grab "))
            grab(QString::fromUtf8(line.mid(5)));
        if (line.startsWith("app-popup "))
            openAppPopup(QString::fromUtf8(line).split(' '));
        if (line == "app-scan")
            if (auto* p = qobject_cast<CAppInfoPopupWidget*>(CPopupInfoBaseWidget::currentPopup()))
                if (QWidget* b = p->findChild<QWidget*>(QStringLiteral("virusScanButton"))) {
                    // The pointer goes there first: a press away from it closes the bubble.
                    QCursor::setPos(b->mapToGlobal(b->rect().center()));
                    click(b);
                }
        if (line.startsWith("click-button "))
            click(frame->mainViewWidget->findChild<QAbstractButton*>(QString::fromUtf8(line.mid(13))));
        if (line.startsWith("select-app "))
            selectApp(line.mid(11).toInt());
        if (line.startsWith("settings-"))
            settingsSteps << QString::fromUtf8(line);
        if (line.startsWith("fw-mode "))
            firewallMode(line.mid(8).toInt());
        if (line == "fw-allow" || line == "fw-deny")
            answerAsk(line == "fw-deny");
        if (line == "show-firewall")
            click(frame->mainViewWidget->findChild<QAbstractButton*>(QStringLiteral("firewallButton")));
        if (line == "show-network")
            click(frame->mainViewWidget->findChild<QAbstractButton*>(QStringLiteral("networkButton")));
        if (line.startsWith("fw-click "))
            clickFirewallRow(QString::fromUtf8(line.mid(9)));
        if (line.startsWith("network-sort "))
            chooseNetworkSort(QString::fromUtf8(line.mid(13)));
        if (line.startsWith("share"))
            shareStep(line);
    }

    CDataProxy* localProxy() const
    {
        CConnectionController* local = CRootGUIManager::instance().localConnection();
        return local ? local->dataProxy() : nullptr;
    }

    // The firewall table's cell of the block check box of the application with that path.
    QModelIndex firewallCell(QTableView* table, const QString& path) const
    {
        CDataProxy* proxy = localProxy();
        if (!proxy || !table)
            return {};
        QAbstractItemModel* m = table->model();
        for (int r = 0; r < m->rowCount(); ++r) {
            const std::int32_t id = std::int32_t(m->index(r, 0).data(CFirewallModel::AppIdRole2).toUInt());
            AppDescriptor d(id);
            if (id >= 0 && proxy->findApp(id, d) && d.path == path)
                return m->index(r, 0);
        }
        return {};
    }

    QTableView* firewallTable() const
    {
        auto* page = frame->mainViewWidget->findChild<CFirewallPage*>(QStringLiteral("firewallPage"));
        return page ? page->findChild<QTableView*>(QStringLiteral("tableView")) : nullptr;
    }

    // A press and release on the check box, as the user's click.
    void clickFirewallRow(const QString& path)
    {
        QTableView* table = firewallTable();
        const QModelIndex cell = firewallCell(table, path);
        if (!cell.isValid())
            return;
        table->scrollTo(cell);
        const QPoint c = table->visualRect(cell).center();
        QWidget* vp = table->viewport();
        QMouseEvent press(QEvent::MouseButtonPress, c, vp->mapToGlobal(c), Qt::LeftButton, Qt::LeftButton, {});
        QApplication::sendEvent(vp, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, c, vp->mapToGlobal(c), Qt::LeftButton, {}, {});
        QApplication::sendEvent(vp, &release);
    }

    void chooseNetworkSort(const QString& entry)
    {
        auto* page = frame->mainViewWidget->findChild<CNetworkPage*>(QStringLiteral("networkPage"));
        auto* button = page ? page->findChild<ZVDropdownButton*>(QStringLiteral("sortButton")) : nullptr;
        if (!button || !button->menu())
            return;
        for (QAction* a : button->menu()->actions())
            if (a->text() == entry)
                a->trigger();
    }

    // The tab drawn as the chosen one once the tabs' cross-fades have settled: its pressed
    // picture alone is opaque, no other tab shows its pressed or hover picture; "moving"
    // while a fade runs. A click on a tab changes the page at once, the look a little later.
    QString settledTab() const
    {
        QString chosen;
        for (const char* name : {"monitorButton", "firewallButton", "usageButton", "networkButton", "alertsButton"}) {
            auto* b = frame->mainViewWidget->findChild<QAbstractButton*>(QLatin1String(name));
            auto* look = b ? b->findChild<PushButtonCustomizerAnimation*>() : nullptr;
            if (!look)
                return QStringLiteral("none");
            double pressed = 0, hover = 0;
            for (const PushButtonCustomizerAnimationFrame* f : look->frames()) {
                if (f->opacity_ != 0.0 && f->opacity_ != 1.0)
                    return QStringLiteral("moving");
                if (f->state_ == 1)
                    pressed = f->opacity_;
                if (f->state_ == 2)
                    hover = f->opacity_;
            }
            if (pressed == 1.0 && chosen.isEmpty())
                chosen = QLatin1String(name);
            else if (pressed == 1.0 || hover == 1.0)
                return QStringLiteral("moving");
        }
        return chosen.isEmpty() ? QStringLiteral("moving") : chosen;
    }

    void reportFirewallAndNetwork(QStringList& lines)
    {
        if (QTableView* table = firewallTable()) {
            CDataProxy* proxy = localProxy();
            QStringList blocked;
            QAbstractItemModel* m = table->model();
            for (int r = 0; proxy && r < m->rowCount(); ++r) {
                const QModelIndex i = m->index(r, 0);
                const std::int32_t id = std::int32_t(i.data(CFirewallModel::AppIdRole2).toUInt());
                AppDescriptor d(id);
                if (id >= 0 && i.data(CFirewallModel::BlockedRole).toBool() && proxy->findApp(id, d))
                    blocked << d.path;
            }
            lines << QString("fw_page=%1").arg(table->isVisible());
            lines << QString("fw_blocked=%1").arg(blocked.join(','));
            // The names the rows show, as the user reads them.
            QStringList names;
            for (int r = 0; r < m->rowCount(); ++r)
                names << m->index(r, 1).data(Qt::DisplayRole).toString();
            lines << QString("fw_names=%1").arg(names.join('|'));
        }
        if (auto* page = frame->mainViewWidget->findChild<CNetworkPage*>(QStringLiteral("networkPage"))) {
            const CNetworkModel* m = page->model();
            QStringList rows;
            for (int r = 0; r < m->rowCount(); ++r) {
                const QModelIndex i = m->index(r, 0);
                rows << QString("%1|%2|%3%4")
                            .arg(i.data(CNetworkModel::MacAddressRole).toString(),
                                 i.data(CNetworkModel::VendorRole).toString(),
                                 i.data(CNetworkModel::AddressPrefixRole).toString(),
                                 i.data(CNetworkModel::AddressSuffixRole).toString());
            }
            lines << QString("network_page=%1").arg(page->isVisible());
            lines << QString("network_rows=%1").arg(rows.join(';'));
            if (auto* b = page->findChild<QPushButton*>(QStringLiteral("sortButton")))
                lines << QString("network_sort=%1").arg(b->text());
        }
    }

    // The bubble of the local store's application with that path, from the main window.
    void openAppPopup(const QStringList& args)
    {
        CDataProxy* proxy = CRootGUIManager::instance().localConnection()
                                ? CRootGUIManager::instance().localConnection()->dataProxy()
                                : nullptr;
        if (!proxy || args.size() < 3)
            return;
        std::deque<std::int32_t> ids;
        proxy->apps()->appsAfter(-1, ids);
        for (std::int32_t id : ids) {
            AppDescriptor d(id);
            if (proxy->findApp(id, d) && d.path == args[1]) {
                Zorvane* z = frame->findChild<Zorvane*>();
                const qint64 now = QDateTime::currentSecsSinceEpoch();
                showAppInfoPopup(z, QRect(z->width() / 2, 80, 40, 20), QRect(),
                                 {id, now - args[2].toLongLong(), now + 1}, 3, {}, false);
                return;
            }
        }
    }

    // What the open application bubble shows.
    void reportAppPopup(QStringList& lines)
    {
        auto* p = qobject_cast<CAppInfoPopupWidget*>(CPopupInfoBaseWidget::currentPopup());
        if (!p || !p->isVisible())
            return;
        const auto text = [p](const char* name) {
            auto* l = p->findChild<CElidedLabel*>(QString::fromLatin1(name));
            return l ? l->text() : QString();
        };
        lines << QString("app_popup_id=%1").arg(p->content()->appId());
        lines << QString("app_popup_path=%1").arg(text("appPath"));
        lines << QString("app_popup_status=%1").arg(text("appVirusCheckStatus"));
        if (auto* hosts = p->findChild<QTableView*>(QStringLiteral("hostsTableView"))) {
            QStringList names;
            for (int r = 0; r < hosts->model()->rowCount(); ++r)
                names << hosts->model()->index(r, 0).data().toString();
            lines << QString("app_popup_hosts=%1").arg(names.join(','));
        }
        once("e2e_app_popup", p);
    }

    static void clickAt(QWidget* w, QPoint c)
    {
        QMouseEvent press(QEvent::MouseButtonPress, c, w->mapToGlobal(c), Qt::LeftButton, Qt::LeftButton, {});
        QApplication::sendEvent(w, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, c, w->mapToGlobal(c), Qt::LeftButton, {}, {});
        QApplication::sendEvent(w, &release);
    }

    // The tab of the local connection or of the remote server, as a click on it picks it.
    void selectTab(bool remote)
    {
        CConnectionController* want = remote ? (remoteTab() ? remoteTab()->connection() : nullptr)
                                             : CRootGUIManager::instance().localConnection();
        for (int i = 0; want && i < frame->remotesTabBar->count(); ++i)
            if (auto* t = qobject_cast<CRemoteTabWidget*>(frame->remotesTabBar->tabButton(i, QTabBar::LeftSide));
                t && t->connection() == want)
                frame->remotesTabBar->setCurrentIndex(i);
    }

    QAbstractItemView* appsView() const
    {
        return frame->mainViewWidget->findChild<QAbstractItemView*>(QStringLiteral("appsView"));
    }

    void selectApp(int id)
    {
        QAbstractItemView* v = appsView();
        for (int r = 0; v && r < v->model()->rowCount(); ++r)
            if (v->model()->index(r, 0).data(257).toInt() == id)
                clickAt(v->viewport(), v->visualRect(v->model()->index(r, 0)).center());
    }

    // The graph tab: the store the graph shows, its key and name, the largest incoming
    // sample of its last five seconds, and the application panel's rows ("id:in:out").
    // The graph tab's preview window while it is open.
    static PreviewWindow* previewWindow()
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* p = qobject_cast<PreviewWindow*>(w); p && p->isVisible())
                return p;
        return nullptr;
    }

    template <typename Overlay>
    static Overlay* shownOverlay(QWidget* w)
    {
        for (Overlay* o : w->findChildren<Overlay*>())
            if (o->isVisible())
                return o;
        return nullptr;
    }

    void shareStep(const QByteArray& line)
    {
        // The window runs its own loop until it closes, as the save dialog does: both are
        // opened from an event of their own, so that this timer goes on reporting.
        if (line == "share") {
            QTimer::singleShot(0, frame, [this] {
                click(frame->mainViewWidget->findChild<QAbstractButton*>(QStringLiteral("shareButton")));
            });
            return;
        }
        PreviewWindow* w = previewWindow();
        if (!w)
            return;
        if (line == "share-twitter" || line == "share-facebook") {
            shareService = QString::fromLatin1(line.mid(6));
            if (shareService == QLatin1String("twitter"))
                click(w->findChild<QPushButton*>(QStringLiteral("shareOnTwitter")));
            else
                w->shareOnFacebookClicked();
            auto* comment = shownOverlay<CommentOverlay>(w);
            shareCommentsAsked[shareService] = comment != nullptr;
            if (comment)
                click(comment->findChild<QPushButton*>(QStringLiteral("share")));
        }
        if (line == "share-dismiss")
            if (auto* error = shownOverlay<ErrorOverlay>(w))
                click(error->findChild<QPushButton*>(QStringLiteral("ok")));
        if (line.startsWith("share-save ")) {
            const QString folder = QString::fromUtf8(line.mid(11));
            auto* answer = new QTimer(w);
            QObject::connect(answer, &QTimer::timeout, w, [this, answer, folder] {
                auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
                if (!dialog)
                    return;
                answer->stop();
                answer->deleteLater();
                saveProposed = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text();
                dialog->setDirectory(folder);
                dialog->selectFile(saveProposed);
                static_cast<QDialog*>(dialog)->accept();
            });
            answer->start(50);
            QTimer::singleShot(0, w, [w] { click(w->findChild<QPushButton*>(QStringLiteral("saveToDisk"))); });
        }
        if (line.startsWith("share-browser ")) {
            // The sign-in browser as a share opens it, on a page of the test's choice.
            IEBrowser* b = w->createBrowser();
            QObject::connect(b, &IEBrowser::pageLoaded, w, [this] { shareBrowserLoaded = true; });
            w->showBrowser();
            b->navigate(QUrl(QString::fromUtf8(line.mid(14))));
        }
        if (line == "share-grab") {
            // The window as the screen shows it: the web view draws through GL, which a
            // widget's own grab may not hold. A loaded page may be painted some time later,
            // so the test asks again until it sees the page.
            if (!pictureDir().isEmpty())
                w->screen()
                    ->grabWindow(0, w->geometry().x(), w->geometry().y(), w->width(), w->height())
                    .save(QDir(pictureDir()).filePath("e2e_share_browser.png"), "PNG");
            ++shareGrabs;
        }
        if (line == "share-close")
            w->close();
    }

    static int colourful(const QImage& img, const QRect& area)
    {
        int n = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                n += img.pixelColor(x, y).hsvSaturation() >= 40;
        return n;
    }

    void reportShare(QStringList& lines)
    {
        lines << QString("share_save_proposed=%1").arg(saveProposed);
        PreviewWindow* w = previewWindow();
        lines << QString("share_window=%1").arg(w != nullptr);
        if (w)
            reportShareWindow(lines, w);
        for (auto it = shareErrors.cbegin(); it != shareErrors.cend(); ++it)
            lines << QString("share_error_%1=%2").arg(it.key(), it.value());
    }

    void reportShareWindow(QStringList& lines, PreviewWindow* w)
    {
        once("e2e_share_preview", w);
        const QImage snapshot = w->snapshot().toImage();
        lines << QString("share_snapshot=%1x%2").arg(snapshot.width()).arg(snapshot.height());
        if (auto* image = w->findChild<QLabel*>(QStringLiteral("image"))) {
            const QImage shown = image->pixmap(Qt::ReturnByValue).toImage();
            lines << QString("share_preview=%1x%2").arg(shown.width()).arg(shown.height());
            lines << QString("share_preview_colourful=%1").arg(colourful(shown, shown.rect()));
        }
        // The graph, held by the pause while the window is open, against its place in the
        // snapshot below the header strip and above the bottom rows the snapshot repaints.
        Zorvane* z = frame->mainViewWidget;
        auto* graph = z->findChild<QWidget*>(QStringLiteral("monitorAllTrafficView"));
        auto* page = z->findChild<QWidget*>(QStringLiteral("monitorPage"));
        if (graph && page) {
            const QImage drawn = graph->grab().toImage();
            const QPoint at = graph->mapTo(page, QPoint(0, 0)) + QPoint(0, 9);
            const QRect area = QRect(at, drawn.size()) & QRect(0, 47, snapshot.width(), snapshot.height() - 50);
            qint64 same = 0;
            QRect differ;
            for (int y = area.top(); y <= area.bottom(); ++y)
                for (int x = area.left(); x <= area.right(); ++x) {
                    const bool equal = snapshot.pixel(x, y) == drawn.pixel(x - at.x(), y - at.y());
                    same += equal;
                    if (!equal)
                        differ |= QRect(x, y, 1, 1);
                }
            const qint64 all = qint64(area.width()) * area.height();
            lines << QString("share_graph_same_permille=%1").arg(all ? same * 1000 / all : 0);
            lines << QString("share_graph_differ=%1,%2 %3x%4 of %5,%6 %7x%8")
                         .arg(differ.x())
                         .arg(differ.y())
                         .arg(differ.width())
                         .arg(differ.height())
                         .arg(area.x())
                         .arg(area.y())
                         .arg(area.width())
                         .arg(area.height());
            lines << QString("share_graph_colourful=%1").arg(colourful(snapshot, area));
            lines << QString("share_graph_drawn_colourful=%1").arg(colourful(drawn, area.translated(-at)));
        }
        ErrorOverlay* error = shownOverlay<ErrorOverlay>(w);
        lines << QString("share_error_shown=%1").arg(error != nullptr);
        lines << QString("share_browser_loaded=%1").arg(shareBrowserLoaded);
        lines << QString("share_grabs=%1").arg(shareGrabs);
        for (auto it = shareCommentsAsked.cbegin(); it != shareCommentsAsked.cend(); ++it)
            lines << QString("share_comment_asked_%1=%2").arg(it.key()).arg(it.value());
        if (error) {
            shareErrors[shareService] = error->findChild<CElidedLabel*>(QStringLiteral("info"))->text();
            // Once its content is shown: the layout shows the form's widgets from the event loop.
            QPointer<ErrorOverlay> shown(error);
            QTimer::singleShot(300, w, [this, w, shown] {
                if (shown && shown->isVisible())
                    once("e2e_share_not_configured", w);
            });
        }
    }

    void reportGraph(QStringList& lines)
    {
        Zorvane* z = frame->mainViewWidget;
        auto* graph = z->findChild<MainTrafficView*>(QStringLiteral("monitorAllTrafficView"));
        if (!graph)
            return;
        CConnectionController* local = CRootGUIManager::instance().localConnection();
        CRemoteTabWidget* tab = remoteTab();
        QString store = QStringLiteral("none");
        if (graph->dataProxy())
            store = local && graph->dataProxy() == local->dataProxy()                                  ? "local"
                    : tab && tab->connection() && tab->connection()->dataProxy() == graph->dataProxy() ? "remote"
                                                                                                       : "other";
        lines << QString("graph_store=%1").arg(store);
        lines << QString("graph_key=%1,%2").arg(graph->firstKey()).arg(graph->secondKey());
        std::uint64_t last = 0;
        for (const GraphPoint& p : graph->incoming())
            if (p.time >= graph->end() - 5)
                last = std::max(last, p.value);
        lines << QString("graph_in_last=%1").arg(last);
        if (auto* name = z->findChild<CElidedLabel*>(QStringLiteral("monitorGraphNameLabel")))
            lines << QString("graph_name=%1").arg(name->text());
        if (auto* panel = z->findChild<CAppPanel*>(QStringLiteral("monitorAppPanel"))) {
            lines << QString("panel_visible=%1").arg(panel->isVisible());
            lines << QString("panel_selected=%1").arg(panel->currentAppId());
            lines << QString("panel_updating=%1").arg(panel->updating());
            QStringList rows;
            const QAbstractItemModel* m = panel->appsView()->model();
            for (int r = 0; r < m->rowCount(); ++r) {
                const QModelIndex i = m->index(r, 0);
                rows << QString("%1:%2:%3")
                            .arg(i.data(257).toInt())
                            .arg(i.data(262).toULongLong())
                            .arg(i.data(263).toULongLong());
            }
            lines << QString("panel_rows=%1").arg(rows.join(';'));
        }
        // The local store's incoming bytes of the last three hours, whatever the graph shows.
        if (local && local->dataProxy()) {
            TrafficTotals t;
            const qint64 now = QDateTime::currentSecsSinceEpoch();
            local->dataProxy()->trafficTotalsFiltered(now - 10800, now + 1, t, CTrafficHistory::Filter{-1, -1, 3});
            lines << QString("local_in=%1").arg(t.firstBytes);
        }
    }

    static void click(QWidget* w)
    {
        if (!w)
            return;
        const QPoint c = w->rect().center();
        QMouseEvent press(QEvent::MouseButtonPress, c, w->mapToGlobal(c), Qt::LeftButton, Qt::LeftButton, {});
        QApplication::sendEvent(w, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, c, w->mapToGlobal(c), Qt::LeftButton, {}, {});
        QApplication::sendEvent(w, &release);
    }

    QAbstractButton* pauseButton() const
    {
        return frame->mainViewWidget->findChild<QAbstractButton*>(QStringLiteral("pauseButton"));
    }

    // The pause button is offered while the pointer is over the graph: the pointer goes
    // there first (the X server sends the enter), then the button is clicked.
    void clickPause()
    {
        if (auto* graph = frame->mainViewWidget->findChild<QWidget*>(QStringLiteral("monitorAllTrafficView")))
            QCursor::setPos(graph->mapToGlobal(graph->rect().center()));
        QTimer::singleShot(500, this, [this] { click(pauseButton()); });
    }

    // Press, move and release on the tab bar's free area below the last tab.
    void dragTabs()
    {
        CExTabBar* bar = frame->remotesTabBar;
        const int below = bar->count() ? bar->tabRect(bar->count() - 1).bottom() : 0;
        const QPoint from(bar->width() / 2, (below + bar->height()) / 2);
        const QPoint to = from + QPoint(40, 30);
        QMouseEvent press(QEvent::MouseButtonPress, from, bar->mapToGlobal(from), Qt::LeftButton, Qt::LeftButton, {});
        QApplication::sendEvent(bar, &press);
        QMouseEvent move(QEvent::MouseMove, to, bar->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, {});
        QApplication::sendEvent(bar, &move);
        QMouseEvent release(QEvent::MouseButtonRelease, to, bar->mapToGlobal(to), Qt::LeftButton, {}, {});
        QApplication::sendEvent(bar, &release);
    }

    // As the user picks it: the system menu's "Skins", the first skin not chosen.
    void nextSkin()
    {
        QMenu menu;
        frame->buildSystemMenu(&menu);
        if (auto* skins = menu.findChild<QMenu*>(QStringLiteral("skinsMenu")))
            for (QAction* a : skins->actions())
                if (a->isCheckable() && !a->isChecked()) {
                    a->trigger();
                    return;
                }
    }

    // As the user picks it: the system menu's "Skins", the entry of that index.
    void pickSkin(int index)
    {
        QMenu menu;
        frame->buildSystemMenu(&menu);
        if (auto* skins = menu.findChild<QMenu*>(QStringLiteral("skinsMenu")))
            if (index >= 0 && index < skins->actions().size())
                skins->actions().at(index)->trigger();
    }

    // The skin picked, then the screen looked at before any timer runs: only what the
    // change itself asked to repaint is drawn by then (the tabs' one-second repaint
    // would show a new skin's colours anyway).
    void pickSkinAndLook(int index)
    {
        pickSkin(index);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
        grabs["skin_at_once_graph"] = graphHues("skin_at_once");
    }

    // Pixels that only the skin decides: the incoming curves of the tabs' mini graphs, as
    // the screen shows them. Their fill runs between the colours of roles 21 and 9, so
    // each skin gives them a hue of its own ("Classic" yellow, "Aqua & Pink" aqua); the
    // graphs' background, border and outgoing curves are of neither hue, and time moves
    // the curves, never their hue. Alert markers keep their own picture whatever the skin
    // (a new program's alert stands at the right edge while its download runs), so their
    // boxes are left out.
    QString graphHues(const QString& name) const
    {
        QScreen* screen = frame->windowHandle() ? frame->windowHandle()->screen() : nullptr;
        if (!screen || !frame->remotesTabBar->isVisible())
            return QStringLiteral("none");
        const QImage shown = screen->grabWindow(frame->winId()).toImage();
        if (!pictureDir().isEmpty())
            shown.copy(frame->remotesTabBar->geometry())
                .save(QDir(pictureDir()).filePath("e2e_" + name + "_tabs_screen.png"), "PNG");
        int yellow = 0, aqua = 0;
        for (int i = 0; i < frame->remotesTabBar->count(); ++i) {
            auto* tab = qobject_cast<CRemoteTabWidget*>(frame->remotesTabBar->tabButton(i, QTabBar::LeftSide));
            if (!tab || !tab->isVisible())
                continue;
            const QPoint origin = tab->mapTo(frame, QPoint(6, 37));
            const QRect plot(origin, QSize(87, 27));
            QRegion markers;
            for (const AlertMarker& m : tab->miniGraph().markers())
                markers += CMiniTrafficGraph::markerRect(m.position).translated(origin);
            for (int y = plot.top(); y <= plot.bottom(); ++y)
                for (int x = plot.left(); x <= plot.right(); ++x) {
                    if (!shown.rect().contains(x, y) || markers.contains(QPoint(x, y)))
                        continue;
                    const QColor c = shown.pixelColor(x, y);
                    if (c.hsvSaturation() < 40)
                        continue;
                    const int hue = c.hsvHue();
                    yellow += hue >= 35 && hue <= 65;
                    aqua += hue >= 165 && hue <= 195;
                }
        }
        return QString("yellow:%1 aqua:%2").arg(yellow).arg(aqua);
    }

    void grab(const QString& name)
    {
        grabs[name + "_graph"] = graphHues(name);
        const QImage img = frame->grab().toImage();
        savePicture(frame, "e2e_" + name + ".png");
        // Where this picture differs from the one grabbed before it, and in how many pixels.
        if (!lastGrab.isNull() && lastGrab.size() == img.size()) {
            QRect box;
            int n = 0;
            for (int y = 0; y < img.height(); ++y)
                for (int x = 0; x < img.width(); ++x)
                    if (img.pixel(x, y) != lastGrab.pixel(x, y)) {
                        box |= QRect(x, y, 1, 1);
                        ++n;
                    }
            grabs[name + "_changed"] =
                QString("%1 px in %2,%3 %4x%5").arg(n).arg(box.x()).arg(box.y()).arg(box.width()).arg(box.height());
        }
        lastGrab = img;
        grabs[name] = QString::fromLatin1(
            QCryptographicHash::hash(QByteArray(reinterpret_cast<const char*>(img.constBits()), int(img.sizeInBytes())),
                                     QCryptographicHash::Sha1)
                .toHex());
    }

    // The overlay's "Connect" button, as the user presses it once the service runs again.
    void pressConnect()
    {
        for (auto* layer : frame->findChildren<StateLayerWidget*>())
            if (auto* b = layer->findChild<QAbstractButton*>("connectButton"); b && b->isVisible())
                b->click();
    }

    void addRemote(const QStringList& words)
    {
        auto* port = qobject_cast<CLocalSettingsPort*>(CRootGUIManager::instance().localSettings());
        if (!port || words.size() != 4)
            return;
        ZV::Gui::Settings::RemoteServer r;
        r.set_name("peer-service");
        r.set_host(words[1].toStdString());
        r.set_default_port(false);
        r.set_port(words[2].toInt());
        // "add-remote-digest": the record as files of before SCRAM hold it, the digest alone.
        if (words[0] == "add-remote-digest")
            r.set_password_hash(hashRemoteAccessPassword(words[3]));
        else
            r.set_entered_password(words[3].toStdString());
        r.set_enabled(true);
        port->store().addServer(r);
    }

    // As the user does it: a right click on the remote tab, then "Disconnect".
    void disconnectRemote()
    {
        CRemoteTabWidget* tab = remoteTab();
        if (!tab)
            return;
        QTimer::singleShot(300, this, [] {
            if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget()))
                for (QAction* a : menu->actions())
                    if (a->objectName() == "disconnectAction") {
                        savePicture(menu, "e2e_remote_menu.png");
                        a->trigger();
                        menu->close();
                    }
        });
        QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(20, 20), tab->mapToGlobal(QPoint(20, 20)));
        QApplication::sendEvent(tab, &e);
    }

    QDialog* settingsDialog() const
    {
        QWidget* m = QApplication::activeModalWidget();
        while (m && m->objectName() != "CSettingsDialog")
            m = m->parentWidget();
        return qobject_cast<QDialog*>(m);
    }

    static void tickBox(QCheckBox* box, bool on)
    {
        if (box && box->isChecked() != on) {
            const QPoint c(8, box->height() / 2);
            QMouseEvent press(QEvent::MouseButtonPress, c, box->mapToGlobal(c), Qt::LeftButton, Qt::LeftButton, {});
            QApplication::sendEvent(box, &press);
            QMouseEvent release(QEvent::MouseButtonRelease, c, box->mapToGlobal(c), Qt::LeftButton, {}, {});
            QApplication::sendEvent(box, &release);
        }
    }

    // One step at a time: each waits until the dialog, or the question it opened, is there.
    void runSettingsSteps()
    {
        while (!settingsSteps.isEmpty()) {
            QWidget* m = QApplication::activeModalWidget();
            const bool question = m && m->objectName() != "CSettingsDialog";
            if (question || !pendingPassword.isEmpty() || !pendingConfirm.isEmpty() ||
                (openPending && !settingsDialog()) || (unlocking && unlocking->isLocked()))
                return;
            unlocking = nullptr;
            openPending = false;
            settings(settingsSteps.takeFirst().split(' '));
        }
    }

    void settings(const QStringList& words)
    {
        const QString what = words.value(0);
        if (what == "settings-open") {
            openPending = true;
            // The dialog runs modally; the probe's timer goes on inside its loop.
            QTimer::singleShot(0, frame, &MainFrame::showRemoteClientSettings);
            return;
        }
        QPointer<QDialog> d = settingsDialog();
        if (!d)
            return;
        auto* tabs = d->findChild<QTabWidget*>("tabWidget");
        if (what == "settings-remote") {
            tabs->setCurrentWidget(d->findChild<QWidget*>("serverTab"));
            click(d->findChild<QPushButton*>("serverRemoteAccessButton"));
            // The page is locked while the service asks for the administrator's password.
            if (auto* lock = d->findChild<ZVUnlockButton*>("unLockButton");
                lock && lock->isVisible() && lock->isLocked()) {
                authority->push(zorvane::libplatform::authority::answer_e::granted_k);
                click(lock);
                unlocking = lock;
                settingsSteps.prepend(words.join(' '));
                return;
            }
            tickBox(d->findChild<QCheckBox*>("serverRemoteAccessCheckBox"), words.value(1) == "on");
            if (words.size() > 2) {
                pendingPassword = words.mid(2).join(' ');
                // "Change Password..." opens its dialog on press; it runs modally too.
                QTimer::singleShot(0, this, [d] {
                    if (d)
                        click(d->findChild<QPushButton*>("serverChangePasswordButton"));
                });
            }
        } else if (what == "settings-port") {
            tabs->setCurrentWidget(d->findChild<QWidget*>("serverTab"));
            click(d->findChild<QPushButton*>("serverGeneralButton"));
            typeInto(d->findChild<QLineEdit*>("serverDefaultPortEdit"), words.value(1));
        } else if (what == "settings-clear") {
            tabs->setCurrentWidget(d->findChild<QWidget*>("clientTab"));
            d->findChild<QComboBox*>("clientClearHistoryCombo")->setCurrentIndex(0);
            pendingConfirm = "clearHistoryConfirmDialog";
            QTimer::singleShot(0, this, [d] {
                if (d)
                    click(d->findChild<QPushButton*>("clientClearHistoryButton"));
            });
        } else if (what == "settings-alert") {
            // One handler on or off through its details' check box, as the user toggles it.
            tabs->setCurrentWidget(d->findChild<QWidget*>("alertsTab"));
            if (auto* lock = d->findChild<ZVUnlockButton*>("alertsUnlockButton");
                lock && lock->isVisible() && lock->isLocked()) {
                authority->push(zorvane::libplatform::authority::answer_e::granted_k);
                click(lock);
                unlocking = lock;
                settingsSteps.prepend(words.join(' '));
                return;
            }
            auto* view = d->findChild<QTableView*>("alertsTableView");
            const int id = words.value(1).toInt();
            for (int row = 0; view && row < view->model()->rowCount(); ++row)
                if (view->model()->index(row, 0).data(CSettingsAlertTableModel::IdRole).toInt() == id) {
                    view->setCurrentIndex(view->model()->index(row, 1));
                    auto* box = d->findChild<QCheckBox*>("alertEnableCheckBox");
                    tickBox(box, !box->isChecked());
                }
        } else if (what == "settings-ok") {
            savePicture(d, "e2e_settings_" + tabs->currentWidget()->objectName() + ".png");
            click(d->findChild<QPushButton*>("okButton"));
        }
    }

    // The password dialog and the confirmation the settings dialog opens over itself.
    // True when it answered one: the question's own loop ends only after this tick.
    bool answerSettingsQuestions()
    {
        QWidget* m = QApplication::activeModalWidget();
        if (!m)
            return false;
        if (m->objectName() == "changePasswordDialog" && !pendingPassword.isEmpty()) {
            typeInto(m->findChild<QLineEdit*>("passwordEdit"), pendingPassword);
            typeInto(m->findChild<QLineEdit*>("confirmEdit"), pendingPassword);
            pendingPassword.fill(QChar(0));
            pendingPassword.clear();
            click(m->findChild<QPushButton*>("okButton"));
            return true;
        } else if (!pendingConfirm.isEmpty() && m->objectName() == pendingConfirm) {
            pendingConfirm.clear();
            static_cast<QDialog*>(m)->accept();
            return true;
        }
        return false;
    }

    // The newest first-activity alert of the local store, if any.
    std::optional<AlertInfo> firstActivity() const
    {
        CConnectionController* local = CRootGUIManager::instance().localConnection();
        CDataProxy* d = local ? local->dataProxy() : nullptr;
        if (!d)
            return std::nullopt;
        for (std::size_t i = d->alerts()->count(); i-- > 0;)
            if (auto a = d->alerts()->alertAt(i); a && a->type() == AlertInfo::NetworkAccess)
                return a;
        return std::nullopt;
    }

    void openAlertBubble()
    {
        if (const auto a = firstActivity()) {
            Zorvane* z = frame->mainViewWidget;
            showAlertInfoPopup(z, QRect(z->width() / 2, z->height() - 40, 10, 10), {a->id()});
        }
    }

    // The usage page's applications list: its first row, the program that moved the most.
    void reportUsage(QStringList& lines)
    {
        auto* page = frame->mainViewWidget->findChild<CUsagePage*>(QStringLiteral("usagePage"));
        CConnectionController* local = CRootGUIManager::instance().localConnection();
        if (!page || !local || !local->dataProxy())
            return;
        lines << QString("usage_page=%1").arg(page->isVisible());
        CAppsTraffStatModel& apps = page->appsModel();
        lines << QString("usage_rows=%1").arg(apps.rowCount());
        QStringList names;
        for (int r = 0; r < apps.rowCount(); ++r)
            names << apps.index(r, 0).data(Qt::DisplayRole).toString();
        lines << QString("usage_names=%1").arg(names.join('|'));
        if (apps.rowCount() == 0)
            return;
        const QModelIndex top = apps.index(0, 0);
        AppDescriptor d(-1);
        local->dataProxy()->findApp(top.data(CTraffStatBaseModel::StatKeyRole).toInt(), d);
        lines << QString("usage_top_path=%1").arg(d.path);
        lines << QString("usage_top_in=%1").arg(top.data(CTraffStatBaseModel::IncomingBytesRole).toULongLong());
        lines << QString("usage_top_out=%1").arg(top.data(CTraffStatBaseModel::OutgoingBytesRole).toULongLong());
        if (page->isVisible())
            QTimer::singleShot(300, this, [this] { once("e2e_usage_page", frame); });
    }

    void reportAlerts(QStringList& lines)
    {
        Zorvane* z = frame->mainViewWidget;
        CAlertsPage* page = z->alerts();
        lines << QString("alerts_page=%1").arg(page->isVisible());
        lines << QString("alerts_rows=%1").arg(page->listModel()->rowCount());
        if (const auto a = firstActivity()) {
            AppDescriptor app;
            a->app(app);
            lines << QString("alert_app=%1").arg(app.displayName());
            lines << QString("alert_app_path=%1").arg(app.path);
            if (const auto* p = a->networkAccessPayload())
                lines << QString("alert_host=%1")
                             .arg(HostDescriptor::fromRecordAndEndpoint(p->hostname(), p->remote()).displayName());
            lines << QString("alert_flags=%1").arg(a->flags());
            auto* view = page->findChild<QAbstractItemView*>(QStringLiteral("alertsView"));
            const QModelIndexList hits =
                view->model()->match(view->model()->index(0, 0), CAlertsInfoModel::AlertIdRole,
                                     QVariant::fromValue<quint32>(a->id()), 1, Qt::MatchExactly);
            lines << QString("alert_on_page=%1").arg(!hits.isEmpty());
            if (page->isVisible() && !hits.isEmpty())
                QTimer::singleShot(300, this, [this] { once("e2e_alerts_page", frame); });
        }
        if (auto* bubble = qobject_cast<CAlertInfoWidget*>(currentAlertInfoPopup())) {
            lines << QString("bubble_app=%1")
                         .arg(bubble->findChild<CElidedLabel*>(QStringLiteral("appNameLabel"))->text());
            lines << QString("bubble_host=%1")
                         .arg(bubble->findChild<CElidedLabel*>(QStringLiteral("hostNameLabel"))->text());
            once("e2e_alert_bubble", bubble);
        }
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* n = qobject_cast<CAlertInfoTrayNotifyWindow*>(w); n && n->isVisible())
                lines << QString("notification_title=%1")
                             .arg(n->findChild<CElidedLabel*>(QStringLiteral("nameLabel"))->text());
    }

    void tick()
    {
        commands();
        if (!answerSettingsQuestions())
            runSettingsSteps();
        CConnectionController* local = CRootGUIManager::instance().localConnection();
        CRemoteTabWidget* tab = remoteTab();
        CConnectionController* remote = tab ? tab->connection() : nullptr;
        // Connected once signed in: the store's session is set when the sign-in completes.
        const auto signedIn = [](CConnectionController* c) {
            return c && c->isConnected() && c->dataProxy() && c->dataProxy()->hasSession();
        };
        const bool connected = signedIn(local);
        QStringList lines;
        lines << QString("connected=%1").arg(connected);
        lines << QString("startup=%1").arg(frame->isStartupAnimationRunning());
        lines << QString("tabs=%1").arg(frame->remotesTabBar->count());
        lines << QString("tab_look=%1").arg(settledTab());
        reportFirewallAndNetwork(lines);
        lines << QString("remotes_shown=%1").arg(frame->remotesShown() && frame->remotesTabBar->isVisible());
        lines << QString("remote_connected=%1").arg(signedIn(remote));
        lines << QString("main_enabled=%1").arg(frame->mainViewWidget->isEnabled());
        if (auto* tray = frame->findChild<CTrayIcon*>()) {
            lines << QString("tray_available=%1").arg(QSystemTrayIcon::isSystemTrayAvailable());
            lines << QString("tray_visible=%1").arg(tray->isVisible());
            lines << QString("tray_count=%1").arg(tray->shownCount());
        }
        reportWindow(lines);
        reportService(lines, connected ? local->dataProxy() : nullptr);
        for (auto it = grabs.cbegin(); it != grabs.cend(); ++it)
            lines << QString("grab_%1=%2").arg(it.key(), it.value());
        int notes = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->inherits("CTrayNotifyWindow") && w->isVisible()) {
                ++notes;
                once("e2e_notification", w);
            }
        lines << QString("notifications=%1").arg(notes);
        reportAlerts(lines);
        reportAppPopup(lines);
        reportFirewall(lines, local);
        reportUsage(lines);
        reportGraph(lines);
        reportShare(lines);
        if (connected && !frame->isStartupAnimationRunning() &&
            frame->mainViewWidget->findChild<QLabel*>(QStringLiteral("alertCountLabel"))->isVisible())
            QTimer::singleShot(300, this, [this] { once("e2e_main_window_alert", frame); });
        reportOverlayAndPrompts(lines);
        savePicturesOfConnections(connected, tab, remote);
        writeReport(lines);
    }

    // The frame's place, size and state, what it paints, and the settings dialog's row.
    void reportWindow(QStringList& lines)
    {
        lines << QString("now=%1").arg(QDateTime::currentSecsSinceEpoch());
        if (auto* bounds = frame->mainViewWidget->findChild<TrafficView*>(QStringLiteral("monitorAllBoundsView")))
            lines << QString("graph_end=%1").arg(qint64(bounds->end()));
        if (QAbstractButton* b = pauseButton())
            lines << QString("paused=%1").arg(b->isChecked());
        lines << QString("visible=%1").arg(frame->isVisible());
        lines << QString("minimized=%1").arg(frame->isMinimized());
        if (auto* watch =
                frame->mainViewWidget->findChild<CWindowVisibilityWatch*>(QStringLiteral("windowVisibilityWatch")))
            lines << QString("obscured=%1").arg(watch->isObscured());
        lines << QString("pos=%1,%2").arg(frame->pos().x()).arg(frame->pos().y());
        lines << QString("drags=%1").arg(drags);
        lines << QString("win=%1").arg(quint64(frame->winId()));
        lines << QString("pid=%1").arg(QCoreApplication::applicationPid());
        {
            QStringList top;
            for (auto it = paints.cbegin(); it != paints.cend(); ++it)
                top << QString("%1:%2/%3").arg(it.key()).arg(it.value().first).arg(it.value().second);
            lines << QString("paints=%1").arg(top.join(QLatin1Char(' ')));
        }
        lines << QString("size=%1x%2").arg(frame->width()).arg(frame->height());
        if (auto* graph = frame->mainViewWidget->findChild<QWidget*>(QStringLiteral("monitorAllTrafficView")))
            lines << QString("graph_shown=%1").arg(graph->isVisible());
        lines << QString("cursor=%1,%2").arg(QCursor::pos().x()).arg(QCursor::pos().y());
        if (CExTabBar* bar = frame->remotesTabBar; bar->isVisible()) {
            const int below = bar->count() ? bar->tabRect(bar->count() - 1).bottom() : 0;
            const QPoint free = bar->mapToGlobal(QPoint(bar->width() / 2, (below + bar->height()) / 2));
            lines << QString("tabs_free=%1,%2").arg(free.x()).arg(free.y());
        }
        lines << QString("skin=%1").arg(CSkinInfo::instance().skin());
        lines << QString("settings_open=%1").arg(settingsDialog() != nullptr);
        if (QDialog* sd = settingsDialog())
            if (auto* alertsTable = sd->findChild<QTableView*>(QStringLiteral("alertsTableView")))
                lines << QString("settings_alert_row=%1")
                             .arg(alertsTable->currentIndex().data(CSettingsAlertTableModel::IdRole).toInt());
    }

    // The packets sent by type, and the signed-in local service's settings and clients.
    void reportService(QStringList& lines, CDataProxy* d)
    {
        for (unsigned t : {153u, 183u, 193u, 203u, 210u})
            lines << QString("sent_%1=%2").arg(t).arg(sentPackets[t].load());
        if (d) {
            const auto cur = d->serviceSettings()->current();
            lines << QString("service_remote_access=%1").arg(cur.remote_access());
            lines << QString("handler_5=%1").arg(d->alertSettings()->isEnabled(5));
            lines << QString("service_settings_pending=%1").arg(d->serviceSettings()->hasChanges());
            lines << QString("remote_clients=%1").arg(d->serviceState().remote_clients().count());
        }
    }

    // The connection overlay's page and text, and the certificate question (answered yes).
    void reportOverlayAndPrompts(QStringList& lines)
    {
        QString overlay = "none";
        for (auto* layer : frame->findChildren<StateLayerWidget*>())
            if (layer->isVisible())
                if (auto* stack = layer->findChild<QStackedWidget*>("stackedWidget"); stack && stack->currentWidget()) {
                    overlay = stack->currentWidget()->objectName();
                    if (auto* label = layer->findChild<QLabel*>("errorLabel"); label && overlay == "errorPage")
                        lines << QString("overlay_text=%1").arg(label->text().simplified());
                    if (overlay == "errorPage")
                        once("e2e_overlay_service_stopped", frame);
                }
        lines << QString("overlay=%1").arg(overlay);
        if (ZVConfirmDialog* prompt = frame->certificatePrompt(); prompt && prompt->isVisible()) {
            QString text;
            for (QLabel* l : prompt->findChildren<QLabel*>())
                text += l->text() + " ";
            lines << QString("cert_prompt=%1").arg(text.simplified());
            once("e2e_certificate_prompt", prompt);
            prompt->accept();
        }
        if (seen.contains("e2e_certificate_prompt"))
            lines << "cert_prompted=1";
    }

    // Pictures at the first sight of the connected window and of the remote tab's states.
    void savePicturesOfConnections(bool connected, CRemoteTabWidget* tab, CConnectionController* remote)
    {
        if (connected && !frame->isStartupAnimationRunning())
            once("e2e_main_window_connected", frame);
        if (tab && remote && remote->isConnected() && frame->remotesTabBar->isVisible()) {
            QTimer::singleShot(600, this, [this] { once("e2e_main_frame_remote", frame); });
            once("e2e_remote_tab_connected", tab);
        }
        if (seen.contains("e2e_remote_tab_connected") && tab && remote && !remote->isConnected())
            once("e2e_remote_tab_disconnected", tab);
    }

    void writeReport(QStringList& lines)
    {
        lines << QString("pauses=%1").arg(pauses + (pauseMs > 0));
        lines << QString("report_seq=%1").arg(++reportSeq);
        QSaveFile out(QString::fromLocal8Bit(qgetenv("ZV_PROBE_REPORT")));
        if (out.open(QIODevice::WriteOnly)) {
            out.write((lines.join('\n') + "\n").toUtf8());
            out.commit();
        }
        if (pauseMs > 0) {
            ++pauses;
            reportTimer->stop();
            QTimer::singleShot(pauseMs, this, [this] {
                reportTimer->start();
                tick();
            });
            pauseMs = 0;
        }
    }
};

}  // namespace

int main(int argc, char** argv)
{
    StartHooks hooks;
    hooks.started = [](QWidget* frame, bool) { new Probe(static_cast<MainFrame*>(frame)); };
    return zorvaneMain(argc, argv, hooks);
}
