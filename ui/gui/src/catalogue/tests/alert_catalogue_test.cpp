// The alert catalogue: texts by type and payload, pictures by variant, every alert kind
// the service raises, and the traffic-limit picture.
#include <alert_catalogue.h>
#include <alert_info.h>
#include <shell/formatting.h>
#include <shell/testing/gui_test.h>

#include <libcore/time/clock.h>
#include <libpkt/proto/alerts/alerts.pb.h>

#include <gtest/gtest.h>

#include <QPainter>
#include <QSvgRenderer>

#include <functional>

namespace pa = zorvane::libpkt::alerts;
namespace pd = zorvane::libpkt::data;
namespace clk = zorvane::libcore::clock;

namespace {

// Gives the raw bytes of the UTF-16 code units in host byte order, without a terminator: "ann"
// becomes 6 bytes. The length is passed explicitly because the high byte of a Latin letter is zero
// and would end a C string early.
std::string utf16(const QString& s)
{
    return std::string(reinterpret_cast<const char*>(s.utf16()), std::size_t(s.size()) * 2);
}

// Builds an alert from a bare type number, which is cast to the handler enum unchecked so that the
// tests can also pass numbers such as 3 or 0. The payload is serialised before the call returns,
// so callers may hand in a local message.
AlertInfo alert(std::int32_t type, const google::protobuf::MessageLite* payload = nullptr)
{
    pd::alert_data_t d;
    d.set_id(1);
    d.set_hid(static_cast<pd::alert_handler_t::handlers_e>(type));
    // A fixed time keeps the alert the same from run to run.
    d.set_timestamp(1700000000);
    // With no payload the data field stays unset. The rows named WithoutPayload rely on this to
    // reach the texts an alert has from its type alone.
    if (payload)
        d.set_data(payload->SerializeAsString());
    return AlertInfo(nullptr, d);
}

// One row of the table: how to build an alert and what it must show. The alert is made by a
// function called in the test body, so none is built while the static table is initialised, before
// main runs.
struct TextCase {
    const char* name;
    std::function<AlertInfo()> make;
    QString title;
    QString description;
    QString tray;
    // Name of the picture icon() must return, then the one trayIcon() must return.
    const char* list;
    const char* trayIcon;
};

// GoogleTest finds this by argument type and prints the row's name for a parameter, where it would
// otherwise dump the bytes of the struct.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class AlertTexts : public ::testing::TestWithParam<TextCase> {};

// Pictures are compared by cache key, which matches when two pixmaps share the same data. The test
// therefore holds only while alertPixmap() returns the same stored pixmap for a name on every call
// and the alert passes it on unpainted.
TEST_P(AlertTexts, TitleDescriptionsAndPictures)
{
    const TextCase& c = GetParam();
    const AlertInfo a = c.make();
    EXPECT_EQ(a.title(), c.title);
    EXPECT_EQ(a.description(), c.description);
    EXPECT_EQ(a.trayDescription(), c.tray);
    EXPECT_EQ(a.icon().cacheKey(), alertPixmap(QLatin1String(c.list)).cacheKey()) << c.list;
    EXPECT_EQ(a.trayIcon().cacheKey(), alertPixmap(QLatin1String(c.trayIcon)).cacheKey()) << c.trayIcon;
    // A null pixmap has the key 0, so two missing pictures would compare equal above; this check
    // rules that out for the tray.
    EXPECT_FALSE(a.trayIcon().isNull());
}

// Starts a payload with the event alone. The rows add the publisher or version fields that the
// event needs, and leave some out on purpose.
pa::app_info_mntr_t appInfo(pa::app_info_mntr_t::events_e e)
{
    pa::app_info_mntr_t p;
    p.set_event(e);
    return p;
}

// The list picture is the tray picture's name with a 2 added, except in InternetBack, ScanClean
// and ScanFailed, where the two names differ. Types 3, 0 and 101 expect empty texts and the
// default pictures. The scan and snooze rows at the end use the other AlertInfo constructor, which
// takes a kind instead of a message.
const TextCase textCases[] = {
    {"UnknownType3", [] { return alert(3); }, "", "", "", "default_icon2.png", "default_icon.png"},
    {"UnknownType0", [] { return alert(0); }, "", "", "", "default_icon2.png", "default_icon.png"},
    {"CommonState101", [] { return alert(101); }, "", "", "", "default_icon2.png", "default_icon.png"},
    {"AwayTitleOnly", [] { return alert(6); }, "While you were away...", "", "", "away2.png", "away.png"},
    {"FirstActivity", [] { return alert(1); }, "First network activity", "First network connection initiated.",
     "First network connection initiated.", "new_app2.png", "new_app.png"},
    {"PublisherNewEmpty",
     [] {
         // The new publisher is left unset, which the description must spell out as "empty value".
         // The tray text is a shorter sentence that names neither publisher.
         auto p = appInfo(pa::app_info_mntr_t::publisher_changed_k);
         p.set_old_publisher(utf16("Acme Ltd"));
         return alert(5, &p);
     },
     "Application info changed", "The application publisher changed from \"Acme Ltd\" to empty value.",
     "Application publisher name changed.", "app_info_changed2.png", "app_info_changed.png"},
    {"VersionChanged",
     [] {
         // The old version has a major number alone and must read "2.0": a missing minor number is
         // shown as 0, while a missing build adds nothing.
         auto p = appInfo(pa::app_info_mntr_t::version_changed_k);
         p.mutable_old_version()->set_major(2);
         p.mutable_new_version()->set_major(2);
         p.mutable_new_version()->set_minor(1);
         return alert(5, &p);
     },
     "Application info changed", "The application version changed from \"2.0\" to \"2.1\".",
     "Application version changed.", "app_info_changed2.png", "app_info_changed.png"},
    {"VersionWithBuildAndRevision",
     [] {
         auto p = appInfo(pa::app_info_mntr_t::version_changed_k);
         p.mutable_old_version()->set_major(6);
         p.mutable_old_version()->set_minor(1);
         // A build number becomes the third part, giving "6.1.7601".
         p.mutable_old_version()->set_build(7601);
         p.mutable_new_version()->set_major(10);
         // A revision without a build does not show: the expected text is "10.0", with no trace of
         // the 7.
         p.mutable_new_version()->set_revision(7);
         return alert(5, &p);
     },
     "Application info changed", "The application version changed from \"6.1.7601\" to \"10.0\".",
     "Application version changed.", "app_info_changed2.png", "app_info_changed.png"},
    {"ArpMacChanged",
     [] {
         pa::arp_table_mntr_t p;
         p.set_action(pa::arp_table_mntr_t::mac_changed_k);
         p.mutable_ip()->set_family(pd::ip_addr_t::ipv4_k);
         // On a little-endian host this value lies in memory as the bytes 0A 00 00 01, which read
         // in order give the address.
         p.mutable_ip()->set_ipv4(0x0100000A);  // 10.0.0.1 in network order
         // The length 6 is needed because both addresses contain zero bytes; built from the bare
         // literal, this string would be empty. The expected text prints each byte in hex without
         // padding, so 00 becomes 0 and 0a becomes a.
         p.set_old_mac(std::string("\x00\x1b\x44\x11\x3a\xb7", 6));
         p.set_new_mac(std::string("\x0a\x00\x00\x00\x00\x01", 6));
         return alert(7, &p);
     },
     "ARP table content changed", "IP: 10.0.0.1, Old MAC: 0-1b-44-11-3a-b7, New MAC: a-0-0-0-0-1",
     "IP: 10.0.0.1, Old MAC: 0-1b-44-11-3a-b7, New MAC: a-0-0-0-0-1", "arp2.png", "arp.png"},
    {"ArpAdded",
     [] {
         pa::arp_table_mntr_t p;
         // An added entry keeps the title and pictures of its type but has no description, unlike
         // a changed address.
         p.set_action(pa::arp_table_mntr_t::added_k);
         return alert(7, &p);
     },
     "ARP table content changed", "", "", "arp2.png", "arp.png"},
    {"ProxySystem",
     [] {
         pa::proxy_mntr_t p;
         // Changes of 5 with no user name expect the system wording. The next row has 4 and a
         // name, and expects the sentence about that user.
         p.set_changes(5);
         return alert(9, &p);
     },
     "Proxy settings changed", "System proxy server settings were changed.",
     "System proxy server settings were changed.", "proxy_changed2.png", "proxy_changed.png"},
    {"ProxyUser",
     [] {
         pa::proxy_mntr_t p;
         p.set_changes(4);
         p.set_user_name(utf16("ann"));
         return alert(9, &p);
     },
     "Proxy settings changed", "The proxy server settings were changed for ann.",
     "The proxy server settings were changed for ann.", "proxy_changed2.png", "proxy_changed.png"},
    {"ProxyNoChange",
     [] {
         pa::proxy_mntr_t p;
         // With no change flagged both texts are empty, while the title and the pictures still
         // come from the type.
         p.set_changes(0);
         return alert(9, &p);
     },
     "Proxy settings changed", "", "", "proxy_changed2.png", "proxy_changed.png"},
    {"DnsWithoutPayload", [] { return alert(10); }, "DNS server settings changed", "", "DNS address was changed.",
     "dns_changed2.png", "dns_changed.png"},
    {"InternetLostWithoutPayload", [] { return alert(11); }, "Internet access changed", "Internet connection was lost.",
     "Internet connection was lost.", "internet_off2.png", "internet_off.png"},
    {"InternetBack",
     [] {
         pa::inet_access_mntr_t p;
         // The connected state switches the texts and the list picture, but the tray picture stays
         // internet_off.png, the same as for a lost connection.
         p.set_state(pa::inet_access_mntr_t::connected_k);
         return alert(11, &p);
     },
     "Internet access changed", "Internet connection now available.", "Internet connection now available.",
     "internet_on2.png", "internet_off.png"},
    {"RemoteClientIn",
     [] {
         pa::remote_clients_mntr_t p;
         // The payload's action is itself a message holding an action value, hence the two steps.
         // It decides the title as well as the text and pictures, so this row and the next share
         // type 12 but not the title.
         p.mutable_action()->set_action(pd::ctrl_remote_client_action_t::connected_k);
         return alert(12, &p);
     },
     "Zorvane client connection", "Zorvane remote client connected.", "Zorvane remote client connected.",
     "user_in2.png", "user_in.png"},
    {"RemoteClientOut",
     [] {
         pa::remote_clients_mntr_t p;
         p.mutable_action()->set_action(pd::ctrl_remote_client_action_t::disconnected_k);
         return alert(12, &p);
     },
     "Zorvane client disconnection", "Zorvane remote client disconnected.", "Zorvane remote client disconnected.",
     "user_out2.png", "user_out.png"},
    {"Suspicious", [] { return alert(13); }, "Suspicious host connection",
     "You connected to a suspicious host, but don't panic. Visit our help page FAQ.",
     "Your device communicated suspiciously.", "susp_host_access2.png", "susp_host_access.png"},
    {"MicWithoutPayload", [] { return alert(14); }, "Microphone usage", "", "", "cam2.png", "cam.png"},
    {"CameraOn",
     [] {
         pa::device_usage_mntr_t p;
         // The device picks the title and the noun at the end of the sentence, the action picks
         // the verb. With no payload, as in the row before, the title is the microphone's but the
         // pictures are cam2.png and cam.png.
         p.set_device(pa::device_usage_mntr_t::camera_k);
         p.set_action(pa::device_usage_mntr_t::activated_k);
         p.set_device_name(utf16("HD Webcam"));
         return alert(14, &p);
     },
     "Camera usage", "The application has activated the \"HD Webcam\" camera.",
     "The application has activated the \"HD Webcam\" camera.", "cam2.png", "cam.png"},
    {"MicOff",
     [] {
         pa::device_usage_mntr_t p;
         p.set_device(pa::device_usage_mntr_t::microphone_k);
         // Deactivating selects the micoff pictures, and the noun for this device is "mic", not
         // the "Microphone" of the title.
         p.set_action(pa::device_usage_mntr_t::deactivated_k);
         p.set_device_name(utf16("Built-in"));
         return alert(14, &p);
     },
     "Microphone usage", "The application has deactivated the \"Built-in\" mic.",
     "The application has deactivated the \"Built-in\" mic.", "micoff2.png", "micoff.png"},
    {"DeviceLeft",
     [] {
         pa::ipnet_mntr_t p;
         p.set_action(pa::ipnet_mntr_t::device_left_k);
         // The vendor opens the sentence: "Acme" gives "Acme device quit the network."
         p.set_vendor(utf16("Acme"));
         return alert(15, &p);
     },
     "Network device monitor", "Acme device quit the network.", "Acme device quit the network.", "ipnet_off2.png",
     "ipnet_off.png"},
    {"SettingsChangedMask2",
     [] {
         pa::alert_handler_update_mntr_t p;
         // The title is taken from the monitor named here, not from type 100, so a settings alert
         // carries the title of what was changed.
         p.set_id(pd::alert_handler_t::hid_overall_traffic_mntr_k);
         p.set_changes(2);
         return alert(100, &p);
     },
     "Bandwidth overage monitor", "Bandwidth overage monitor settings changed.",
     "Bandwidth overage monitor settings changed.", "settings_changed2.png", "settings_changed.png"},
    {"SettingsChangedMask0",
     [] {
         pa::alert_handler_update_mntr_t p;
         p.set_id(pd::alert_handler_t::hid_overall_traffic_mntr_k);
         // The same message with changes 0 and no state has nothing to report, so just the title
         // and the pictures remain.
         p.set_changes(0);
         return alert(100, &p);
     },
     "Bandwidth overage monitor", "", "", "settings_changed2.png", "settings_changed.png"},
    {"SettingsOnWithChanges",
     [] {
         pa::alert_handler_update_mntr_t p;
         p.set_id(pd::alert_handler_t::hid_proxy_mntr_k);
         p.set_changes(3);
         // A state together with non-zero changes yields one combined sentence; the two rows above
         // leave the state unset.
         p.set_state(pd::alert_handler_t::state_on_k);
         return alert(100, &p);
     },
     "Proxy settings monitor", "Proxy settings monitor is now on with changed settings.",
     "Proxy settings monitor is now on with changed settings.", "settings_changed2.png", "settings_changed.png"},
    {"ScanClean", [] { return AlertInfo(nullptr, 0, AlertInfo::VirusScanClean, 0); }, "Virus scan",
     "Application successfully scanned.", "Application successfully scanned.", "default_icon2.png", "clean.png"},
    {"ScanFailed", [] { return AlertInfo(nullptr, 0, AlertInfo::VirusScanFailed, 0); }, "Virus scan",
     "Application virus scan failed.", "Application virus scan failed.", "default_icon2.png", "infected.png"},
    {"SnoozeOff", [] { return AlertInfo(nullptr, 0, AlertInfo::SnoozeOff, 0); }, "Snooze mode off",
     "Snooze mode deactivated.", "Snooze mode deactivated.", "snooze_off2.png", "snooze_off.png"},
};

// The generator turns each row's name into the test's suffix, as in
// Catalogue/AlertTexts.TitleDescriptionsAndPictures/ArpAdded. GoogleTest requires these names to
// be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Catalogue, AlertTexts, ::testing::ValuesIn(textCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AlertCatalogue, SnoozeOnDescribesWhatIsLeftOfTheDay)
{
    // The clock counts milliseconds while the alert's time is in seconds. The alert is never
    // handed this clock; the expectations need the time it reads to follow it.
    clk::manual_clock_t clock(1'700'000'000'000LL);
    const AlertInfo a(nullptr, 0, AlertInfo::SnoozeOn, 1'700'000'000 - 3600);
    EXPECT_EQ(a.title(), "Snooze mode on");
    // Snoozing began 3600 s ago, and the expected rest is 86400 - 3600 + 1 = 82801 s.
    EXPECT_EQ(a.description(), QString("Notifications disabled for %1.").arg(formatDuration(82801)));
    // One minute later the same object must report 82741 s, so the text has to be worked out on
    // each call and not stored when the alert is made.
    clock.step(60'000);
    EXPECT_EQ(a.description(), QString("Notifications disabled for %1.").arg(formatDuration(82741)));
}

// Every kind the service raises has its name, its title and a picture of its own; the
// engine's common-state record has neither name nor title and the default pictures.
TEST(AlertCatalogue, EveryKindTheServiceRaises)
{
    // Counts the kinds visited, so that a loop that skips some cannot pass unnoticed.
    int walked = 0;
    // The range runs over plain integers and may meet numbers that are no enum value; the validity
    // check drops those, as well as the "not set" value.
    for (int id = pd::alert_handler_t::handlers_e_MIN; id <= pd::alert_handler_t::handlers_e_MAX; ++id) {
        if (!pd::alert_handler_t::handlers_e_IsValid(id) || id == pd::alert_handler_t::hid_not_set_k)
            continue;
        ++walked;
        // Adds the id to every failure message below, as the checks themselves do not name it.
        SCOPED_TRACE(id);
        const AlertInfo a = alert(id);
        if (id == pd::alert_handler_t::hid_handlers_common_state_mntr_k) {
            EXPECT_TRUE(alertHandlerName(id).isEmpty());
            EXPECT_TRUE(a.title().isEmpty());
            EXPECT_EQ(a.trayIcon().cacheKey(), alertPixmap("default_icon.png").cacheKey());
            continue;
        }
        EXPECT_FALSE(alertHandlerName(id).isEmpty());
        EXPECT_FALSE(alertHandlerDescription(id).isEmpty());
        // This kind takes its title from the monitor in its payload, and the alerts here are built
        // without one.
        if (id != pd::alert_handler_t::hid_handler_update_mntr_k) {
            EXPECT_FALSE(a.title().isEmpty());
        }
        // Null is tested apart from the default picture: a null pixmap's key also differs from the
        // default's, so the next check alone would accept it.
        EXPECT_FALSE(a.trayIcon().isNull());
        EXPECT_NE(a.trayIcon().cacheKey(), alertPixmap("default_icon.png").cacheKey());
        EXPECT_FALSE(a.icon().isNull());
        EXPECT_NE(a.icon().cacheKey(), alertPixmap("default_icon2.png").cacheKey());
        // Stops the test here, because the next line dereferences the pointer.
        ASSERT_NE(a.graphRenderer(), nullptr);
        EXPECT_TRUE(a.graphRenderer()->isValid());
        // Sharing the renderer of type 0 would mean that the kind has no graph picture of its own.
        EXPECT_NE(a.graphRenderer(), alertTypeGraphRenderer(0));
        // The settings picture is given as a path, so it is loaded here; a path that names no
        // readable file leaves the renderer invalid.
        QSvgRenderer settings(alertTypeSettingsSvgPath(id));
        EXPECT_TRUE(settings.isValid()) << alertTypeSettingsSvgPath(id).toStdString();
    }
    // The count includes the common-state record, which is counted before its branch leaves the
    // loop body. Adding a kind to the enum means raising this number.
    EXPECT_EQ(walked, 16);
    EXPECT_TRUE(alertPointRenderer()->isValid());
    EXPECT_TRUE(alertGroupRenderer()->isValid());
    EXPECT_FALSE(awaySmallPixmap().isNull());
    EXPECT_FALSE(attentionPixmap().isNull());
    // Zero and these negative types must have a loadable settings picture too.
    for (int t : {-1, -2, -3, -4, 0})
        EXPECT_TRUE(QSvgRenderer(alertTypeSettingsSvgPath(t)).isValid()) << t;
}

// Both temporaries in the first check live until the end of the expression, so equal pointers mean
// one shared renderer and not a reused address. The other checks need a payload or a snooze state
// to select a different renderer.
TEST(AlertCatalogue, GraphVariantsFollowThePayload)
{
    EXPECT_EQ(alert(14).graphRenderer(), alert(14).graphRenderer());
    pa::device_usage_mntr_t cam;
    cam.set_device(pa::device_usage_mntr_t::camera_k);
    cam.set_action(pa::device_usage_mntr_t::deactivated_k);
    EXPECT_NE(alert(14, &cam).graphRenderer(), alert(14).graphRenderer());
    EXPECT_NE(AlertInfo(nullptr, 0, AlertInfo::SnoozeOn, 0).graphRenderer(), alertTypeGraphRenderer(-1));
}

// The limit picture: the amount (all of it, or three quarters near the limit) in two
// lines; the shared picture stays unpainted.
TEST(AlertCatalogue, TrafficLimitPicture)
{
    // Each row gives a limit, a level and the amount to be painted. Near 1000 that is 750, three
    // quarters; at the reached level, and with no level, it is the full 1000.
    struct {
        const char* name;
        // 64 bits wide, since the last row's 100 << 30 is 107374182400 and does not fit in 32; the
        // ULL suffix makes the shift itself 64-bit.
        std::uint64_t limit;
        pa::overall_traffic_mntr_t::levels_e level;
        std::uint64_t amount;
    } cases[] = {
        {"near", 1000, pa::overall_traffic_mntr_t::level_nearing_k, 750},
        {"reached", 1000, pa::overall_traffic_mntr_t::level_reached_k, 1000},
        {"none", 1000, pa::overall_traffic_mntr_t::level_none_k, 1000},
        {"big-near", 100ULL << 30, pa::overall_traffic_mntr_t::level_nearing_k, 75ULL << 30},
    };
    // Taken before any alert draws, to serve both as the unpainted reference in the loop and as
    // the proof afterwards that the shared picture did not change.
    const QImage plain = alertPixmap("limit2.png").toImage();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pa::overall_traffic_mntr_t p;
        p.set_limit(c.limit);
        p.set_level(c.level);
        const AlertInfo a = alert(8, &p);
        EXPECT_EQ(trafficLimitAmount(a), c.amount);
        const QPixmap drawn = a.icon();
        EXPECT_EQ(drawn.size(), alertPixmap("limit2.png").size());
        // Compares pixels and not cache keys: a detached copy has a new key even when nothing was
        // painted on it.
        EXPECT_NE(drawn.toImage(), plain);
        // One case is enlarged and saved for viewing; nothing is checked on the saved picture.
        if (std::string(c.name) == "big-near") {
            QImage big = drawn.toImage().scaled(128, 128, Qt::KeepAspectRatio, Qt::SmoothTransformation);
            zvgui_test::savePicture(big, "alert_limit_75GB.png");
        }
    }
    EXPECT_EQ(alertPixmap("limit2.png").toImage(), plain);
    // Without a payload: the plain picture.
    EXPECT_EQ(alert(8).icon().cacheKey(), alertPixmap("limit2.png").cacheKey());
    EXPECT_EQ(alert(8).description(), "");
    pa::overall_traffic_mntr_t p;
    // The level is left unset, and the text is still the one for a limit that was hit.
    p.set_limit(100ULL << 30);
    EXPECT_EQ(alert(8, &p).description(),
              QString("You just hit your %1 traffic limit.").arg(formatBytes(100ULL << 30)));
}

// A sheet of every tray and list picture, for the reviewer.
TEST(AlertCatalogue, PictureSheet)
{
    const char* names[] = {"new_app",
                           "file_changed",
                           "driver_changed",
                           "app_info_changed",
                           "away",
                           "arp",
                           "limit",
                           "proxy_changed",
                           "dns_changed",
                           "internet_off",
                           "internet_on",
                           "user_in",
                           "user_out",
                           "susp_host_access",
                           "cam",
                           "camoff",
                           "mic",
                           "micoff",
                           "ipnet",
                           "ipnet_off",
                           "settings_changed",
                           "snooze_on",
                           "snooze_off",
                           "clean",
                           "infected",
                           "default_icon"};
    // Counted from the array, so a new name enlarges the sheet by itself.
    const int n = int(sizeof names / sizeof names[0]);
    // Nine cells of 40 px to a row, with the number of rows rounded up: 26 names give (26 + 8) / 9
    // = 3 rows, a sheet of 360 x 120.
    QImage sheet(9 * 40, ((n + 8) / 9) * 40, QImage::Format_ARGB32);
    // A new QImage holds uninitialised pixels, which would show between the pictures.
    sheet.fill(Qt::white);
    QPainter painter(&sheet);
    for (int i = 0; i < n; ++i) {
        const QPixmap p = alertPixmap(QString::fromLatin1(names[i]) + ".png");
        // A missing picture ends the test at once. The painter is declared after the sheet, so on
        // that early return it is destroyed first, as it must be.
        ASSERT_FALSE(p.isNull()) << names[i];
        // Column and row come from the index, with a 4 px margin: picture 25 is in column 7, row
        // 2, and is drawn at (284, 84).
        painter.drawPixmap((i % 9) * 40 + 4, (i / 9) * 40 + 4, p);
    }
    // Painting must be finished before the image is read for saving.
    painter.end();
    zvgui_test::savePicture(sheet, "alert_icons.png");
}

}  // namespace
