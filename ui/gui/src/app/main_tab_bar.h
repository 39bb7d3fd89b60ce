#pragma once
// The main window's tab bar: the graph tab and the four page tabs with their painters and
// texts, the unread-alerts badge over the alerts tab, the firewall and alerts tab icons
// that show whether those are off, and the keyboard's tab order.
#include <QObject>
#include <QPointer>

#include <memory>
#include <vector>

class CConnectionController;
class QWidget;
struct PushButtonCustomizer;

namespace Ui {
class Zorvane;
}

class CMainTabBar : public QObject {
    Q_OBJECT
public:
    // The form belongs to window, which keeps the tab bar while its buttons live.
    CMainTabBar(Ui::Zorvane* form, QWidget* window);
    ~CMainTabBar() override;

    void applyTexts();
    // The tab buttons' painters.
    void setupCustomizers();
    // The local connection whose alerts and firewall the tabs show (or none).
    void setConnection(CConnectionController* local);
    void updateAlertCountLabel();
    void updateAlertsTabIcon();
    void updateFirewallTabIcon();

public slots:
    void showNextTab();
    void showPreviousTab();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void goToFacebook();
    void goToTwitter();

private:
    void stepTab(int step);

    Ui::Zorvane* ui;
    QWidget* window_;
    QPointer<CConnectionController> connection_;
    // The tab buttons' painters, in force for the buttons' lifetime.
    std::vector<std::unique_ptr<PushButtonCustomizer>> customizers;
};
