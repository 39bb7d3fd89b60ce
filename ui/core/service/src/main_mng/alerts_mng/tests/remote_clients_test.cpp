// One alert per remote sign-in and sign-out, in event order.
#include <main_mng/alerts_mng/tests/support/recording_storage.h>

#include <libpkt/proto/alerts/alerts.pb.h>

#include <gtest/gtest.h>

namespace zorvane::service::manager::alerts::testing {
namespace {

namespace pd = libpkt::data;

// With with_client false the client part is left unset, not filled with zeros, and port is
// ignored.
pd::ctrl_remote_client_action_t client(int action, std::uint32_t port, bool with_client = true)
{
    pd::ctrl_remote_client_action_t a;
    a.set_action(static_cast<pd::ctrl_remote_client_action_t_action_e>(action));
    if (with_client) {
        a.mutable_client()->mutable_remote()->set_port(port);
        a.mutable_client()->mutable_remote()->mutable_host()->mutable_addr()->set_ipv4(0x0500000a);
        a.mutable_client()->mutable_local()->set_port(7443);
    }
    return a;
}

TEST(remote_clients, each_sign_in_and_out_gives_one_alert_in_order)
{
    struct case_t {
        const char* name;
        std::vector<pd::ctrl_remote_client_action_t> posted;
    };
    const case_t cases[] = {
        {"in then out", {client(1, 5000), client(2, 5000)}},
        {"two clients at once", {client(1, 5000), client(1, 5001)}},
        {"repeated action is not folded", {client(2, 5000), client(2, 5000)}},
        {"action without its client", {client(1, 0, false)}},
    };
    // A new engine for each case, so the storage holds only that case's alerts. All events are
    // posted before the single pass, which must deliver them together and in order.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engine_t e;
        e.run_up();
        for (const auto& a : c.posted)
            e.mng.post_remote_client_action(a);
        e.pass();
        const auto got = payloads_of<libpkt::alerts::remote_clients_mntr_t>(*e.storage, 12);
        ASSERT_EQ(got.size(), c.posted.size());
        // Comparing the serialized form covers the whole action, including a client that was never
        // set.
        for (std::size_t i = 0; i < got.size(); ++i)
            EXPECT_EQ(got[i].action().SerializeAsString(), c.posted[i].SerializeAsString());
        for (const auto& call : e.storage->alerts) {
            EXPECT_EQ(call.alert.importance().value(), 5u);
            EXPECT_EQ(call.alert.flags().value(), 0u);
        }
    }
}

TEST(remote_clients, other_events_raise_nothing_and_disabled_alerts_are_not_kept)
{
    engine_t e;
    e.run_up();
    e.mng.post_flow_actions({pd::flow_action_t{}});
    e.mng.post_traffic_modifier(pd::traffic_modifier_t{});
    e.pass();
    // Looks at all stored alerts, not only those with id 12.
    EXPECT_TRUE(e.storage->alerts.empty());

    pd::alert_handler_action_t off;
    off.mutable_handler()->set_id(pd::alert_handler_t_handlers_e_hid_remote_clients_mntr_k);
    off.mutable_handler()->set_state(pd::alert_handler_t_state_e_state_off_k);
    std::vector<pd::alert_handler_action_t> list{off};
    // Posted before the sign-in, so the handler is already off when the event is taken in the same
    // pass.
    e.mng.post_state_update(1, list, nullptr);
    e.mng.post_remote_client_action(client(1, 5000));
    e.pass();
    off.mutable_handler()->set_state(pd::alert_handler_t_state_e_state_on_k);
    list = {off};
    e.mng.post_state_update(2, list, nullptr);
    // Had the sign-in been held back while the handler was off, it would come out in one of these
    // two passes after the handler is on again. An empty result shows that it was dropped.
    e.pass();
    e.pass();
    EXPECT_TRUE(payloads_of<libpkt::alerts::remote_clients_mntr_t>(*e.storage, 12).empty());
}

}  // namespace
}  // namespace zorvane::service::manager::alerts::testing
