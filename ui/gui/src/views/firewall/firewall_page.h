/*
 * Shows a firewall model as rows and raises the questions about blocked connections. Data comes in
 * through setDataProxy(); a tick of the main window then calls updateFirewallState() before
 * updateBlockedApps(), and the proxy's next commit sends what the user answered. The folding of
 * inactive rows is exposed as the rowsHeight property, so that Qt's animation framework can read
 * and write it by name.
 */
#pragma once
// The Firewall tab: one row per application with its block check box, hosts, rates
// and traffic graph; the on/off switch, the mode button, the self-block banner and
// the folding group of inactive applications.
#include "firewall_model.h"

#include <QByteArray>
#include <QTimer>
#include <QWidget>

#include <memory>

class CDataProxy;
class QAction;
class QPropertyAnimation;

class CFirewallPage : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int rowsHeight READ rowsHeight WRITE setRowsHeight)
public:
    explicit CFirewallPage(QWidget* parent = nullptr);
    // Defined out of line because Private is incomplete here, and unique_ptr needs the full type
    // to delete it.
    ~CFirewallPage() override;

    // Blocked connections still pending from the previous proxy are dropped, so they raise no card
    // under the new one.
    void setDataProxy(CDataProxy* proxy);
    void updateFirewallState();
    // Does nothing until a proxy is set. Connections that the current mode does not ask about stay
    // pending for a later call.
    void updateBlockedApps();
    void checkAppsInactivity();
    void updateMenuIcons();

    int rowsHeight() const { return rowsHeight_; }
    CFirewallModel* model() const;
    const QTimer& resortTimer() const { return resortTimer_; }

signals:
    void firewallEnabled(bool on);
    void scrollbarShowEvent(int sbWidth);

public slots:
    void goToZorvanePage();
    void selfUnblock();
    void onSelfBlockChanged(const QModelIndex& index);
    void setRowsHeight(int value);
    void onInactiveAppsAppeared();
    void onInactiveAppsChanged();
    void hideInactiveRows();
    void showInactiveRows();
    void setInactiveAppVisible(app_id_t id, bool visible);
    void animationStep(const QVariant& vHeight);
    void animationFinish();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Private;

    void setTexts();
    void onFirewallToggled(bool on);
    void onFirewallClicked(bool on);
    void onClickToBlockTriggered(bool checked);
    void onAskToConnectTriggered(bool checked);
    void onBlockAllTriggered(bool checked);
    bool applyMode(QAction* action, bool checked, int mode);
    bool checkWindowsFirewall();
    void showEventLogWarning();
    void showModeRefusal(int refused, int kept);
    QAction* modeAction(int mode) const;
    void updateSelfBlockBanner();
    void onTableClicked(const QModelIndex& index);
    void onAppIconHover(QMouseEvent* event, const QRect& iconRect, const QRect& rect, const QModelIndex& index);
    void onModelDataChanged();
    void refreshModel();
    // A refresh's changes come in one go on the GUI thread: the table is sorted once after.
    void beginModelChanges();
    void endModelChanges();
    void resortRows();
    void normaliseRowHeights();
    void startRowsAnimation(bool unfold);
    int tableRowOf(app_id_t id) const;

    std::unique_ptr<Private> d;
    QTimer resortTimer_;
    QPropertyAnimation* rowsAnimation_ = nullptr;
    int rowsHeight_ = 30;
    // Must stay equal to the name in Q_PROPERTY: Qt looks properties up by text at run time, so a
    // mismatch still compiles.
    const QByteArray propertyName_ = "rowsHeight";
    bool rowHeightsPending_ = false;
    bool refreshing_ = false;
    bool resortPending_ = false;
    bool inactiveChangedPending_ = false;
    bool selfBannerPending_ = false;
};
