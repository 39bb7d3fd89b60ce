#pragma once
// Once a second, takes the connections the service reports as blocked and, by the firewall's
// mode, asks the user about each program (ask to connect), shows the block-all card with
// their icons (block all), or keeps them pending (click to block). The answers of the ask
// cards go to the firewall model, which records them as rule changes for the next commit.
#include <QObject>

#include <cstdint>
#include <map>
#include <string>

class CAskConnectWidget;
class CDataProxy;
class CFirewallDropDownButton;
class QAbstractItemModel;
class QWidget;

class CFirewallBlockController : public QObject {
    Q_OBJECT
public:
    struct PendingAsk {
        std::string host;
        std::string country;
    };

    explicit CFirewallBlockController(QWidget* page);

    void setDataProxy(QAbstractItemModel* model, CDataProxy* proxy, CFirewallDropDownButton* modeButton);
    void updateBlockedApps();
    void presentBlockedApps();
    void setBlockAllMenuMode(bool askMode);
    bool isWindowsFirewallUsable() const;

    const std::map<std::uint32_t, PendingAsk>& pending() const { return pending_; }

private:
    void onAskAnswered(CAskConnectWidget* card, bool block, std::uint32_t appId);

    QWidget* page_;
    CDataProxy* proxy_ = nullptr;
    QAbstractItemModel* model_ = nullptr;
    CFirewallDropDownButton* modeButton_ = nullptr;
    std::map<std::uint32_t, PendingAsk> pending_;
};
