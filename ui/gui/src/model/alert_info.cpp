/*
 * Turns one alert into a record the interface can question without knowing the wire format. The
 * constructor for service data decodes the payload once, by kind. The typed getters then go
 * through payload<M>(), which gives null for another kind, so the yes/no questions built on them
 * answer false instead of failing. Extra details hang on a second, untyped pointer whose real
 * class follows from type_, and the setters guard that pairing. Application and interval data are
 * looked up through the proxy.
 */
#include "alert_info.h"

#include "alerts_data.h"
#include "data_proxy.h"

#include <iptools/mac_address.h>
#include <libpkt/alerts/handler_kinds.h>
#include <libpkt/parse_peer.h>
#include <libpkt/proto/alerts/alerts.pb.h>

#include <algorithm>

namespace pa = zorvane::libpkt::alerts;
namespace pd = zorvane::libpkt::data;

// The service's handler number is cast straight to the kind, so a number with no enumerator is
// kept as it is.
AlertInfo::AlertInfo(CDataProxy* proxy, const pd::alert_data_t& data)
    : id_(data.id()), type_(static_cast<AlertType_e>(data.hid())), importance_(data.importance().value()),
      time_(static_cast<std::int64_t>(data.timestamp())), flags_(data.flags().value()), proxy_(proxy)
{
    // Has to run after the initialisers: it reads type_ to choose the message class and hands
    // proxy_ to the away report.
    decodePayload(data);
}

// For alerts that come without a service message: importance and flags stay 0 and there is no
// payload. Details, if the kind has them, are added later through the setters.
AlertInfo::AlertInfo(CDataProxy* proxy, std::uint32_t id, AlertType_e type, std::int64_t time)
    : id_(id), type_(type), time_(time), proxy_(proxy)
{}

// Leaves payload_ null when there is no data, the kind has no message class or the bytes do not
// parse, so a non-null payload_ means a fully parsed message.
void AlertInfo::decodePayload(const pd::alert_data_t& data)
{
    // The common-state alert is the service's own record; the program shows it as of no kind.
    if (!data.has_data() || int(type_) == int(pd::alert_handler_t::hid_handlers_common_state_mntr_k))
        return;
    std::shared_ptr<google::protobuf::MessageLite> payload = zorvane::libpkt::alerts::new_alert_payload(type_);
    if (!payload)
        return;
    // A payload that does not parse is dropped: the alert keeps its title and shows no
    // details, rather than the defaults of an empty message (an application 0, no host).
    if (!zorvane::libpkt::parse_peer(*payload, data.data())) {
        // An away report with unreadable data still gets details, an interval from 0 to 0 with
        // empty lists, so awayReport() is not null for it.
        if (type_ == AwayReport)
            details_ = std::make_shared<IntervalDetails>();
        return;
    }
    // Stored only after parsing succeeded; from here on the message is const and shared by copies
    // of the record.
    payload_ = payload;
    if (type_ == AwayReport) {
        // Filled while still local and mutable, because details_ gives only const access
        // afterwards.
        auto details = std::make_shared<IntervalDetails>();
        details->fillFromAwayReport(*static_cast<const pa::away_report_t*>(payload.get()), proxy_);
        details_ = details;
    }
}

void AlertInfo::setIntervalDetails(IntervalDetails* details)
{
    // Wrapped before the kind is tested, so details given to an alert of the wrong kind are
    // deleted, not leaked. Starting from the typed pointer also makes details_ run the right
    // destructor although it points to void.
    std::shared_ptr<IntervalDetails> owned(details);
    if (type_ == AwayReport || type_ == SnoozeOff)
        details_ = owned;
}

void AlertInfo::setAppVerifyDetails(AppVerifyDetails* details)
{
    // Same scheme as setIntervalDetails(). The test below is what lets appId() cast details_ back
    // to AppVerifyDetails.
    std::shared_ptr<AppVerifyDetails> owned(details);
    if (type_ == VirusScanClean || type_ == VirusScanFailed)
        details_ = owned;
}

// The pointers returned by this and the following getters belong to payload_; they stay valid only
// while this record or a copy of it holds the message.
const pa::network_access_mntr_t* AlertInfo::networkAccessPayload() const
{
    return payload<pa::network_access_mntr_t>();
}
const pa::file_modification_mntr_t* AlertInfo::systemFilePayload() const
{
    return payload<pa::file_modification_mntr_t>();
}
const pa::device_list_mntr_t* AlertInfo::deviceListPayload() const { return payload<pa::device_list_mntr_t>(); }
const pa::app_info_mntr_t* AlertInfo::appInfoPayload() const { return payload<pa::app_info_mntr_t>(); }
const pa::away_report_t* AlertInfo::awayPayload() const { return payload<pa::away_report_t>(); }
const pa::arp_table_mntr_t* AlertInfo::arpPayload() const { return payload<pa::arp_table_mntr_t>(); }
const pa::overall_traffic_mntr_t* AlertInfo::trafficLimitPayload() const
{
    return payload<pa::overall_traffic_mntr_t>();
}
const pa::proxy_mntr_t* AlertInfo::proxyPayload() const { return payload<pa::proxy_mntr_t>(); }
const pa::dns_addrs_mntr_t* AlertInfo::dnsPayload() const { return payload<pa::dns_addrs_mntr_t>(); }
const pa::inet_access_mntr_t* AlertInfo::internetAccessPayload() const { return payload<pa::inet_access_mntr_t>(); }
const pa::remote_clients_mntr_t* AlertInfo::remoteClientPayload() const { return payload<pa::remote_clients_mntr_t>(); }
const pa::suspicious_hosts_mntr_t* AlertInfo::suspiciousHostPayload() const
{
    return payload<pa::suspicious_hosts_mntr_t>();
}
const pa::device_usage_mntr_t* AlertInfo::deviceUsagePayload() const { return payload<pa::device_usage_mntr_t>(); }
const pa::ipnet_mntr_t* AlertInfo::networkDevicePayload() const { return payload<pa::ipnet_mntr_t>(); }
const pa::alert_handler_update_mntr_t* AlertInfo::settingsChangePayload() const
{
    return payload<pa::alert_handler_update_mntr_t>();
}

// False covers both another device and an alert that is not about device usage; check type() where
// the difference matters.
bool AlertInfo::isCameraAlert() const
{
    const auto* p = deviceUsagePayload();
    return p != nullptr && p->device() == pa::device_usage_mntr_t::camera_k;
}

bool AlertInfo::isDeviceActivated() const
{
    const auto* p = deviceUsagePayload();
    return p != nullptr && p->action() == pa::device_usage_mntr_t::activated_k;
}

// False does not prove that the connection is down: an alert of any other kind gives false too.
bool AlertInfo::isInternetAvailable() const
{
    const auto* p = internetAccessPayload();
    return p != nullptr && p->state() == pa::inet_access_mntr_t::connected_k;
}

bool AlertInfo::isRemoteClientConnected() const
{
    const auto* p = remoteClientPayload();
    return p != nullptr && p->action().action() == pd::ctrl_remote_client_action_t::connected_k;
}

// True for the nearing level alone; every other level of a traffic alert gives false.
bool AlertInfo::isNearingLimit() const
{
    const auto* p = trafficLimitPayload();
    return p != nullptr && p->level() == pa::overall_traffic_mntr_t::level_nearing_k;
}

bool AlertInfo::isDeviceQuit() const
{
    const auto* p = networkDevicePayload();
    return p != nullptr && p->action() == pa::ipnet_mntr_t::device_left_k;
}

bool AlertInfo::hasAddedDnsAddresses() const
{
    const auto* p = dnsPayload();
    return p != nullptr && p->added_size() > 0;
}

bool AlertInfo::hasRemovedDnsAddresses() const
{
    const auto* p = dnsPayload();
    return p != nullptr && p->removed_size() > 0;
}

// Each kind keeps the id in its own place. When the result is false, id is left as the caller set
// it.
bool AlertInfo::appId(std::uint32_t& id) const
{
    switch (type_) {
    case NetworkAccess:
        if (const auto* p = networkAccessPayload()) {
            id = p->app().id();
            return true;
        }
        return false;
    case AppInfo:
        if (const auto* p = appInfoPayload()) {
            id = p->app_id();
            return true;
        }
        return false;
    case SuspiciousHosts:
        if (const auto* p = suspiciousHostPayload()) {
            id = p->app_id();
            return true;
        }
        return false;
    case DeviceUsage:
        if (const auto* p = deviceUsagePayload()) {
            id = p->app_id();
            return true;
        }
        return false;
    case VirusScanClean:
    case VirusScanFailed:
        // The cast holds because setAppVerifyDetails() is the only way details reach these two
        // kinds.
        if (details_) {
            id = static_cast<const AppVerifyDetails*>(details_.get())->appId;
            return true;
        }
        return false;
    default:
        return false;
    }
}

bool AlertInfo::hasApp() const
{
    // A scan result counts as having an application even before its details are set, when appId()
    // would still fail.
    if (type_ == VirusScanClean || type_ == VirusScanFailed)
        return true;
    std::uint32_t id = 0;
    // The id 0xFFFFFFFF is treated as naming no application.
    return appId(id) && id != 0xFFFFFFFFu;
}

// Compares in 64 bits, so an id is never taken for a negative number: 0xFFFFFFFF becomes
// 4294967295 and does not match a wanted -1.
bool AlertInfo::refersToApp(std::int64_t wanted) const
{
    std::uint32_t id = 0;
    return appId(id) && static_cast<std::int64_t>(id) == wanted;
}

// Use out only when the result is true.
bool AlertInfo::app(AppDescriptor& out) const
{
    if (type_ == NetworkAccess) {
        const auto* p = networkAccessPayload();
        if (p == nullptr)
            return false;
        // A network access alert carries the whole descriptor, so this works without a proxy.
        out.assign(AppDescriptor(p->app()));
        return true;
    }
    // These are the kinds appId() handles, less NetworkAccess; a kind added there must be added
    // here too, or its application is not looked up.
    if (type_ != AppInfo && type_ != SuspiciousHosts && type_ != DeviceUsage && type_ != VirusScanClean &&
        type_ != VirusScanFailed)
        return false;
    std::uint32_t id = 0;
    if (!appId(id) || proxy_ == nullptr)
        return false;
    // The look-up takes a signed id, so 0xFFFFFFFF is passed as -1.
    return proxy_->findApp(static_cast<std::int32_t>(id), out);
}

// The kind test comes before the cast because details_ may hold AppVerifyDetails instead. The
// result can still be null for the right kind, when no details were set.
const IntervalDetails* AlertInfo::awayReport() const
{
    if (type_ != AwayReport && type_ != SnoozeOff)
        return nullptr;
    return static_cast<const IntervalDetails*>(details_.get());
}

// Gives an upper-case address, or an empty string if the alert is of another kind, has no address
// or carries bytes that do not form one.
QString AlertInfo::deviceMac() const
{
    const auto* p = networkDevicePayload();
    if (p == nullptr || !p->has_mac())
        return {};
    const auto mac = zorvane::iptools::mac_address_t::from_bytes(reinterpret_cast<const std::uint8_t*>(p->mac().data()),
                                                                 p->mac().size());
    if (!mac)
        return {};
    return QString::fromStdString(mac->to_string()).toUpper();
}

namespace {
// Keeps the order and any duplicates of the message; addresses that are not IPv4 pass through as
// constructed.
QList<IpAdress> dnsList(const google::protobuf::RepeatedPtrField<pd::ip_addr_t>& list)
{
    QList<IpAdress> out;
    for (const auto& a : list) {
        IpAdress addr(a);
        if (addr.family() == IpAdress::IPv4) {
            // Host byte order on the wire; the value keeps network order in memory.
            const std::uint32_t v = a.ipv4();
            addr = IpAdress::fromIPv4(((v & 0xFF) << 24) | ((v & 0xFF00) << 8) | ((v >> 8) & 0xFF00) | (v >> 24));
        }
        out.append(addr);
    }
    return out;
}
}  // namespace

QList<IpAdress> AlertInfo::addedDnsAddresses() const
{
    const auto* p = dnsPayload();
    return p != nullptr ? dnsList(p->added()) : QList<IpAdress>();
}

QList<IpAdress> AlertInfo::removedDnsAddresses() const
{
    const auto* p = dnsPayload();
    return p != nullptr ? dnsList(p->removed()) : QList<IpAdress>();
}

// Without a proxy only the bounds are set and the lists stay as they were. With one, three queries
// run at once, so decoding an away report costs three look-ups over its interval.
void IntervalDetails::fill(std::int64_t from_, std::int64_t to_, CDataProxy* proxy)
{
    from = from_;
    to = to_;
    if (proxy == nullptr)
        return;
    proxy->appsStatistics(from, to, apps, true, -1, -1, false, 4, false);
    proxy->hostsStatistics(from, to, hosts, true, -1, -1, false, 4);
    proxy->alerts()->alertsBetween(from, to, alerts, -1, false);
}

void IntervalDetails::fillFromAwayReport(const pa::away_report_t& report, CDataProxy* proxy)
{
    fill(static_cast<std::int64_t>(report.begin()), static_cast<std::int64_t>(report.end()), proxy);
}
