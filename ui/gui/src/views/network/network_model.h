#pragma once
// The devices of the local network, one row per MAC address, as a snapshot of the
// proxy's network store taken on refresh, and again by followStore() once the store
// changed. The first argument of sort() is a role.
#include <ip_address.h>

#include <QAbstractTableModel>
#include <QDateTime>
#include <QString>

#include <array>
#include <cstdint>
#include <deque>
#include <optional>

class CDataProxy;

struct NetworkDeviceInfo {
    IpAdress address;
    std::int32_t prefixLength = 24;
    QString interfaceName;
    QString label;
    QString vendor;
    QDateTime firstSeen;
    // Empty when the service sent no six-byte address: such a row matches no other.
    std::optional<std::array<std::uint8_t, 6>> mac;
};

// The address text cut where the network part ends (by the prefix length).
void splitAddress(const IpAdress& address, std::int32_t prefixLength, QString* prefix, QString* suffix);

class CNetworkModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Role {
        MacAddressRole = Qt::UserRole + 4,
        AddressPrefixRole = Qt::UserRole + 5,
        AddressSuffixRole = Qt::UserRole + 6,
        LabelRole = Qt::UserRole + 8,
        VendorRole = Qt::UserRole + 9,
        FirstSeenRole = Qt::UserRole + 10,
        InterfaceNameRole = Qt::UserRole + 11,
        AddressModeRole = Qt::UserRole + 12,
        HostNameRole = Qt::UserRole + 13,
    };

    CNetworkModel() = default;

    void setDataProxy(CDataProxy* proxy);
    void refresh();
    // Refreshes when the store changed since the rows were taken; whether it did.
    bool followStore();
    void setAddressMode(int mode) { addressMode_ = mode; }
    int addressMode() const { return addressMode_; }
    int sortRole() const { return sortRole_; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    void sort(int role, Qt::SortOrder order = Qt::AscendingOrder) override;

signals:
    void modelChanged();

private:
    void clearRows();
    void takeDevices();

    CDataProxy* proxy_ = nullptr;
    std::deque<NetworkDeviceInfo> devices_;
    int sortRole_ = 0;
    int addressMode_ = 0;
    std::uint64_t takenRevision_ = 0;
};
