// One row per alert kind. A new kind adds its row here; only a text or a picture
// that depends on the payload needs a line in alert_texts.cpp or alert_icons.cpp.
#include "alert_kind_rows.h"

#include <QCoreApplication>
#include <QString>

#include <iterator>

namespace {

// Keeps the texts and picture names that depend only on an alert's type in a constant table, and
// finds a row by a linear search on the signed id. The table holds untranslated source and comment
// pairs: QT_TRANSLATE_NOOP3 only marks a literal for Qt's extraction tool and leaves a braced pair
// behind. A text therefore takes two steps, first alertKindRow to pick the row and then alertText
// to translate one of its pairs. An id without a row and a row without a text both end as an empty
// string, so callers can chain the two calls without a check. Nothing here changes at run time.
constexpr AlertText none = {nullptr, nullptr};

// Handler ids, then the program's own alerts.
constexpr AlertKindRow rows[] = {
    {1,
     QT_TRANSLATE_NOOP3("Strings::Alerts", "First network activity",
                        "Alert name, is using in alerts table (in settings and in alert_settings_changed alert)"),
     QT_TRANSLATE_NOOP3("Strings::Alerts",
                        "Notify me if an application has initiated network activity for the first time.",
                        "First_network_activity alert description (in settings)"),
     QT_TRANSLATE_NOOP3("Strings::Alerts", "First network activity",
                        "Alert title, alerts us about app accessed network or internet for the first time"),
     QT_TRANSLATE_NOOP3("Strings::Alerts", "First network connection initiated.",
                        "First_network_activity alert description (in alerts tab table)"),
     none, "new_app2.png", "new_app.png", "new_app.svg", "new_app2.svg", nullptr},
    {2,
     QT_TRANSLATE_NOOP3("Strings::Alerts", "System file monitor",
                        "Alert name, is using in alerts table (in settings and in alert_settings_changed alert)"),
     QT_TRANSLATE_NOOP3("Strings::Alerts", "Notify me if \"hosts\" or \"lmhosts\" files are modified.",
                        "System_file_monitor alert description (in settings)"),
     QT_TRANSLATE_NOOP3("Strings::Alerts", "System file changed",
                        "Alert title, alerts us when some system file (like \"hosts\") was changed"),
     none, none, "file_changed2.png", "file_changed.png", "file_changed.svg", "file_changed2.svg", nullptr},
    {4,
     QT_TRANSLATE_NOOP3("Strings::Alerts", "Device list monitor",
                        "Alert name, is using in alerts table (in settings and in alert_settings_changed alert)"),
     QT_TRANSLATE_NOOP3("Strings::Alerts",
                        "Notify me if a networking device or driver has been added, removed, or changed.",
                        "Device_list_monitor alert description (in settings)"),
     QT_TRANSLATE_NOOP3("Strings::Alerts", "Device list changed",
                        "Alert title, alerts if some network related devices were changed"),
     none, none, "driver_changed2.png", "driver_changed.png", "driver_changed.svg", "driver_changed2.svg", nullptr},
    {5,
     QT_TRANSLATE_NOOP3("Strings::Alerts", "Application info monitor",
                        "Alert name, is using in alerts table (in settings and in alert_settings_changed alert)"),
     QT_TRANSLATE_NOOP3("Strings::Alerts",
                        "Notify me if a version, publisher, certificate, or executable of an application has changed.",
                        "Application_info_monitor alert description (in settings)"),
     QT_TRANSLATE_NOOP3("Strings::Alerts", "Application info changed",
                        "Alert title, alerts if some internet related apps were changed"),
     none, none, "app_info_changed2.png", "app_info_changed.png", "app_info_changed.svg", "app_info_changed2.svg",
     nullptr},
    {6,
     QT_TRANSLATE_NOOP3("Strings::Alerts", "While you were away",
                        "Alert name, is using in alerts table (in settings and in alert_settings_changed alert)"),
     QT_TRANSLATE_NOOP3("Strings::Alerts",
                        "Show me a brief summary of any significant network activity that occurred while my computer "
                        "was idle.",
                        "While_you_were_away alert description (in settings)"),
     QT_TRANSLATE_NOOP3("Strings::Alerts", "While you were away...",
                        "Alert title, alerts when while_you_were_away mode is over, shows summary of network activity"),
     none, none, "away2.png", "away.png", "away.svg", "away2.svg", nullptr},
    {7,
     QT_TRANSLATE_NOOP3("Strings::Alerts", "ARP spoofing detection",
                        "Alert name, is using in alerts table (in settings and in alert_settings_changed alert)"),
     QT_TRANSLATE_NOOP3("Strings::Alerts", "Notify me if my MAC address associated with my IP address was changed.",
                        "ARP_spoofing_detection alert description (in settings)"),
     QT_TRANSLATE_NOOP3("Strings::Alerts", "ARP table content changed",
                        "Alert title, alerts you about ARP spoofing incidents"),
     none, none, "arp2.png", "arp.png", "arp.svg", "arp2.svg", nullptr},
    {8,
     QT_TRANSLATE_NOOP3("Strings::Alerts", "Bandwidth overage monitor",
                        "Alert name, is using in alerts table (in settings and in alert_settings_changed alert)"),
     QT_TRANSLATE_NOOP3("Strings::Alerts",
                        "Notify me if this computer uses a certain amount of bandwidth over a specific time period.",
                        "Bandwidth_overage_monitor alert description (in settings)"),
     none, none, none, "limit2.png", "limit.png", "limit.svg", "limit2.svg", nullptr},
    {9,
     QT_TRANSLATE_NOOP3("Strings::Alerts", "Proxy settings monitor",
                        "Alert name, is using in alerts table (in settings and in alert_settings_changed alert)"),
     QT_TRANSLATE_NOOP3("Strings::Alerts", "Notify me if my proxy settings were changed.",
                        "Proxy_settings_monitor alert description (in settings)"),
     QT_TRANSLATE_NOOP3("Strings::Alerts", "Proxy settings changed",
                        "Alert title, alerts you about proxy using/changing"),
     none, none, "proxy_changed2.png", "proxy_changed.png", "proxy_changed.svg", "proxy_changed2.svg", nullptr},
    {10,
     QT_TRANSLATE_NOOP3("Strings::Alerts", "DNS server settings monitor",
                        "Alert name, is using in alerts table (in settings and in alert_settings_changed alert)"),
     QT_TRANSLATE_NOOP3("Strings::Alerts", "Notify me if my DNS server settings were changed or updated.",
                        "DNS_server_settings_monitor alert description (in settings)"),
     QT_TRANSLATE_NOOP3("Strings::Alerts", "DNS server settings changed",
                        "Alert title, alerts you about DNS changes in system"),
     none,
     QT_TRANSLATE_NOOP3("Strings::Alerts", "DNS address was changed.",
                        "DNS_server_settings_monitor alert short description of changing some "
                        "DNS addresses event (tray popup notification)"),
     "dns_changed2.png", "dns_changed.png", "dns_changed.svg", "dns_changed2.svg", nullptr},
    {11,
     QT_TRANSLATE_NOOP3("Strings::Alerts", "Internet access monitor",
                        "Alert name, is using in alerts table (in settings and in alert_settings_changed alert)"),
     QT_TRANSLATE_NOOP3("Strings::Alerts", "Notify me if my internet connection was disconnected or reconnected.",
                        "Internet_access_monitor alert description (in settings)"),
     QT_TRANSLATE_NOOP3("Strings::Alerts", "Internet access changed",
                        "Alert title, alerts you about loosing/restoring internet access"),
     none, none, "internet_off2.png", "internet_off.png", "internet_off.svg", "internet_off2.svg", nullptr},
    {12,
     QT_TRANSLATE_NOOP3("Strings::Alerts", "Remote Zorvane connections",
                        "Alert name, is using in alerts table (in settings and in alert_settings_changed alert)"),
     QT_TRANSLATE_NOOP3("Strings::Alerts", "Notify me of remote Zorvane connections.",
                        "Remote_client_connection alert description (in settings)"),
     none, none, none, "user_out2.png", "user_in.png", "user_in.svg", "user_in2.svg", nullptr},
    {13,
     QT_TRANSLATE_NOOP3("Strings::Alerts", "Suspicious hosts monitor",
                        "Alert name, is using in alerts table (in settings and in alert_settings_changed alert)"),
     QT_TRANSLATE_NOOP3("Strings::Alerts", "Notify me if an application initiated a connection to a suspicious host.",
                        "Suspicious_hosts_monitor alert description (in settings)"),
     QT_TRANSLATE_NOOP3("Strings::Alerts", "Suspicious host connection",
                        "Alert title, alerts you if you are trying to connect to suspicious host"),
     QT_TRANSLATE_NOOP3("Strings::Alerts",
                        "You connected to a suspicious host, but don't panic. Visit our help page FAQ.",
                        "Suspicious_hosts_monitor alert description (in alerts tab table)"),
     QT_TRANSLATE_NOOP3("Strings::Alerts", "Your device communicated suspiciously.",
                        "Suspicious_hosts_monitor alert short description of "
                        "addressing to suspicious host event (tray popup notification)"),
     "susp_host_access2.png", "susp_host_access.png", "susp_host_access.svg", "susp_host_access2.svg", nullptr},
    {14,
     QT_TRANSLATE_NOOP3("Strings::Alerts", "Camera and mic monitor",
                        "Alert name, is using in alerts table (in settings and in alert_settings_changed alert)"),
     QT_TRANSLATE_NOOP3("Strings::Alerts", "Notify me if an application is using my camera or microphone.",
                        "Device_usage_monitor alert description (in settings)"),
     none, none, none, "cam2.png", "cam.png", "cam.svg", "cam2.svg", nullptr},
    {15,
     QT_TRANSLATE_NOOP3("Strings::Alerts", "Network device monitor",
                        "Alert name, is using in alerts table (in settings and in alert_settings_changed alert)"),
     QT_TRANSLATE_NOOP3("Strings::Alerts", "Notify me about network device activity.",
                        "Ipnet alert description (in settings)"),
     QT_TRANSLATE_NOOP3("Strings::Alerts", "Network device monitor",
                        "Alert title, alerts you when some device leave or join LAN"),
     none, none, "ipnet2.png", "ipnet.png", "ipnet.svg", "ipnet2.svg", nullptr},
    {100,
     QT_TRANSLATE_NOOP3(
         "Strings::Alerts", "hid_handler_update_mntr_k",
         "Internal string, don't translate it. ( Alert name, is using in alerts table (in settings and in "
         "alert_settings_changed alert) )"),
     QT_TRANSLATE_NOOP3("Strings::Alerts", "hid_handler_update_mntr_k",
                        "Internal string, don't translate it. (Alert_settings_changed alert "
                        "description, user should never see this description)"),
     none, none, none, "settings_changed2.png", "settings_changed.png", "settings_changed.svg", "settings_changed.svg",
     nullptr},
    {-1, none, none,
     QT_TRANSLATE_NOOP3("Strings::Alerts", "Snooze mode on", "Alert title, alerts you when snooze mode begins"), none,
     none, "snooze_on2.png", "snooze_on.png", "default2.svg", "default2.svg", "snooze_on.svg"},
    {-2, none, none,
     QT_TRANSLATE_NOOP3("Strings::Alerts", "Snooze mode off", "Alert title, alerts you when snooze mode ends"),
     QT_TRANSLATE_NOOP3("Strings::Alerts", "Snooze mode deactivated.",
                        "Snooze_mode alert description (in alerts tab table)"),
     none, "snooze_off2.png", "snooze_off.png", "default2.svg", "default2.svg", "snooze_off.svg"},
    {-3, none, none,
     QT_TRANSLATE_NOOP3("Strings::Alerts", "Virus scan",
                        "Alert title, alerts you when scanning you initiated is finished"),
     QT_TRANSLATE_NOOP3("Strings::Alerts", "Application successfully scanned.",
                        "Virus_scanning alert description (in alerts tab table)"),
     none, "default_icon2.png", "clean.png", "default2.svg", "default2.svg", nullptr},
    {-4, none, none,
     QT_TRANSLATE_NOOP3("Strings::Alerts", "Virus scan",
                        "Alert title, alerts you when scanning you initiated is finished"),
     QT_TRANSLATE_NOOP3("Strings::Alerts", "Application virus scan failed.",
                        "Virus_scanning alert description (in alerts tab table)"),
     none, "default_icon2.png", "infected.png", "default2.svg", "default2.svg", nullptr},
};

// Stands in for every id the table lacks. It is kept outside rows so that alertKindRows does not
// list it as a kind. Its type is 0, not the id that was asked for: alertKindRow(3) finds no row
// and returns this one, with type 0, no texts and "default_icon.png" for the tray. Its four
// general picture names are set, so code that loads a picture for an unknown kind still has a name
// to use; only alertGraphIcon is null.
constexpr AlertKindRow otherKinds = {
    0, none, none, none, none, none, "default_icon2.png", "default_icon.png", "default2.svg", "default2.svg", nullptr};

}  // namespace

// Returns a reference into static storage, so callers may keep it or bind to one of its members
// for as long as the program runs. An unknown id is not an error and gives no signal beyond the
// returned row's type, which then differs from the argument. The one exception is the argument 0,
// which yields the fallback row with a matching type.
const AlertKindRow& alertKindRow(std::int32_t type)
{
    // The ids have gaps (2 is followed by 4, 15 by 100) and go below zero, so the id can't serve
    // as an array index and is compared row by row. The first match wins: a second row with the
    // same id would never be found here, though alertKindRows would still list it. Type 8, for
    // example, matches at the seventh row. The loop variable has to stay a reference, since
    // returning a copy would leave the caller with a dangling one.
    for (const auto& r : rows)
        if (r.type == type)
            return r;
    // Reached when no row matched. Handing back a full row instead of a null pointer is what lets
    // callers write alertKindRow(id).title directly, as the title and description code does in its
    // default branches.
    return otherKinds;
}

// Views the table itself, without a copy, in the order it is written: the positive ids first, then
// the negative ones. The fallback row is not part of it. The negative rows are included although
// their handlerName and handlerDescription are null, so a caller that lists handlers by name gets
// empty strings for those rows unless it leaves them out. Row 100 is included too, and its name is
// a marker that its own note says is not to be translated.
std::span<const AlertKindRow> alertKindRows() { return rows; }

// Translates on each call and caches nothing, so the result follows whatever translators are
// installed at that moment; a string that a caller stored earlier keeps its old language. The
// comment is part of the lookup key along with the source. Row 1 shows why: its name and its title
// are both "First network activity", and only their comments let a translator word them
// differently. Editing either half of a pair detaches it from its existing translation.
QString alertText(const AlertText& text)
{
    // Only the source decides whether there is a text. The early return gives an empty string,
    // which looks the same whether the row leaves the slot open or the id had no row at all.
    if (text.source == nullptr)
        return {};
    // The context has to be spelled exactly as in the QT_TRANSLATE_NOOP3 entries above, because Qt
    // looks up a translation by context, source and comment together. With no match, translate
    // returns the source, so a mismatch shows up as English text and not as an empty string or an
    // error.
    return QCoreApplication::translate("Strings::Alerts", text.source, text.comment);
}
