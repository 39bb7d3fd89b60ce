/*
 * Serves the alert handlers to the security tab from a working copy and writes back only the
 * differences. reload() fills the rows and the two option messages from the store and keeps a
 * snapshot of each; setData() and the option setters change the working copies alone. commit()
 * compares them with the snapshots, hands the changes to the store and takes new snapshots. Rows
 * and snapshot are compared by index, so rows_ must not be reordered or resized outside reload().
 * Without a proxy there are no rows and commit() does nothing.
 */
#include "settings_alert_table_model.h"

#include <catalogue/alert_catalogue.h>
#include <model/alert_settings_data.h>
#include <model/data_proxy.h>

#include <libpkt/proto/alerts/settings/settings.pb.h>

#include <QColor>

namespace ps = zorvane::libpkt::alerts::settings;

const std::vector<std::int32_t>& CSettingsAlertTableModel::handlerOrder()
{
    // The position in this list is the row number: id 15 is row 0 and id 13 is row 13. The
    // constructor reserves room for these 14 entries.
    static const std::vector<std::int32_t> order = {15, 14, 1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
    return order;
}

CSettingsAlertTableModel::CSettingsAlertTableModel(CDataProxy* proxy, QObject* parent)
    : QAbstractTableModel(parent), traffic_(std::make_unique<ps::overall_traffic_settings_t>()),
      ipnet_(std::make_unique<ps::ipnet_mntr_settings_t>())
{
    if (proxy && proxy->alertSettings()->isReceived())
        proxy_ = proxy;
    rows_.reserve(14);
    reload();
}

CSettingsAlertTableModel::~CSettingsAlertTableModel() = default;

const ps::overall_traffic_settings_t& CSettingsAlertTableModel::trafficLimitSettings() const { return *traffic_; }

const ps::ipnet_mntr_settings_t& CSettingsAlertTableModel::networkDeviceSettings() const { return *ipnet_; }

int CSettingsAlertTableModel::rowCount(const QModelIndex& parent) const
{
    // The table is flat. Qt asks with a valid parent for the children of a cell, and there are
    // none.
    return parent.isValid() ? 0 : int(rows_.size());
}

int CSettingsAlertTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 2; }

QVariant CSettingsAlertTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= int(rows_.size()))
        return {};
    const Row& r = rows_[std::size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
        if (index.column() == 1)
            return alertHandlerName(r.id);
        return {};
    case Qt::CheckStateRole:
        if (index.column() == 0)
            return uint(r.enabled);
        if (index.column() == 2)
            return uint(r.notification);
        return {};
    case Qt::ForegroundRole:
        return QColor(114, 114, 114);
    // The model's own roles ignore the column, so an index of any cell in the row will do to read
    // its id and flags.
    case IdRole:
        return r.id;
    case EnabledRole:
        return r.enabled;
    case NotificationRole:
        return r.notification;
    default:
        return {};
    }
}

// Writes through the two Set roles only; any other role, a bad index or an unchanged value returns
// false and emits nothing.
bool CSettingsAlertTableModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || index.row() < 0 || index.row() >= int(rows_.size()))
        return false;
    Row& r = rows_[std::size_t(index.row())];
    const bool on = value.toBool();
    if (role == SetEnabledRole && on != r.enabled) {
        r.enabled = on;
        // The value is known to differ here, so the count moves by exactly one, as from 14 to 13
        // when a handler is switched off.
        enabledCount_ += on ? 1 : -1;
        emit enabledCountChanged(enabledCount_);
        emit dataChanged(this->index(index.row(), 0), this->index(index.row(), 1));
        return true;
    }
    if (role == SetNotificationRole && on != r.notification) {
        r.notification = on;
        emit dataChanged(this->index(index.row(), 0), this->index(index.row(), 1));
        return true;
    }
    return false;
}

void CSettingsAlertTableModel::setAllEnabled(bool on)
{
    // Goes through setData, so rows already in the wanted state stay silent and each changed one
    // reports itself: with 11 on, switching all on emits 12, 13 and 14.
    for (int row = 0; row < int(rows_.size()); ++row)
        setData(index(row, 0), on, SetEnabledRole);
}

// Drops every edit not yet committed. enabledCountChanged is not emitted, so whoever shows the
// count has to read enabledCount() again after the reset.
void CSettingsAlertTableModel::reload()
{
    beginResetModel();
    rows_.clear();
    enabledCount_ = 0;
    traffic_->Clear();
    ipnet_->Clear();
    if (proxy_) {
        CAlertSettingsData* store = proxy_->alertSettings();
        for (const std::int32_t id : handlerOrder()) {
            rows_.push_back({id, store->isEnabled(id), store->isTrayEnabled(id)});
            enabledCount_ += rows_.back().enabled ? 1 : 0;
        }
        *traffic_ = store->overallTrafficSettings();
        *ipnet_ = store->ipnetSettings();
    }
    // The snapshots are taken in the no-proxy case too, where they hold no rows and cleared
    // messages, so rows_ and loaded_ have the same length in commit().
    loaded_ = rows_;
    loadedTraffic_ = traffic_->SerializeAsString();
    loadedIpnet_ = ipnet_->SerializeAsString();
    endResetModel();
}

void CSettingsAlertTableModel::commit()
{
    if (!proxy_)
        return;
    CAlertSettingsData* store = proxy_->alertSettings();
    // Only what the user changed: a handler the service never reported stays untouched.
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        const Row& r = rows_[i];
        if (r.enabled != loaded_[i].enabled)
            store->setEnabled(r.id, r.enabled);
        if (r.notification != loaded_[i].notification)
            store->setTrayEnabled(r.id, r.notification);
    }
    // The option sets are compared by their serialized bytes, and a single changed field hands
    // over the whole message.
    if (traffic_->SerializeAsString() != loadedTraffic_)
        store->setOverallTrafficSettings(*traffic_);
    if (ipnet_->SerializeAsString() != loadedIpnet_)
        store->setIpnetSettings(*ipnet_);
    // The new snapshots make a second commit without further edits write nothing.
    loaded_ = rows_;
    loadedTraffic_ = traffic_->SerializeAsString();
    loadedIpnet_ = ipnet_->SerializeAsString();
}

// Replaces the whole working copy and signals nothing; the store sees it at the next commit().
void CSettingsAlertTableModel::setTrafficLimitSettings(const ps::overall_traffic_settings_t& s) { *traffic_ = s; }

void CSettingsAlertTableModel::setNetworkDeviceSettings(const ps::ipnet_mntr_settings_t& s) { *ipnet_ = s; }
