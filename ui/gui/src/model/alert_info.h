/*
 * Defines a small value type that can be copied freely: the decoded message and the details are
 * shared between copies through pointers to const, while id, flags and the other plain fields are
 * each copy's own. The kind in type_ decides which class stands behind both shared pointers, so it
 * has no setter. The interval details hold alerts themselves, which is why they are only declared
 * before the record and defined after it.
 */
#pragma once
// The program's record of one alert, its payload decoded once by type.
#include "app_descriptor.h"
#include "ip_address.h"
#include "traffic_queries.h"

#include <libpkt/alerts/alert_kinds.h>

#include <QList>
#include <QMetaType>
#include <QString>

#include <cstdint>
#include <deque>
#include <memory>

namespace google::protobuf {
class MessageLite;
}
namespace zorvane::libpkt::data {
class alert_data_t;
}

class CDataProxy;
class QPixmap;
class QSvgRenderer;

struct IntervalDetails;
struct AppVerifyDetails;

class AlertInfo {
public:
    // Service numbers are cast to this type, so the positive values must stay equal to the handler
    // ids on the wire. The fixed underlying type makes a number without a name here, such as 16, a
    // valid value as well.
    enum AlertType_e : std::int32_t {
        Unknown = 0,
        NetworkAccess = 1,
        FileModification = 2,
        DeviceList = 4,
        AppInfo = 5,
        AwayReport = 6,
        ArpTable = 7,
        OverallTraffic = 8,
        Proxy = 9,
        DnsAddrs = 10,
        InetAccess = 11,
        RemoteClients = 12,
        SuspiciousHosts = 13,
        DeviceUsage = 14,
        Ipnet = 15,
        HandlerUpdate = 100,
        SnoozeOn = -1,
        SnoozeOff = -2,
        VirusScanClean = -3,
        VirusScanFailed = -4,
    };

    AlertInfo() = default;
    AlertInfo(CDataProxy* proxy, const zorvane::libpkt::data::alert_data_t& data);
    AlertInfo(CDataProxy* proxy, std::uint32_t id, AlertType_e type, std::int64_t time);

    // Both setters take ownership whatever the kind, so pass an object made with new and do not
    // touch the pointer afterwards.
    void setIntervalDetails(IntervalDetails* details);
    void setAppVerifyDetails(AppVerifyDetails* details);

    std::uint32_t id() const { return id_; }
    AlertType_e type() const { return type_; }
    std::uint32_t importance() const { return importance_; }
    std::int64_t time() const { return time_; }
    std::uint32_t flags() const { return flags_; }
    // Changes this copy alone; other copies keep their flags and the service is not told.
    void setFlags(std::uint32_t f) { flags_ = f; }
    CDataProxy* dataProxy() const { return proxy_; }
    // False for an alert made without service data and also for one whose data could not be
    // parsed.
    bool hasPayload() const { return payload_ != nullptr; }
    // The payload when the alert is of the kind that carries class M (libpkt's table of kinds).
    template <typename M>
    const M* payload() const
    {
        // Worked out at compile time, so asking for a class that belongs to no kind fails to build
        // instead of returning null at run time.
        constexpr std::int32_t kind = zorvane::libpkt::alerts::kind_of_payload<M>();
        static_assert(kind != 0, "a payload of no alert kind");
        // This comparison is all that makes the unchecked cast below right: decodePayload() must
        // create the class that the table names for type_.
        if (type_ != kind || !payload_)
            return nullptr;
        return static_cast<const M*>(payload_.get());
    }

    const zorvane::libpkt::alerts::network_access_mntr_t* networkAccessPayload() const;
    const zorvane::libpkt::alerts::file_modification_mntr_t* systemFilePayload() const;
    const zorvane::libpkt::alerts::device_list_mntr_t* deviceListPayload() const;
    const zorvane::libpkt::alerts::app_info_mntr_t* appInfoPayload() const;
    const zorvane::libpkt::alerts::away_report_t* awayPayload() const;
    const zorvane::libpkt::alerts::arp_table_mntr_t* arpPayload() const;
    const zorvane::libpkt::alerts::overall_traffic_mntr_t* trafficLimitPayload() const;
    const zorvane::libpkt::alerts::proxy_mntr_t* proxyPayload() const;
    const zorvane::libpkt::alerts::dns_addrs_mntr_t* dnsPayload() const;
    const zorvane::libpkt::alerts::inet_access_mntr_t* internetAccessPayload() const;
    const zorvane::libpkt::alerts::remote_clients_mntr_t* remoteClientPayload() const;
    const zorvane::libpkt::alerts::suspicious_hosts_mntr_t* suspiciousHostPayload() const;
    const zorvane::libpkt::alerts::device_usage_mntr_t* deviceUsagePayload() const;
    const zorvane::libpkt::alerts::ipnet_mntr_t* networkDevicePayload() const;
    const zorvane::libpkt::alerts::alert_handler_update_mntr_t* settingsChangePayload() const;

    bool isCameraAlert() const;
    bool isDeviceActivated() const;
    bool isInternetAvailable() const;
    bool isRemoteClientConnected() const;
    bool isNearingLimit() const;
    bool isDeviceQuit() const;
    bool hasAddedDnsAddresses() const;
    bool hasRemovedDnsAddresses() const;
    bool hasApp() const;
    // A wanted id below zero matches no alert, since ids are unsigned.
    bool refersToApp(std::int64_t appId) const;
    bool app(AppDescriptor& out) const;
    // Also answers for SnoozeOff, whose interval is set from outside and not decoded.
    const IntervalDetails* awayReport() const;
    QString deviceMac() const;
    QList<IpAdress> addedDnsAddresses() const;
    QList<IpAdress> removedDnsAddresses() const;

    // What the user reads and sees of the alert. Defined by the alert catalogue
    // (catalogue/), which needs Qt Gui and Svg; the model itself stays Qt Core only.
    QString title() const;
    QString description() const;
    QString trayDescription() const;
    QPixmap icon() const;
    const QPixmap& trayIcon() const;
    QSvgRenderer* graphRenderer() const;
    // The list picture of a traffic-limit alert with its amount written on it.
    QPixmap drawLimit() const;

private:
    void decodePayload(const zorvane::libpkt::data::alert_data_t& data);
    // The application id the alert names, when it names one.
    bool appId(std::uint32_t& id) const;

    std::uint32_t id_ = 0;
    AlertType_e type_ = Unknown;
    std::uint32_t importance_ = 0;
    std::int64_t time_ = 0;
    std::uint32_t flags_ = 0;
    // Null unless the service's data parsed as the class of type_.
    std::shared_ptr<const google::protobuf::MessageLite> payload_;
    // IntervalDetails for AwayReport and SnoozeOff, AppVerifyDetails for the two scan kinds, null
    // for the rest. Test type_ before casting.
    std::shared_ptr<const void> details_;
    // Not owned: the proxy must outlive the record and its copies. May be null, in which case
    // look-ups through it are skipped by app() and IntervalDetails::fill().
    CDataProxy* proxy_ = nullptr;
};

struct IntervalDetails {
    std::int64_t from = 0;
    std::int64_t to = 0;
    AppHostsStatistics apps;
    HostAppsStatistics hosts;
    // Full records, so an away report found within the interval can carry details of its own.
    std::deque<AlertInfo> alerts;

    void fill(std::int64_t from, std::int64_t to, CDataProxy* proxy);
    void fillFromAwayReport(const zorvane::libpkt::alerts::away_report_t& report, CDataProxy* proxy);
};

struct AppVerifyDetails {
    // AlertInfo passes on the default 0 like any other id, so set it before handing the details
    // over.
    std::uint32_t appId = 0;
};

// Lets an alert travel in a QVariant, for example as the data of a model's item. It needs the
// complete class, so it follows the definition.
Q_DECLARE_METATYPE(AlertInfo)
