#pragma once
// The computer's network adapters and the devices seen on their networks.
#include "ip_address.h"
#include "message_sink.h"

#include <iptools/mac_address.h>

#include <QDateTime>
#include <QList>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace zorvane::libpkt::proto {
class network_info_reply_t;
class network_info_update_t;
}  // namespace zorvane::libpkt::proto

struct NetworkDevice {
    IpAdress address;
    std::uint32_t prefixLength = 24;
    QString adapterName;
    QString deviceName;
    QString vendor;
    QDateTime firstSeen;
    // Empty when the service sent anything but six bytes.
    std::optional<zorvane::iptools::mac_address_t> mac;
};

class CNetwork {
public:
    CNetwork();

    bool requestData(const MessageSinkPtr& session);
    void onReply(const zorvane::libpkt::proto::network_info_reply_t& msg);
    void onUpdate(const zorvane::libpkt::proto::network_info_update_t& msg);
    void onSessionStopped(const MessageSinkPtr& session);
    QList<NetworkDevice> devices() const;
    bool isReceived() const;
    // Grows with every change of the lists, so a view retakes them only when they changed.
    std::uint64_t revision() const;

    struct Private;

private:
    std::shared_ptr<Private> d;
};
