/*
 * Checks how alert kind numbers map to payload, settings and cache classes and to a default state,
 * and how a requested settings change is split into an accepted and a refused part. The kind tests
 * reach the mapping through the factories and through find_alert_kind, and compare the protobuf
 * type names they get. The settings tests start from the built-in defaults, hand a serialised
 * request to an apply function, and look at both the returned split and the settings object, which
 * is updated in place. Each test builds its own objects, so their order does not matter.
 */
#include <libpkt/alerts/handler_kinds.h>

#include <gtest/gtest.h>

#include <string>

namespace zorvane::libpkt::alerts {
namespace {

TEST(handler_kinds, classes_and_default_state_per_kind)
{
    const auto on = data::alert_handler_t_state_e_state_on_k;
    const auto off = data::alert_handler_t_state_e_state_off_k;
    const auto none = data::alert_handler_t_state_e_state_not_set_k;
    struct case_t {
        std::uint32_t kind;
        const char* payload;
        const char* settings;
        const char* cache;
        data::alert_handler_t_state_e state;
    };
    // An empty name means that the factory must return null for that kind. The ids 0, 3, 16 and
    // 102 have no classes and no default state, and stand for the unset value, a gap and the
    // numbers just past a declared run.
    const case_t cases[] = {
        {0, "", "", "", none},
        {1, "network_access_mntr_t", "", "network_access_cache_t", on},
        {2, "file_modification_mntr_t", "", "file_modification_cache_t", on},
        {3, "", "", "", none},
        {4, "device_list_mntr_t", "", "device_list_cache_t", on},
        {5, "app_info_mntr_t", "", "app_info_cache_t", on},
        {6, "away_report_t", "", "", off},
        {7, "arp_table_mntr_t", "", "arp_table_cache_t", on},
        {8, "overall_traffic_mntr_t", "overall_traffic_settings_t", "overall_traffic_cache_t", off},
        {9, "proxy_mntr_t", "", "proxy_cache_t", on},
        {10, "dns_addrs_mntr_t", "", "dns_addrs_cache_t", on},
        {11, "inet_access_mntr_t", "", "", off},
        {12, "remote_clients_mntr_t", "", "", on},
        {13, "suspicious_hosts_mntr_t", "", "suspicious_hosts_cache_t", on},
        {14, "device_usage_mntr_t", "", "", off},
        {15, "ipnet_mntr_t", "ipnet_mntr_settings_t", "", off},
        {16, "", "", "", none},
        {100, "alert_handler_update_mntr_t", "", "", on},
        {101, "alert_handlers_common_state_mntr_t", "", "", on},
        {102, "", "", "", none},
    };
    // Turns a null pointer into an empty string, so that missing classes compare with the table
    // like any others. Otherwise it removes the package: "zorvane.libpkt.alerts.app_info_mntr_t"
    // becomes "app_info_mntr_t".
    auto name_of = [](const std::unique_ptr<google::protobuf::MessageLite>& m, const std::string& package) {
        if (!m)
            return std::string();
        const std::string n = m->GetTypeName();
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test. It is an EXPECT because the ASSERT macros return without a value and cannot
        // be used in a lambda that returns a string.
        EXPECT_EQ(n.rfind(package, 0), 0u) << n;
        return n.substr(package.size());
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.kind);
        EXPECT_EQ(name_of(new_alert_payload(c.kind), "zorvane.libpkt.alerts."), c.payload);
        EXPECT_EQ(name_of(new_handler_settings(c.kind), "zorvane.libpkt.alerts.settings."), c.settings);
        EXPECT_EQ(name_of(new_handler_cache(c.kind), "zorvane.libpkt.alerts.cache."), c.cache);
        EXPECT_EQ(default_handler_state(c.kind), c.state);
    }
}

// Every declared kind but 0 has one row, in id order; a payload or settings
// class names its kind.
TEST(handler_kinds, one_row_per_declared_kind)
{
    // These checks run at compile time, so the lookups have to remain constexpr: making one a
    // runtime function stops this file from compiling.
    static_assert(kind_of_payload<device_usage_mntr_t>() == data::alert_handler_t_handlers_e_hid_device_usage_mntr_k);
    static_assert(kind_of_settings<settings::ipnet_mntr_settings_t>() ==
                  data::alert_handler_t_handlers_e_hid_ipnet_mntr_k);
    // A class that is not an alert payload maps to the unset kind instead of failing to compile.
    static_assert(kind_of_payload<data::alert_data_t>() == data::alert_handler_t_handlers_e_hid_not_set_k);
    static_assert(find_alert_kind(3) == nullptr && find_alert_kind(0) == nullptr);

    int rows = 0;
    // Walks the whole numeric range of the enumeration, gaps included, so a row for an undeclared
    // id such as 3 or 16 is noticed too.
    for (int id = data::alert_handler_t::handlers_e_MIN; id <= data::alert_handler_t::handlers_e_MAX; ++id) {
        SCOPED_TRACE(id);
        const alert_kind_t* k = find_alert_kind(static_cast<std::uint32_t>(id));
        // Kind 0 is a declared value and passes IsValid, but it has no row, so it needs its own
        // condition.
        if (id == 0 || !data::alert_handler_t_handlers_e_IsValid(id)) {
            EXPECT_EQ(k, nullptr);
            continue;
        }
        ASSERT_NE(k, nullptr);
        ++rows;
        const auto made = new_alert_payload(static_cast<std::uint32_t>(id));
        ASSERT_NE(made, nullptr);
        // A handler is named after the payload class it raises, and its id after the handler.
        const std::string payload = made->GetTypeName();
        // Kind 101 cannot follow the naming rule: its payload alert_handlers_common_state_mntr_t
        // would give hid_alert_handlers_common_state_mntr_k, while the declared name is
        // hid_handlers_common_state_mntr_k. A row without a handler name skips the comparison.
        if (!k->handler.empty()) {
            EXPECT_EQ("zorvane.libpkt.alerts." + std::string(k->handler), payload);
            const std::string handler(k->handler);
            // Dropping the last two characters removes "_t": device_usage_mntr_t becomes
            // hid_device_usage_mntr_k.
            EXPECT_EQ(data::alert_handler_t_handlers_e_Name(k->id),
                      "hid_" + handler.substr(0, handler.size() - 2) + "_k");
        }
    }
    // The loop counts one row per declared id, so a second row for the same id, or a row with an
    // undeclared id, makes the table longer than the count.
    EXPECT_EQ(rows, static_cast<int>(std::size(alert_kinds_k)));
    for (std::size_t i = 1; i < std::size(alert_kinds_k); ++i)
        EXPECT_LT(alert_kinds_k[i - 1].id, alert_kinds_k[i].id);
}

TEST(handler_kinds, builtin_settings)
{
    const auto t = default_overall_traffic_settings();
    EXPECT_EQ(t.mode(), settings::overall_traffic_settings_t_modes_e_mode_interval_k);
    EXPECT_EQ(t.local_traffic(), settings::overall_traffic_settings_t_states_e_all_traffic_k);
    EXPECT_EQ(t.direction(), settings::overall_traffic_settings_t_directions_e_direction_total_k);
    // The value is 150 * 2^30, which does not fit in 32 bits.
    EXPECT_EQ(t.limit(), 161061273600ull);
    EXPECT_EQ(t.interval(), settings::overall_traffic_settings_t_intervals_e_interval_month_k);
    EXPECT_EQ(t.start_day(), 1u);
    // A getter also returns a value for an absent field, so presence is checked separately.
    EXPECT_TRUE(t.has_local_traffic());

    EXPECT_EQ(default_ipnet_mntr_settings().mode(), settings::ipnet_mntr_settings_t_modes_e_new_devices_only_k);
}

TEST(handler_kinds, traffic_limit_settings_change)
{
    using S = settings::overall_traffic_settings_t;
    // The three functions build the request and the two parts expected from it. A field that
    // repeats the current value belongs in neither part.
    struct case_t {
        const char* what;
        void (*request)(S&);
        void (*accepted)(S&);
        void (*refused)(S&);
        bool mode_changed, interval_changed, start_day_changed;
    };
    const case_t cases[] = {
        {"zero limit refused, new direction taken",
         [](S& r) {
             // Fields are judged one by one: the refused limit of 0 does not hold back the
             // direction sent in the same request.
             r.set_limit(0);
             r.set_direction(settings::overall_traffic_settings_t_directions_e_direction_in_k);
         },
         [](S& a) { a.set_direction(settings::overall_traffic_settings_t_directions_e_direction_in_k); },
         [](S& f) { f.set_limit(0); }, false, false, false},
        {"start day 32 refused", [](S& r) { r.set_start_day(32); }, [](S&) {}, [](S& f) { f.set_start_day(32); }, false,
         false, false},
        {"start day 0 refused", [](S& r) { r.set_start_day(0); }, [](S&) {}, [](S& f) { f.set_start_day(0); }, false,
         false, false},
        {"start day 31 taken", [](S& r) { r.set_start_day(31); }, [](S& a) { a.set_start_day(31); }, [](S&) {}, false,
         false, true},
        {"repeated values change nothing", [](S& r) { r = default_overall_traffic_settings(); }, [](S&) {}, [](S&) {},
         false, false, false},
        {"new mode", [](S& r) { r.set_mode(settings::overall_traffic_settings_t_modes_e_mode_start_day_k); },
         [](S& a) { a.set_mode(settings::overall_traffic_settings_t_modes_e_mode_start_day_k); }, [](S&) {}, true,
         false, false},
        {"new interval and limit",
         [](S& r) {
             r.set_interval(settings::overall_traffic_settings_t_intervals_e_interval_week_k);
             r.set_limit(5);
         },
         [](S& a) {
             // Set in the opposite order from the request. That makes no difference, since
             // serialisation writes fields by number and not in the order they were set.
             a.set_limit(5);
             a.set_interval(settings::overall_traffic_settings_t_intervals_e_interval_week_k);
         },
         [](S&) {}, false, true, false},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts again from the defaults for each case, because the call below changes this
        // object.
        S current = default_overall_traffic_settings();
        S req, acc, ref;
        c.request(req);
        c.accepted(acc);
        c.refused(ref);
        const auto got = apply_overall_traffic_change(current, req.SerializeAsString());
        // Reports only whether the bytes could be read. A request whose values are all refused
        // still counts as parsed.
        EXPECT_TRUE(got.parsed);
        EXPECT_EQ(got.accepted.SerializeAsString(), acc.SerializeAsString());
        EXPECT_EQ(got.refused.SerializeAsString(), ref.SerializeAsString());
        EXPECT_EQ(got.mode_changed, c.mode_changed);
        EXPECT_EQ(got.interval_changed, c.interval_changed);
        EXPECT_EQ(got.start_day_changed, c.start_day_changed);
        // The current settings took exactly the accepted part.
        S expected = default_overall_traffic_settings();
        // MergeFrom copies only the fields present in the accepted part, so a refused value that
        // reached the current settings would show up as a difference.
        expected.MergeFrom(acc);
        EXPECT_EQ(current.SerializeAsString(), expected.SerializeAsString());
    }

    S current = default_overall_traffic_settings();
    // 0x20 is the tag of field 4 as a varint, with no value after it, so the request cannot be
    // parsed.
    const auto bad = apply_overall_traffic_change(current, std::string("\x20", 1));
    EXPECT_FALSE(bad.parsed);
    EXPECT_EQ(bad.accepted.ByteSizeLong() + bad.refused.ByteSizeLong(), 0u);
}

TEST(handler_kinds, lan_device_settings_change)
{
    auto current = default_ipnet_mntr_settings();
    settings::ipnet_mntr_settings_t req;
    req.set_mode(settings::ipnet_mntr_settings_t_modes_e_new_devices_only_k);
    // The built-in mode is already new devices only, so asking for it again gives an empty
    // accepted part.
    EXPECT_EQ(apply_ipnet_mntr_change(current, req.SerializeAsString()).accepted.ByteSizeLong(), 0u);
    req.set_mode(settings::ipnet_mntr_settings_t_modes_e_all_devices_k);
    const auto got = apply_ipnet_mntr_change(current, req.SerializeAsString());
    EXPECT_TRUE(got.parsed);
    EXPECT_EQ(got.accepted.mode(), settings::ipnet_mntr_settings_t_modes_e_all_devices_k);
    EXPECT_EQ(current.mode(), settings::ipnet_mntr_settings_t_modes_e_all_devices_k);
    // A lone tag for field 1 without its value: a request that cannot be read is reported as not
    // parsed.
    EXPECT_FALSE(apply_ipnet_mntr_change(current, std::string("\x08", 1)).parsed);
}

}  // namespace
}  // namespace zorvane::libpkt::alerts
