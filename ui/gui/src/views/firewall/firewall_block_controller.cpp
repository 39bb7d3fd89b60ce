/*
 * Works in two steps joined by pending_, a map from application id to the host and country to
 * show. updateBlockedApps drains the firewall's blocked flows into the map, and presentBlockedApps
 * empties it into cards or icons when the mode and the system firewall allow. Entries that can't
 * be shown yet stay for a later call. setDataProxy must come first, since both steps do nothing
 * without a proxy.
 */
#include "firewall_block_controller.h"

#include "ask_connect_widget.h"
#include "firewall_model.h"
#include "firewall_tray_window.h"

#include <app_descriptor.h>
#include <data_proxy.h>
#include <firewall_data.h>
#include <hostnames_data.h>

CFirewallBlockController::CFirewallBlockController(QWidget* page) : page_(page) {}

void CFirewallBlockController::setDataProxy(QAbstractItemModel* model, CDataProxy* proxy,
                                            CFirewallDropDownButton* modeButton)
{
    model_ = model;
    proxy_ = proxy;
    modeButton_ = modeButton;
    // Pending ids belong to the store being left and could mean other programs in the new one.
    pending_.clear();
}

void CFirewallBlockController::updateBlockedApps()
{
    if (!proxy_)
        return;
    CFirewallData* fw = proxy_->firewall();
    if (fw->hasBlockedFlows()) {
        BlockedFlowsMap taken;
        fw->takeBlockedFlows(taken);
        const bool ask = fw->isAskMode();
        for (const auto& [id, info] : taken) {
            PendingAsk entry;
            if (const auto known = proxy_->hostnames()->hostname(info.address)) {
                entry.host = known->name;
                entry.country = known->region;
            }
            // Name and country fall back separately: a known name with an empty region keeps the
            // name and takes the country from the flow.
            if (entry.host.empty())
                entry.host = info.address.toStdString();
            if (entry.country.empty())
                entry.country = info.country;
            // emplace keeps an entry that is already there, so several connections of one program
            // give one card, showing the first host.
            pending_.emplace(id, std::move(entry));
            if (ask)
                if (auto* m = qobject_cast<CFirewallModel*>(model_))
                    m->markAppBlocked(app_id_t(id));
        }
    }
    // Runs even when nothing new was taken, so waiting entries and an outdated block-all card
    // follow a change of mode.
    presentBlockedApps();
}

void CFirewallBlockController::presentBlockedApps()
{
    if (!proxy_)
        return;
    CFirewallData* fw = proxy_->firewall();
    if (fw->isAskMode() && !pending_.empty() && isWindowsFirewallUsable()) {
        for (const auto& [id, entry] : pending_) {
            AppDescriptor app{std::int32_t(id)};
            proxy_->findApp(std::int32_t(id), app);
            CAskConnectWidget* card =
                showAskConnect(app, QString::fromStdString(entry.host), QString::fromStdString(entry.country), page_);
            if (card) {
                const std::uint32_t appId = id;
                // The id is copied because the map entry is cleared below, long before the user
                // answers. The direct connection runs the handler inside the card's emit.
                connect(
                    card, &CAskConnectWidget::answered, card,
                    [this, appId](CAskConnectWidget* c, bool block) { onAskAnswered(c, block, appId); },
                    Qt::DirectConnection);
            }
        }
        pending_.clear();
    }
    if (fw->isBlockAllMode()) {
        if (!isBlockAllShown() && isWindowsFirewallUsable()) {
            showBlockAllWindow(modeButton_, page_);
        } else {
            for (const auto& [id, entry] : pending_) {
                AppDescriptor app{std::int32_t(id)};
                proxy_->findApp(std::int32_t(id), app);
                addBlockAllAppIcon(app);
            }
        }
        pending_.clear();
    }
    if (isBlockAllShown() && !fw->isBlockAllMode())
        closeBlockAll();
}

void CFirewallBlockController::setBlockAllMenuMode(bool askMode) { updateBlockAllMenuMode(askMode); }

// Uses proxy_ unchecked, so a proxy must be set; presentBlockedApps tests that first.
bool CFirewallBlockController::isWindowsFirewallUsable() const
{
    // Only "not enabled" stands in the way; another firewall product leaves the rules usable.
    return !proxy_->firewall()->isSystemFirewallOff();
}

void CFirewallBlockController::onAskAnswered(CAskConnectWidget* card, bool block, std::uint32_t appId)
{
    if (model_) {
        const int rows = model_->rowCount();
        for (int r = 0; r < rows; ++r) {
            const QModelIndex i = model_->index(r, 0);
            if (i.data(CFirewallModel::AppIdRole2).toUInt() == appId) {
                // Column 0 is the one the firewall model accepts edits on. The bool reads as 0 or
                // 1, below the 2 from which setData takes a value as a fold state. Without a
                // matching row the card is just dismissed.
                model_->setData(i, QVariant(block), Qt::EditRole);
                break;
            }
        }
    }
    dismissAnsweredAsk(card);
}
