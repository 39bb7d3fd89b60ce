/*
 * Keeps a sorted copy of the devices in the proxy's network store and serves it to a table by
 * role. setDataProxy starts over with another store, while followStore compares revisions and
 * calls refresh only when the store has changed. Both ways lead through takeDevices, which merges
 * the store's list into the rows inside a model reset, and then through sort, which applies the
 * remembered role again. Host names are not copied but looked up when asked for.
 */
#include "network_model.h"

#include <data_proxy.h>
#include <hostnames_data.h>
#include <network_data.h>
#include <shell/formatting.h>
#include <shell/skin_info.h>

#include <QCoreApplication>

#include <algorithm>

namespace {

QString macText(const std::optional<std::array<std::uint8_t, 6>>& mac)
{
    if (!mac)
        return {};
    QString out;
    for (std::size_t i = 0; i < mac->size(); ++i) {
        if (i)
            out += QLatin1Char(':');
        // Two digits with a leading zero, so a byte of 10 gives "0a" and not "a".
        out += QStringLiteral("%1").arg((*mac)[i], 2, 16, QLatin1Char('0'));
    }
    return out;
}

NetworkDeviceInfo fromStore(const NetworkDevice& d)
{
    NetworkDeviceInfo info;
    info.address = d.address;
    info.prefixLength = static_cast<std::int32_t>(d.prefixLength);
    info.interfaceName = d.adapterName;
    info.label = d.deviceName;
    info.vendor = d.vendor;
    // Local time changes how the value reads, not the moment it stands for, so sorting by it is
    // unaffected.
    info.firstSeen = d.firstSeen.toLocalTime();
    if (d.mac) {
        info.mac = d.mac->bytes();
    }
    return info;
}

}  // namespace

void splitAddress(const IpAdress& address, std::int32_t prefixLength, QString* prefix, QString* suffix)
{
    const QString text = address.family() == IpAdress::None ? QString() : address.toString();
    int pos = 0;
    if (address.family() != IpAdress::None) {
        const bool v4 = address.family() == IpAdress::IPv4;
        const QChar sep = v4 ? QLatin1Char('.') : QLatin1Char(':');
        // Whole groups only: a v4 length of 20 gives 2, so the cut comes after the second dot.
        // With 0 the whole text becomes the suffix.
        const int n = prefixLength / (v4 ? 8 : 16);
        if (n > 0) {
            // Stands when the text has fewer than n separators: a v4 length of 32 asks for 4 dots,
            // finds 3, and the whole address is the prefix.
            pos = text.size();
            int counted = 0;
            // Not -1, which would make a colon at index 0 look like the second of a pair. In "::1"
            // the match comes at index 1, giving "::" and "1".
            int last = -2;
            for (int i = 0; i < text.size(); ++i) {
                if (text[i] != sep)
                    continue;
                ++counted;
                // The "::" of a v6 text ends the network part where it stands.
                if (counted == n || last == i - 1) {
                    pos = i + 1;
                    break;
                }
                last = i;
            }
        }
    }
    if (prefix)
        *prefix = text.left(pos);
    if (suffix)
        *suffix = text.mid(pos);
}

void CNetworkModel::clearRows() { devices_.clear(); }

void CNetworkModel::setDataProxy(CDataProxy* proxy)
{
    beginResetModel();
    proxy_ = proxy;
    // The revision belongs to the old store, and takeDevices merges into the rows it finds, so
    // both are cleared first. With a null proxy the table stays empty.
    takenRevision_ = 0;
    clearRows();
    takeDevices();
    endResetModel();
    sort(sortRole_);
    emit modelChanged();
}

void CNetworkModel::refresh()
{
    if (!proxy_)
        return;
    beginResetModel();
    takeDevices();
    endResetModel();
    // Runs after the reset has ended because it sends layout signals of its own; it also emits
    // modelChanged.
    sort(sortRole_);
}

bool CNetworkModel::followStore()
{
    // Tests for a different revision, not a higher one.
    if (!proxy_ || proxy_->network()->revision() == takenRevision_)
        return false;
    refresh();
    return true;
}

// Changes the rows without signalling, so callers must wrap it in beginResetModel and
// endResetModel.
void CNetworkModel::takeDevices()
{
    if (!proxy_)
        return;
    // Read first: a change that lands during the read is taken again next time.
    takenRevision_ = proxy_->network()->revision();
    const QList<NetworkDevice> list = proxy_->network()->devices();
    if (list.isEmpty())
        clearRows();
    for (const NetworkDevice& d : list) {
        NetworkDeviceInfo info = fromStore(d);
        // A device is recognised by its MAC, so one that comes back with a new address updates its
        // old row.
        auto it = info.mac ? std::find_if(devices_.begin(), devices_.end(),
                                          [&](const NetworkDeviceInfo& row) { return row.mac == info.mac; })
                           : devices_.end();
        if (it == devices_.end()) {
            devices_.push_back(std::move(info));
        } else {
            // Must come before the assignment, which would overwrite the row's earlier time.
            info.firstSeen = it->firstSeen;
            *it = std::move(info);
        }
    }
}

int CNetworkModel::rowCount(const QModelIndex&) const { return static_cast<int>(devices_.size()); }

int CNetworkModel::columnCount(const QModelIndex&) const { return 3; }

// The column matters only for DisplayRole; the other roles answer the same in any column.
QVariant CNetworkModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount())
        return {};
    const NetworkDeviceInfo& d = devices_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case MacAddressRole:
        return macText(d.mac);
    case AddressPrefixRole:
    case AddressSuffixRole: {
        QString prefix, suffix;
        splitAddress(d.address, d.prefixLength, &prefix, &suffix);
        return role == AddressPrefixRole ? prefix : suffix;
    }
    case LabelRole:
        return d.label;
    case VendorRole:
        return d.vendor;
    case FirstSeenRole:
        return d.firstSeen;
    case InterfaceNameRole:
        return d.interfaceName;
    case AddressModeRole:
        return addressMode_;
    case HostNameRole: {
        if (!proxy_ || d.address.family() == IpAdress::None)
            return QString();
        // Asked on each call, so a name that becomes known later shows at the next repaint without
        // a refresh.
        const auto answer = proxy_->hostnames()->hostname(d.address);
        return answer ? QString::fromStdString(answer->name) : QString();
    }
    case Qt::DisplayRole:
        if (index.column() == 2)
            return formatDateTime(static_cast<time_t>(d.firstSeen.toSecsSinceEpoch()), 6);
        return {};
    default:
        return {};
    }
}

// Stores nothing and reports failure, yet still notifies the listeners of modelChanged.
bool CNetworkModel::setData(const QModelIndex&, const QVariant&, int)
{
    emit modelChanged();
    return false;
}

QVariant CNetworkModel::headerData(int section, Qt::Orientation, int role) const
{
    if (role == Qt::DisplayRole) {
        // Translated once, on the first call, so the translator must be installed before then.
        static const QString titles[] = {
            QCoreApplication::translate("Strings::NetworkPage", "Device", "network table header"),
            QCoreApplication::translate("Strings::NetworkPage", "Info", "network table header"),
            QCoreApplication::translate("Strings::NetworkPage", "First seen", "network table header"),
        };
        if (section >= 0 && section < 3)
            return titles[section];
        return {};
    }
    if (role == Qt::BackgroundRole)
        return CSkinInfo::instance().color(116);
    return {};
}

// Takes a role where Qt passes a column, and always sorts ascending. The role is remembered even
// if it has no case below; the rows then keep their order.
void CNetworkModel::sort(int role, Qt::SortOrder)
{
    sortRole_ = role;
    const auto by = [this](auto less) {
        emit layoutAboutToBeChanged();
        std::sort(devices_.begin(), devices_.end(), less);
        emit layoutChanged();
    };
    switch (role) {
    // An empty optional compares less than any value, so rows without a MAC come first.
    case MacAddressRole:
        by([](const NetworkDeviceInfo& a, const NetworkDeviceInfo& b) { return a.mac < b.mac; });
        break;
    case AddressPrefixRole:
        by([](const NetworkDeviceInfo& a, const NetworkDeviceInfo& b) { return a.address < b.address; });
        break;
    case VendorRole:
        // QString's operator< compares UTF-16 code units.
        by([](const NetworkDeviceInfo& a, const NetworkDeviceInfo& b) { return a.vendor < b.vendor; });
        break;
    case FirstSeenRole:
        by([](const NetworkDeviceInfo& a, const NetworkDeviceInfo& b) { return a.firstSeen < b.firstSeen; });
        break;
    default:
        break;
    }
    emit modelChanged();
}
