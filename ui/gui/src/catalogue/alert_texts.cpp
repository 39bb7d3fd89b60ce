// The texts of alerts: titles, long and short descriptions, handler names.
#include "alert_catalogue.h"
#include "alert_kind_rows.h"

#include <alert_info.h>
#include <ip_address.h>
#include <shell/formatting.h>

#include <libcore/time/clock.h>
#include <libpkt/proto/alerts/alerts.pb.h>

#include <QCoreApplication>

namespace pa = zorvane::libpkt::alerts;
namespace pd = zorvane::libpkt::data;

// Builds the words shown for an alert: its title, its long description and its short tray text.
// Each of the three first handles the types or events whose wording depends on the alert's
// contents, then falls back to the fixed row for the type, and the tray text falls back once more
// to the long description. Payload pointers are tested before use, and a null one gives an empty
// text. Small helpers turn payload bytes, versions and hardware addresses into strings before they
// fill the %1 markers. This function uses the same translation context as the rows, so both sets
// of texts share one catalogue.
QString Strings::Alerts::tr(const char* sourceText, const char* disambiguation, int n)
{
    return QCoreApplication::translate("Strings::Alerts", sourceText, disambiguation, n);
}

namespace {

// Payload strings are std::string objects that carry UTF-16 bytes. Reading them with
// QString::fromStdString, which expects UTF-8, would garble them, so payload text goes through
// here.
QString text(const std::string& utf16) { return utf16BytesToQString(utf16); }

QString versionText(const pd::version_t& v)
{
    // A major part of 0 counts as no version, whatever the other parts hold. The empty result is
    // what makes quotedOrEmpty print its placeholder.
    if (v.major() == 0)
        return {};
    QString s = QString::number(v.major()) + QLatin1Char('.') + QString::number(v.minor());
    if (v.build() != 0) {
        s += QLatin1Char('.') + QString::number(v.build());
        // The revision is written only behind a nonzero build, so the position of a part always
        // tells which one it is.
        if (v.revision() != 0)
            s += QLatin1Char('.') + QString::number(v.revision());
    }
    return s;
}

}  // namespace

// Keeps a "changed from %1 to %2" sentence readable when one side has no value. The placeholder
// stays without quotes, which sets it apart from a publisher whose name is literally those words.
QString quotedOrEmpty(const QString& t)
{
    if (t.isEmpty())
        return Strings::Alerts::tr(
            "empty value", "empty value is using when old or new publisher (or version) doesn't have any name.");
    return QLatin1Char('"') + t + QLatin1Char('"');
}

// Writes the bytes in order as lowercase hex without padding, so 00 1A 0B gives "0-1a-b". The
// length is not checked, and an empty input gives an empty string.
QString macBytesText(const std::string& bytes)
{
    QStringList parts;
    // The loop variable is unsigned because plain char may be signed, and bytes from 0x80 up would
    // then turn into negative numbers.
    for (unsigned char b : bytes)
        parts << QString::number(b, 16);
    return parts.join(QLatin1Char('-'));
}

// Handler ids and alert types share one number range, so the same row lookup serves both. An id
// without a row gives an empty name.
QString alertHandlerName(std::int32_t id) { return alertText(alertKindRow(id).handlerName); }

QString alertHandlerDescription(std::int32_t id) { return alertText(alertKindRow(id).handlerDescription); }

// Only the texts that the payload (or the alert's time) chooses are written below;
// every other one is its kind's row.
QString AlertInfo::title() const
{
    // A kind whose row has a null title needs a case here; otherwise the default branch would give
    // it an empty title.
    switch (type_) {
    case OverallTraffic:
        if (isNearingLimit())
            return Strings::Alerts::tr(
                "Nearing traffic limit",
                "Alert title, alerts you when you are close (75%) to overriding your internet traffic limit");
        return Strings::Alerts::tr("Traffic limit reached",
                                   "Alert title, alerts you when you override your internet traffic limit");
    case RemoteClients:
        if (isRemoteClientConnected())
            return Strings::Alerts::tr("Zorvane client connection",
                                       "Alert title, alerts about connection to remote server");
        return Strings::Alerts::tr("Zorvane client disconnection",
                                   "Alert title, alerts about disconection from remote server");
    case DeviceUsage:
        if (isCameraAlert())
            return Strings::Alerts::tr("Camera usage", "Alert title, alerts you when some app capture your camera");
        return Strings::Alerts::tr("Microphone usage", "Alert title, alerts you when some app capture your microphone");
    case HandlerUpdate:
        // The title is the name of the handler whose settings changed, found through the id in the
        // payload and not through this alert's own type. With id 2 it reads "System file monitor".
        if (const auto* p = settingsChangePayload())
            return alertHandlerName(p->id());
        return {};
    default:
        return alertText(alertKindRow(type_).title);
    }
}

namespace {

QString deviceListDescription(const AlertInfo& a)
{
    const auto* p = a.deviceListPayload();
    if (!p)
        return {};
    // Only action 0 means added; any other value is worded as a removal.
    if (p->action() == 0)
        return Strings::Alerts::tr("Device \"%1\" was added.",
                                   "Device_list_monitor alert description, %1 is the device name (in alerts tab table)")
            .arg(text(p->description()));
    return Strings::Alerts::tr("Device \"%1\" was removed.",
                               "Device_list_monitor alert description, %1 is the device name  (in alerts tab table)")
        .arg(text(p->description()));
}

QString appInfoDescription(const AlertInfo& a)
{
    const auto* p = a.appInfoPayload();
    if (!p)
        return {};
    // There is no default label, so a compiler that checks enum switches can point out an event
    // added later. A value that matches no case leaves the switch and gives an empty text.
    switch (p->event()) {
    case pa::app_info_mntr_t::signature_lost_k:
        return Strings::Alerts::tr("The application is no longer signed.",
                                   "Application_info_monitor alert description (in alerts tab table)");
    case pa::app_info_mntr_t::publisher_changed_k:
        // Each arg call replaces the lowest numbered marker left, so the old value must be passed
        // before the new one. A translation may still put %2 ahead of %1.
        return Strings::Alerts::tr(
                   "The application publisher changed from %1 to %2.",
                   "Application_info_monitor alert description; %1 and %2 are publisher names (in alerts tab "
                   "table)")
            .arg(quotedOrEmpty(text(p->old_publisher())))
            .arg(quotedOrEmpty(text(p->new_publisher())));
    case pa::app_info_mntr_t::version_changed_k:
        return Strings::Alerts::tr(
                   "The application version changed from %1 to %2.",
                   "Application_info_monitor alert description; %1 and %2 are versions (in alerts tab table)")
            .arg(quotedOrEmpty(versionText(p->old_version())))
            .arg(quotedOrEmpty(versionText(p->new_version())));
    case pa::app_info_mntr_t::executable_changed_k:
        return Strings::Alerts::tr("The application executable changed.",
                                   "Application_info_monitor alert description (in alerts tab table)");
    }
    return {};
}

QString proxyDescription(const AlertInfo& a)
{
    const auto* p = a.proxyPayload();
    if (!p)
        return {};
    // The two low bits select the system text and the next two the text for one user. The system
    // text wins when both groups are set: changes of 5 has bits 1 and 4, and 5 & 3 is 1, so the
    // user is not named. A value of 4 gets past this test and names the user; 0 or 16 matches
    // neither and gives an empty text.
    if (p->changes() & 3u)
        return Strings::Alerts::tr("System proxy server settings were changed.",
                                   "Proxy_settings_monitor alert description (in alerts tab table)");
    if (p->changes() & 12u)
        return Strings::Alerts::tr("The proxy server settings were changed for %1.",
                                   "Proxy_settings_monitor alert description; %1 - username whose proxy has been "
                                   "changed (in alerts tab table)")
            .arg(text(p->user_name()));
    return {};
}

QString deviceUsageDescription(const AlertInfo& a)
{
    const auto* p = a.deviceUsagePayload();
    if (!p)
        return {};
    const QString name = text(p->device_name());
    if (a.isCameraAlert()) {
        const char* note = "Camera usage alert description (in alerts tab table)";
        if (a.isDeviceActivated())
            return Strings::Alerts::tr("The application has activated the \"%1\" camera.", note).arg(name);
        return Strings::Alerts::tr("The application has deactivated the \"%1\" camera.", note).arg(name);
    }
    const char* note = "Microphone usage alert description (in alerts tab table)";
    if (a.isDeviceActivated())
        return Strings::Alerts::tr("The application has activated the \"%1\" mic.", note).arg(name);
    return Strings::Alerts::tr("The application has deactivated the \"%1\" mic.", note).arg(name);
}

QString settingsChangeDescription(const AlertInfo& a)
{
    const auto* p = a.settingsChangePayload();
    if (!p)
        return {};
    const char* note = "Alert_settings_changed alert description; %1 is an alert name (in alerts tab table)";
    const QString name = alertHandlerName(p->id());
    // Any state other than state_on_k is worded as off.
    const bool on = p->state() == pd::alert_handler_t::state_on_k;
    // Bit 1 says the handler was switched and bit 2 that its settings changed. Higher bits are
    // dropped first so that the equality tests below still match: changes of 5 becomes 1 and reads
    // "is now on" or "is now off". A result of 0 gives an empty text.
    const std::uint32_t mask = p->changes() & 3u;
    if (mask == 3u)
        return (on ? Strings::Alerts::tr("%1 is now on with changed settings.", note)
                   : Strings::Alerts::tr("%1 is now off with changed settings.", note))
            .arg(name);
    if (mask == 1u)
        return (on ? Strings::Alerts::tr("%1 is now on.", note) : Strings::Alerts::tr("%1 is now off.", note))
            .arg(name);
    // The on or off state is left out here, since it did not change.
    if (mask == 2u)
        return Strings::Alerts::tr("%1 settings changed.", note).arg(name);
    return {};
}

}  // namespace

QString AlertInfo::description() const
{
    switch (type_) {
    case FileModification:
        // The two parts are joined with nothing between them, so a separator appears only if the
        // directory ends with one.
        if (const auto* p = systemFilePayload())
            return text(p->directory()) + text(p->file_name());
        return {};
    case DeviceList:
        return deviceListDescription(*this);
    case AppInfo:
        return appInfoDescription(*this);
    case ArpTable:
        // Only a mac_changed_k action has a sentence. Any other action, like a null payload, gives
        // an empty text.
        if (const auto* p = arpPayload(); p && p->action() == pa::arp_table_mntr_t::mac_changed_k)
            return Strings::Alerts::tr("IP: %1, Old MAC: %2, New MAC: %3",
                                       "ARP_spoofing_detection alert description (in alerts tab table)")
                .arg(IpAdress(p->ip()).toString())
                .arg(macBytesText(p->old_mac()))
                .arg(macBytesText(p->new_mac()));
        return {};
    case OverallTraffic:
        if (const auto* p = trafficLimitPayload()) {
            const char* note =
                "Bandwidth_overage_monitor alert description; %1 is a limit, like 100GB (in alerts tab table)";
            // The 75% is fixed wording; isNearingLimit makes the choice, and only the limit itself
            // is filled in.
            if (isNearingLimit())
                return Strings::Alerts::tr("You used 75% of your %1 traffic limit.", note).arg(formatBytes(p->limit()));
            return Strings::Alerts::tr("You just hit your %1 traffic limit.", note).arg(formatBytes(p->limit()));
        }
        return {};
    case Proxy:
        return proxyDescription(*this);
    case DnsAddrs:
        if (const auto* p = dnsPayload())
            return Strings::Alerts::tr(
                       "DNS address connection %1 was changed.",
                       "DNS_server_settings_monitor alert description; %1 - DNS description (in alerts tab table)")
                .arg(text(p->description()));
        return {};
    case InetAccess:
        if (isInternetAvailable())
            return Strings::Alerts::tr("Internet connection now available.",
                                       "Internet_access_monitor alert description (in alerts tab table)");
        return Strings::Alerts::tr("Internet connection was lost.",
                                   "Internet_access_monitor alert description (in alerts tab table)");
    case RemoteClients:
        if (isRemoteClientConnected())
            return Strings::Alerts::tr("Zorvane remote client connected.",
                                       "Remote_client_connection alert description (in alerts tab table)");
        return Strings::Alerts::tr("Zorvane remote client disconnected.",
                                   "Remote_client_connection alert description (in alerts tab table)");
    case DeviceUsage:
        return deviceUsageDescription(*this);
    case Ipnet:
        if (const auto* p = networkDevicePayload()) {
            const char* note = "Network usage alert description (in alerts tab table)";
            if (isDeviceQuit())
                return Strings::Alerts::tr("%1 device quit the network.", note).arg(text(p->vendor()));
            return Strings::Alerts::tr("%1 device joined the network.", note).arg(text(p->vendor()));
        }
        return {};
    case HandlerUpdate:
        return settingsChangeDescription(*this);
    case SnoozeOn: {
        // The remaining time is worked out again on each call, so the same alert shows a shorter
        // interval later on. With time_ at 1000 and now at 4600, 1000 + 86401 - 4600 leaves 82801
        // seconds, one second over 23 hours. This needs time_ to be in wall clock seconds too.
        const std::int64_t now = zorvane::libcore::clock::wall_seconds();
        return Strings::Alerts::tr(
                   "Notifications disabled for %1.",
                   "Snooze_mode alert description; %1 is time interval for snooze mode (in alerts tab table)")
            .arg(formatDuration(time_ + 86401 - now));
    }
    default:
        return alertText(alertKindRow(type_).description);
    }
}

QString AlertInfo::trayDescription() const
{
    // Only publisher and version changes have a short form of their own, which leaves out the old
    // and new values. Other events, and a null payload, go on to the row and then to the long
    // description.
    if (type_ == AppInfo) {
        if (const auto* p = appInfoPayload()) {
            if (p->event() == pa::app_info_mntr_t::publisher_changed_k)
                return Strings::Alerts::tr(
                    "Application publisher name changed.",
                    "Application_info_monitor alert short description of changing app's publisher event (tray "
                    "popup notification)");
            if (p->event() == pa::app_info_mntr_t::version_changed_k)
                return Strings::Alerts::tr(
                    "Application version changed.",
                    "Application_info_monitor alert short description of changing app's version event (tray "
                    "popup notification)");
        }
    }
    // The source pointer is tested, not the translated string. Rows 10 and 13 set a tray text, so
    // type 10 stops here with "DNS address was changed."; for the other rows the long description
    // is used.
    if (const AlertText& t = alertKindRow(type_).trayText; t.source != nullptr)
        return alertText(t);
    return description();
}
