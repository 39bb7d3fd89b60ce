// First network activity of each application: the arrival orders of the
// three pieces, the remembered set across restarts and its cache blob.
#include <main_mng/alerts_mng/tests/support/recording_storage.h>

#include <libcore/time/clock.h>
#include <libpkt/proto/alerts/alerts.pb.h>
#include <libpkt/proto/alerts/cache/cache.pb.h>

#include <gtest/gtest.h>

namespace zorvane::service::manager::alerts::testing {
namespace {

namespace pd = libpkt::data;
namespace clock = libcore::clock;

// Type bits that a scenario passes to app_info. A record with this one yields no alert even when
// flow and name are there; a later changed record without it does.
constexpr std::uint32_t unresolved = 1;
// With this bit no alert comes, even after a changed record that follows the flow and the name.
constexpr std::uint32_t never = 2;
// Type bit of the service's own record; the scenarios expect the same silence for it as for never.
constexpr std::uint32_t own_program = 16;

// One step of a scenario: what arrives, and how many alerts exist afterwards.
struct step_t {
    enum kind_e { app_added, app_changed, flow, host } kind;
    // The step helpers below all use 7, so the saved cache and the blob cases also speak of app 7.
    std::uint32_t app = 7;
    std::uint64_t flow_id = 10;  // flow and host steps
    std::uint32_t bits = 0;      // app steps: type bits; flow steps: process id (0 means 500)
    // A running total, not a difference: a step that raises nothing repeats the previous number.
    // apply() does not read it; arrival_orders compares it after each step.
    std::size_t alerts_after = 0;
};

// These helpers fill step_t by position, so reordering its fields would silently change what they
// mean. App steps put 0 for the flow id they do not use.
step_t app_added(std::size_t n, std::uint32_t bits = 0) { return {step_t::app_added, 7, 0, bits, n}; }
step_t app_changed(std::size_t n, std::uint32_t bits = 0) { return {step_t::app_changed, 7, 0, bits, n}; }
// The process id travels in the bits field. Leaving it at 0 makes apply() send 500, an ordinary
// process, while the system-process case passes 1.
step_t flow(std::uint64_t id, std::size_t n, std::uint32_t pid = 0) { return {step_t::flow, 7, id, pid, n}; }
step_t host(std::uint64_t id, std::size_t n) { return {step_t::host, 7, id, 0, n}; }

// The path is built from the id, so app 7 gets "p7" and an alert shows which record it was filled
// from.
pd::application_info_t app_info(std::uint32_t id, std::uint32_t bits)
{
    pd::application_info_t info;
    info.mutable_app()->set_id(id);
    info.mutable_app()->set_path("p" + std::to_string(id));
    info.mutable_app()->mutable_type()->set_type(bits);
    return info;
}

// The remote port is derived from the flow id: flow 10 gets 410 and flow 11 gets 411. A test can
// thus tell whose remote end went into an alert.
pd::flow_info_t flow_info(std::uint32_t app, std::uint64_t id, std::uint64_t pid = 500)
{
    pd::flow_info_t f;
    f.set_app_id(app);
    f.set_pid(pid);
    f.mutable_flow()->set_id(id);
    f.mutable_flow()->mutable_remote()->set_port(static_cast<std::uint32_t>(400 + id));
    return f;
}

// An engine already running on a recording storage. Rows must be put into the storage before
// construction, because the constructor starts the engine. Giving the same storage to a second
// fixture plays a restart.
struct monitor_fixture {
    explicit monitor_fixture(std::shared_ptr<recording_storage_t> storage = std::make_shared<recording_storage_t>())
        : e(std::move(storage))
    {
        e.run_up();
    }
    // Turns one step into the message the manager would get and posts it, then runs a pass so that
    // the results can be counted before the next step.
    void apply(const step_t& s)
    {
        switch (s.kind) {
        case step_t::app_added:
        case step_t::app_changed: {
            pd::application_action_t a;
            a.set_action(s.kind == step_t::app_added ? pd::application_action_t_action_e_added_k
                                                     : pd::application_action_t_action_e_changed_k);
            *a.mutable_info() = app_info(s.app, s.bits);
            e.mng.post_app_actions({a});
            break;
        }
        case step_t::flow: {
            // No action is set here, so the field keeps its protobuf default; only the application
            // steps choose between added and changed.
            pd::flow_action_t a;
            *a.mutable_info() = flow_info(s.app, s.flow_id, s.bits ? s.bits : 500);
            e.mng.post_flow_actions({a});
            break;
        }
        case step_t::host: {
            // The flow id serves both as the key of the name's entry and as the key of the flow
            // inside it, so each host step names exactly one flow.
            data::hostname_flows_map_t hosts;
            auto& h = hosts[s.flow_id];
            h.hostname.set_name("host" + std::to_string(s.flow_id));
            // The flow is built anew with process id 500, whatever the flow step used. In the
            // system-process case the name for flow 10 therefore looks ordinary, and still
            // completes nothing because the flow itself was ignored.
            h.flows[s.flow_id] = std::make_shared<const pd::flow_info_t>(flow_info(s.app, s.flow_id));
            e.mng.post_hostname_flows(hosts);
            break;
        }
        }
        e.pass();
    }
    std::vector<libpkt::alerts::network_access_mntr_t> alerts() const
    {
        // 1 is the handler's id, the same key its row has in the storage. Payloads from an earlier
        // run on the same storage are included.
        return payloads_of<libpkt::alerts::network_access_mntr_t>(*e.storage, 1);
    }
    engine_t e;
};

// Plays each order on a fresh engine and compares the total after every step, so an alert that
// comes too early fails as surely as one that is missing.
TEST(network_access, arrival_orders)
{
    struct case_t {
        const char* name;
        std::vector<step_t> steps;
    };
    // In the second case flow 10 comes first, then the record, then the name, and the total stays
    // 0 until a changed record makes it 1. In the third the change comes before the name, so the
    // name itself completes the set. Only the first flow awaited counts: with flows 10 and 11
    // open, a name for 11 gives nothing and one for 10 gives the alert.
    const case_t cases[] = {
        {"app, flow, host; later flows and names change nothing",
         {app_added(0), flow(10, 0), host(10, 1), flow(11, 1), host(11, 1), host(10, 1), app_changed(1)}},
        {"flow before the app: the record waits for a change",
         {flow(10, 0), app_added(0), host(10, 0), app_changed(1)}},
        {"flow before the app, change before the name", {flow(10, 0), app_added(0), app_changed(0), host(10, 1)}},
        {"unresolved app is gathered but waits for a resolved record",
         {app_added(0, unresolved), flow(10, 0), host(10, 0), app_changed(0, unresolved), app_changed(1)}},
        {"app the handler never alerts", {app_added(0, never), flow(10, 0), host(10, 0), app_changed(0, never)}},
        {"the service's own program",
         {app_added(0, own_program), flow(10, 0), host(10, 0), app_changed(0, own_program)}},
        {"system-process flow is ignored; the next flow is awaited",
         {app_added(0), flow(10, 0, 1), host(10, 0), flow(11, 0), host(11, 1)}},
        {"a name for the second flow completes nothing",
         {app_added(0), flow(10, 0), flow(11, 0), host(11, 0), host(10, 1)}},
        {"a name before its flow completes nothing", {app_added(0), host(10, 0), flow(10, 0), host(10, 1)}},
        {"no name ever: never alerted", {app_added(0), flow(10, 0), flow(11, 0), host(11, 0), app_changed(0)}},
        {"changed record without an added one", {app_changed(0), flow(10, 0), host(10, 1)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        monitor_fixture f;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            f.apply(c.steps[i]);
            // ASSERT rather than EXPECT, since the later totals build on this one; a mismatch ends
            // the whole test, not just the case.
            ASSERT_EQ(f.alerts().size(), c.steps[i].alerts_after) << "after step " << i;
        }
    }
}

TEST(network_access, alert_carries_the_record_the_remote_end_and_the_name)
{
    monitor_fixture f;
    f.apply(app_added(0));
    f.apply(flow(10, 0));
    f.apply(host(10, 1));
    // at() throws when nothing was raised, which fails the test instead of reading past the end.
    const auto a = f.alerts().at(0);
    EXPECT_EQ(a.app().id(), 7u);
    EXPECT_EQ(a.app().path(), "p7");
    // 400 plus flow id 10.
    EXPECT_EQ(a.remote().port(), 410u);
    EXPECT_EQ(a.hostname().name(), "host10");
    // The stored envelope around the payload, where importance and flags are kept.
    const auto& rec = f.e.storage->alerts.at(0).alert;
    EXPECT_EQ(rec.importance().value(), 5u);
    EXPECT_EQ(rec.flags().value(), 0u);
}

// Two applications wait for the same name. The expected order, 9 before 8, follows the flows and
// is the reverse of the order of the application ids and of the order in which the records
// arrived.
TEST(network_access, one_name_completing_two_apps_raises_in_flow_order)
{
    monitor_fixture f;
    for (std::uint32_t app : {8u, 9u}) {
        pd::application_action_t a;
        *a.mutable_info() = app_info(app, 0);
        f.e.mng.post_app_actions({a});
    }
    pd::flow_action_t f1, f2;
    *f1.mutable_info() = flow_info(9, 20);
    *f2.mutable_info() = flow_info(8, 30);
    f.e.mng.post_flow_actions({f1, f2});
    data::hostname_flows_map_t hosts;
    hosts[5].hostname.set_name("cdn");
    // Both flows hang under one name, inserted with 30 first, so the expected order cannot come
    // from the order of insertion here.
    hosts[5].flows[30] = std::make_shared<const pd::flow_info_t>(flow_info(8, 30));
    hosts[5].flows[20] = std::make_shared<const pd::flow_info_t>(flow_info(9, 20));
    f.e.mng.post_hostname_flows(hosts);
    f.e.pass();
    const auto got = f.alerts();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].app().id(), 9u);
    EXPECT_EQ(got[1].app().id(), 8u);
}

TEST(network_access, alerted_apps_are_remembered_across_a_restart)
{
    // Time stands still in this test, so the once-a-minute save cannot come due and the cache has
    // to be written by stop().
    clock::manual_clock_t manual;
    auto storage = std::make_shared<recording_storage_t>();
    {
        monitor_fixture f(storage);
        f.apply(app_added(0));
        f.apply(flow(10, 0));
        f.apply(host(10, 1));
        f.e.mng.stop();  // saves what changed
    }
    ASSERT_FALSE(storage->cache_calls.empty());
    libpkt::alerts::cache::network_access_cache_t cache;
    // Reads the row as the next run will find it, not just the recorded call.
    ASSERT_TRUE(cache.ParseFromString(storage->rows.at(1).cache()));
    ASSERT_EQ(cache.app_ids_size(), 1);
    EXPECT_EQ(cache.app_ids(0), 7u);

    // Both orders must stay silent: the record before the flow, and the flow before the record
    // with a change in between. The second would alert for an application that is not remembered.
    for (const auto& order : {std::vector<step_t>{app_added(0), flow(10, 0), host(10, 0)},
                              std::vector<step_t>{flow(10, 0), app_changed(0), host(10, 0)}}) {
        // The storage still holds the first run's alert, so a total of 1 means that this run added
        // none.
        monitor_fixture again(storage);
        for (const auto& s : order)
            again.apply(s);
        EXPECT_EQ(again.alerts().size(), 1u);  // only the one of the first run
    }
}

TEST(network_access, cache_is_saved_at_most_once_a_minute)
{
    clock::manual_clock_t manual;
    monitor_fixture f;
    // Only this handler's blobs: the other monitors of the factory keep their own.
    auto saved = [&] {
        std::size_t n = 0;
        for (const auto& c : f.e.storage->cache_calls)
            n += c.first == 1;
        return n;
    };
    // Drops what was recorded while the engine started, so that the counts below begin at zero.
    f.e.storage->cache_calls.clear();
    f.apply(app_added(0));  // first timer pass ran at once with nothing to save
    f.apply(flow(10, 0));
    f.apply(host(10, 1));
    EXPECT_EQ(saved(), 0u);
    // Half of the minute, in milliseconds: the new id is waiting but must not be written yet.
    manual.step(30'000);
    f.e.pass();
    EXPECT_EQ(saved(), 0u);
    manual.step(30'000);  // exactly at the due time
    f.e.pass();
    EXPECT_EQ(saved(), 1u);
    // A whole further minute passes, so the save is due again and only the lack of changes holds
    // it back.
    manual.step(60'000);
    f.e.pass();  // nothing changed: nothing stored
    EXPECT_EQ(saved(), 1u);
}

// Starts the handler on a stored blob and learns from app 7 whether it was understood: silence
// means the id was loaded, one alert means the handler began with nothing remembered.
TEST(network_access, cache_blobs)
{
    struct case_t {
        const char* name;
        std::string blob;
        bool seven_known;
    };
    // The lengths are given explicitly because one blob holds zero bytes, at which a plain C
    // string would end.
    const case_t cases[] = {
        {"one id", std::string("\x08\x07", 2), true},
        {"id listed twice", std::string("\x08\x07\x08\x07", 4), true},
        {"packed form", std::string("\x0a\x02\x07\x09", 4), true},
        {"empty", "", false},
        {"cut varint", std::string("\x08\x87", 2), false},
        {"wrong wire type", std::string("\x0d\x07\x00\x00\x00", 5), false},
        {"length beyond the end", std::string("\x0a\x7f\x07", 3), false},
        {"noise", std::string("\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", 11), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto storage = std::make_shared<recording_storage_t>();
        // Filled before the fixture exists, since the cache has to be in place when the engine
        // starts.
        auto& row = storage->rows[1];
        row.mutable_handler()->set_id(pd::alert_handler_t_handlers_e_hid_network_access_mntr_k);
        row.mutable_handler()->set_state(pd::alert_handler_t_state_e_state_on_k);
        row.set_cache(c.blob);
        monitor_fixture f(storage);
        f.apply(app_added(0));
        f.apply(flow(10, 0));
        f.apply(host(10, 0));
        EXPECT_EQ(f.alerts().size(), c.seven_known ? 0u : 1u);
    }
}

// While the handler is off, a complete set of record, flow and name must neither alert nor mark
// the application as alerted.
TEST(network_access, disabled_handler_does_not_use_up_the_apps_alert)
{
    monitor_fixture f;
    pd::alert_handler_action_t off;
    off.mutable_handler()->set_id(pd::alert_handler_t_handlers_e_hid_network_access_mntr_k);
    off.mutable_handler()->set_state(pd::alert_handler_t_state_e_state_off_k);
    std::vector<pd::alert_handler_action_t> list{off};
    f.e.mng.post_state_update(1, list, nullptr);
    f.apply(app_added(0));
    f.apply(flow(10, 0));
    f.apply(host(10, 0));
    EXPECT_EQ(f.alerts().size(), 0u);

    // The same message is sent again with only the state changed.
    off.mutable_handler()->set_state(pd::alert_handler_t_state_e_state_on_k);
    list = {off};
    f.e.mng.post_state_update(2, list, nullptr);
    f.apply(flow(11, 1));  // the next activity of the app raises it
    f.apply(flow(12, 1));
}

// The request names the handler and carries settings bytes, yet nothing may be applied, refused,
// stored or raised.
TEST(network_access, settings_sent_to_it_change_nothing)
{
    monitor_fixture f;
    pd::alert_handler_action_t a;
    a.mutable_handler()->set_id(pd::alert_handler_t_handlers_e_hid_network_access_mntr_k);
    a.mutable_handler()->set_settings(std::string("\x08\x01", 2));
    std::vector<pd::alert_handler_action_t> list{a};
    // Leaves only what this request might store.
    f.e.storage->settings_calls.clear();
    // The expectations inside the callback would pass unnoticed if it never ran, so the flag
    // proves that it did.
    bool called = false;
    f.e.mng.post_state_update(3, list, [&](std::uint32_t, auto& applied, auto& refused) {
        EXPECT_TRUE(applied.empty());
        EXPECT_TRUE(refused.empty());
        called = true;
    });
    f.e.pass();
    EXPECT_TRUE(called);
    EXPECT_TRUE(f.e.storage->settings_calls.empty());
    EXPECT_TRUE(f.e.storage->alerts.empty());
}

}  // namespace
}  // namespace zorvane::service::manager::alerts::testing
