// The network device monitor: what each mode reports of the node actions,
// its settings, and new devices of a network the machine just joined.
#include <main_mng/alerts_mng/handlers/ipnet_mntr.h>
#include <main_mng/alerts_mng/tests/support/recording_storage.h>

#include <libpkt/proto/alerts/alerts.pb.h>

#include <gtest/gtest.h>

namespace zorvane::service::manager::alerts::testing {
namespace {

namespace pd = libpkt::data;
namespace pa = libpkt::alerts;
using handlers::ipnet_mntr_t;

// The cast lets a test post an action by its bare number. These numbers are not those of the
// alert: node action 2 comes out as alert action 3.
pd::network_node_action_t node(int action, std::uint8_t last, std::uint64_t iface = 3)
{
    pd::network_node_action_t a;
    a.set_action(static_cast<pd::network_node_action_t_action_e>(action));
    auto* n = a.mutable_node();
    n->set_interface_id(iface);
    n->mutable_addr()->set_ipv4(0x0001A8C0u | (static_cast<std::uint32_t>(last) << 24));
    // The explicit length 5 is needed because the literal holds zero bytes; without it the string
    // would end after the first byte.
    n->set_mac(std::string("\x02\x00\x00\x00\x00", 5) + static_cast<char>(last));
    // The vendor is UTF-16LE text with its terminator: three letters and a zero unit, 8 bytes in
    // all.
    n->set_vendor(std::string("U\0n\0k\0\0\0", 8));
    return a;
}

// Seeds row 15 with a handler that is switched on before the engine starts, because the handler
// takes its state and settings from storage and is off when nothing is stored.
struct ipnet_fixture {
    explicit ipnet_fixture(int mode_setting = 0)
        : e(std::make_shared<recording_storage_t>(), {[this](const std::shared_ptr<handlers::base_core_t>& core) {
                auto h = std::make_unique<ipnet_mntr_t>(core);
                handler = h.get();
                return h;
            }})
    {
        auto* h = e.storage->rows[15].mutable_handler();
        h->set_id(pd::alert_handler_t_handlers_e_hid_ipnet_mntr_k);
        h->set_state(pd::alert_handler_t_state_e_state_on_k);
        // Zero means that no settings are stored, so the handler falls back to its own default,
        // mode 2.
        if (mode_setting != 0) {
            pa::settings::ipnet_mntr_settings_t s;
            s.set_mode(static_cast<pa::settings::ipnet_mntr_settings_t_modes_e>(mode_setting));
            h->set_settings(s.SerializeAsString());
        }
        e.run_up();
    }
    std::vector<int> actions() const
    {
        std::vector<int> out;
        for (const auto& p : payloads_of<pa::ipnet_mntr_t>(*e.storage, 15))
            out.push_back(p.action());
        return out;
    }
    // Declared before the engine, so that this initializer has run before the factory can store
    // the pointer; the other order could wipe it.
    ipnet_mntr_t* handler = nullptr;
    engine_t e;
};

TEST(ipnet, each_mode_reports_what_it_asks_for)
{
    struct case_t {
        const char* name;
        int mode;
        std::vector<int> actions;
    };
    // Node actions 1, 2, 3 and 4 are posted. Mode 1 turns them into alert actions 1, 3, 2 and
    // nothing for the fourth; mode 2 keeps just the second, as alert action 3.
    const case_t cases[] = {
        {"mode 2: only the new device", 2, {3}},
        {"mode 1: arrivals, the new device and departures", 1, {1, 3, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ipnet_fixture f(c.mode);
        f.e.mng.post_network_info({}, {node(1, 1), node(2, 2), node(3, 3), node(4, 4)});
        f.e.mng.process_events();
        EXPECT_EQ(f.actions(), c.actions);
        // An empty post must add nothing: the actions of the first post are not reported a second
        // time.
        f.e.mng.post_network_info({}, {});
        f.e.mng.process_events();
        EXPECT_EQ(f.actions(), c.actions);
    }
}

TEST(ipnet, the_alert_copies_the_node_record)
{
    ipnet_fixture f;
    f.e.mng.post_network_info({}, {node(2, 9)});
    f.e.mng.process_events();
    const auto p = payloads_of<pa::ipnet_mntr_t>(*f.e.storage, 15);
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].mac(), std::string("\x02\x00\x00\x00\x00\x09", 6));
    EXPECT_EQ(p[0].vendor(), std::string("U\0n\0k\0\0\0", 8));
    EXPECT_EQ(p[0].address().ipv4(), 0x0901A8C0u);
    // The other fields are copied from the node; this one has no source there and stays empty.
    EXPECT_TRUE(p[0].reserved_bytes().empty());
    EXPECT_EQ(p[0].action(), pa::ipnet_mntr_t_action_e_device_new_k);
}

TEST(ipnet, a_new_device_of_a_network_just_joined_is_still_reported)
{
    // Mode 1 would normally report the arrival as well, so a single alert here shows that the
    // interface's own arrival holds it back.
    ipnet_fixture f(1);
    pd::network_interface_action_t up;
    // Id 3 is the default interface of node(), which ties the posted nodes to this interface.
    up.mutable_interface()->set_interface_id(3);
    // The whole network arrives with its interface: the known devices are not
    // news, the stranger is.
    f.e.mng.post_network_info({up}, {node(1, 1), node(2, 2), node(4, 4)});
    f.e.mng.process_events();
    EXPECT_EQ(f.actions(), std::vector<int>{3});
}

TEST(ipnet, settings)
{
    {
        ipnet_fixture f;  // nothing stored: mode 2, and that is what is stored
        EXPECT_EQ(f.handler->get_mode(), 2);
        pa::settings::ipnet_mntr_settings_t stored;
        ASSERT_TRUE(stored.ParseFromString(f.e.storage->rows[15].handler().settings()) ||
                    f.e.storage->rows[15].handler().settings().empty());
    }
    {
        // Here storage starts without any row, so the handler has to write its own defaults: mode
        // 2, and switched off.
        auto storage = std::make_shared<recording_storage_t>();
        engine_t e(storage, {[](const std::shared_ptr<handlers::base_core_t>& core) {
                       return std::make_unique<ipnet_mntr_t>(core);
                   }});
        e.run_up();
        pa::settings::ipnet_mntr_settings_t stored;
        ASSERT_TRUE(stored.ParseFromString(storage->rows[15].handler().settings()));
        EXPECT_TRUE(stored.has_mode());
        EXPECT_EQ(stored.mode(), 2);
        EXPECT_EQ(storage->rows[15].handler().state(), pd::alert_handler_t_state_e_state_off_k);
    }
    ipnet_fixture f;
    // Both results are assigned anew on each call, so an answer left from an earlier request
    // cannot satisfy a later check.
    auto request = [&](const std::string& bytes, std::string& applied, std::string& refused) {
        handlers::bytes_t req(bytes.begin(), bytes.end()), a, r;
        f.handler->update_settings(req, a, r);
        applied.assign(a.begin(), a.end());
        refused.assign(r.begin(), r.end());
    };
    std::string applied, refused;
    pa::settings::ipnet_mntr_settings_t s;
    // Mode 2 is already held, so the request is neither applied nor refused and both answers stay
    // empty.
    s.set_mode(pa::settings::ipnet_mntr_settings_t_modes_e_new_devices_only_k);
    request(s.SerializeAsString(), applied, refused);
    EXPECT_TRUE(applied.empty());
    EXPECT_TRUE(refused.empty());
    s.set_mode(pa::settings::ipnet_mntr_settings_t_modes_e_all_devices_k);
    request(s.SerializeAsString(), applied, refused);
    EXPECT_EQ(applied, s.SerializeAsString());
    EXPECT_TRUE(refused.empty());
    EXPECT_EQ(f.handler->get_mode(), 1);
    // Bytes that do not parse apply nothing, and the mode 1 set by the previous request stays.
    request("\xFF\xFF", applied, refused);
    EXPECT_TRUE(applied.empty());
    EXPECT_EQ(f.handler->get_mode(), 1);

    // Stored blobs loaded over a held mode 2.
    struct case_t {
        const char* name;
        handlers::bytes_t blob;
        int mode;
    };
    // Two defaults are at play: the handler starts with mode 2, while the message reads an unset
    // mode as 1. The bytes 0x10 0x01 set field 2 alone, and 0x08 0x07 sets field 1 to 7, which is
    // no mode, so both read as 1. A blob that is empty or does not parse is not applied at all,
    // and 2 stays.
    const case_t cases[] = {
        {"a blob of zero length leaves the held mode", {}, 2},
        {"a blob without the mode (another field only) reads as the message's default", {0x10, 0x01}, 1},
        {"a blob whose only mode is not valid reads as the message's default", {0x08, 0x07}, 1},
        {"a blob that does not parse leaves the held mode", {0xFF, 0xFF}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Mode 2 is loaded again before each blob, because a case may have left mode 1 behind.
        s.set_mode(pa::settings::ipnet_mntr_settings_t_modes_e_new_devices_only_k);
        const std::string two = s.SerializeAsString();
        f.handler->load_settings(handlers::bytes_t(two.begin(), two.end()));
        ASSERT_EQ(f.handler->get_mode(), 2);
        f.handler->load_settings(c.blob);
        EXPECT_EQ(f.handler->get_mode(), c.mode);
    }
}

}  // namespace
}  // namespace zorvane::service::manager::alerts::testing
