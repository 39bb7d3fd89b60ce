// Engine life: stored rows, handler creation, event delivery, timer passes,
// modifier flags and the raising gate.
#include <main_mng/alerts_mng/tests/support/probe_handler.h>
#include <main_mng/alerts_mng/tests/support/recording_storage.h>

#include <libcore/time/clock.h>
#include <libpkt/proto/alerts/alerts.pb.h>

#include <gtest/gtest.h>

namespace zorvane::service::manager::alerts::testing {
namespace {

namespace pd = libpkt::data;
namespace clock = libcore::clock;

// Runs the alerts engine through its manager and checks what comes out at two places: the
// recording storage, which keeps rows and alerts, and the log of probe handlers, which keeps
// handled events, timer calls and shutdowns. A case usually builds an engine_t, takes it to the
// running state with run_up(), posts records, and calls pass() so that the queued events are
// delivered. Alerts raised straight from a probe, and modifier flags, take effect without a pass.
// Cases about time hold a manual clock, so nothing depends on real waiting.
pd::ctrl_remote_client_action_t remote_action(int action, std::uint32_t port)
{
    pd::ctrl_remote_client_action_t a;
    a.set_action(static_cast<pd::ctrl_remote_client_action_t_action_e>(action));
    a.mutable_client()->mutable_remote()->set_port(port);
    a.mutable_client()->mutable_local()->set_port(4000);
    return a;
}

pd::alert_handler_info_t stored_row(int id, int state, int tray_state)
{
    // The plain ints are cast unchecked, which lets a case store a state of 0 beside the usual 1
    // (off) and 2 (on).
    pd::alert_handler_info_t row;
    row.mutable_handler()->set_id(static_cast<pd::alert_handler_t_handlers_e>(id));
    row.mutable_handler()->set_state(static_cast<pd::alert_handler_t_state_e>(state));
    row.mutable_handler()->set_tray_state(static_cast<pd::alert_handler_t_state_e>(tray_state));
    return row;
}

TEST(alerts_core, first_start_stores_every_row_with_its_default_state)
{
    // Every handler of the service; 6, 8, 11, 14 and 15 start off.
    engine_t e(std::make_shared<recording_storage_t>(), handlers::default_handler_factory());
    e.run_up();

    ASSERT_EQ(e.mng.get_core()->get_engine_state(), alerts_core_t::running_k);
    struct expected_t {
        int id;
        int state;
    };
    const expected_t expected[] = {{1, 2},  {2, 2},  {4, 2},  {5, 2},  {6, 1},  {7, 2},  {8, 1},   {9, 2},
                                   {10, 2}, {11, 1}, {12, 2}, {13, 2}, {14, 1}, {15, 1}, {100, 2}, {101, 2}};
    // The loop below visits expected ids only, so this size check is what catches a row too many.
    ASSERT_EQ(e.storage->rows.size(), std::size(expected));
    for (const auto& x : expected) {
        SCOPED_TRACE(x.id);
        const auto& h = e.storage->rows.at(x.id).handler();
        EXPECT_EQ(h.state(), x.state);
        // The tray state is 2 even for handlers whose state is 1: the two defaults are independent
        // of each other.
        EXPECT_EQ(h.tray_state(), 2);
        // Only the traffic limit and network device monitors have settings of their own.
        EXPECT_EQ(h.settings().empty(), x.id != 8 && x.id != 15);
    }
    // 100 and 101 come after the handlers.
    ASSERT_GE(e.storage->settings_calls.size(), 2u);
    // Calls are recorded in order, so the last two places prove that 100 and 101 come last. The
    // size check before this keeps size() - 2 from wrapping round on a short list.
    EXPECT_EQ(e.storage->settings_calls[e.storage->settings_calls.size() - 2].id, 100);
    EXPECT_EQ(e.storage->settings_calls.back().id, 101);
}

TEST(alerts_core, stored_rows_override_the_defaults)
{
    auto storage = std::make_shared<recording_storage_t>();
    // Rows are put in before the engine is built, so that it finds them when it loads and does not
    // treat this as a first start.
    storage->rows[12] = stored_row(12, 1, 1);  // disabled although its default is on
    storage->rows[100] = stored_row(100, 1, 1);
    engine_t e(storage);
    e.run_up();
    // With its default state handler 12 turns this action into an alert, as the test of early
    // events shows, so the empty list below is due to the stored 1.
    e.mng.post_remote_client_action(remote_action(1, 5000));
    e.pass();
    EXPECT_TRUE(storage->alerts.empty());
    // The default for 100 is 2; a 1 here shows that start-up did not write the default over the
    // stored row.
    EXPECT_EQ(storage->rows.at(100).handler().state(), 1);  // left as stored
}

TEST(alerts_core, handler_stored_with_state_zero_raises_nothing)
{
    auto storage = std::make_shared<recording_storage_t>();
    // The tray state stays at 2, so only the state of 0 can be what keeps the handler quiet.
    storage->rows[12] = stored_row(12, 0, 2);
    engine_t e(storage);
    e.run_up();
    e.mng.post_remote_client_action(remote_action(1, 5000));
    e.pass();
    EXPECT_TRUE(storage->alerts.empty());
}

TEST(alerts_core, events_posted_before_the_rows_arrive_are_delivered_in_order)
{
    // Declared before the engine, so it is destroyed after it and time stands still through all
    // the passes.
    clock::manual_clock_t manual;
    engine_t e;
    e.mng.post_remote_client_action(remote_action(1, 5001));  // before start
    e.mng.start();
    e.mng.post_remote_client_action(remote_action(1, 5002));  // while loading
    // Passes alone do not end the loading state: two of them leave the engine in loading_k until
    // the rows are delivered.
    e.pass();
    e.pass();
    EXPECT_EQ(e.mng.get_core()->get_engine_state(), alerts_core_t::loading_k);
    e.storage->deliver_rows();
    e.mng.post_remote_client_action(remote_action(2, 5001));
    e.pass();  // creates the handlers
    // Creating the handlers and delivering to them take separate passes. The three waiting events
    // must outlast the first of these without being lost or raised early.
    EXPECT_TRUE(e.storage->alerts.empty());
    e.pass();  // delivers
    const auto got = payloads_of<libpkt::alerts::remote_clients_mntr_t>(*e.storage, 12);
    ASSERT_EQ(got.size(), 3u);
    // The ports tell the first two events apart, 5001 from before start and 5002 from loading; the
    // third reuses 5001 and is known by its action, 2, which is disconnected.
    EXPECT_EQ(got[0].action().client().remote().port(), 5001u);
    EXPECT_EQ(got[1].action().client().remote().port(), 5002u);
    EXPECT_EQ(got[2].action().action(), pd::ctrl_remote_client_action_t_action_e_disconnected_k);
}

TEST(alerts_core, events_reach_only_handlers_whose_mask_accepts_them_in_id_order)
{
    auto log = std::make_shared<probe_log_t>();
    std::vector<probe_handler_t*> made;
    // 7 is listed ahead of 5 on purpose: delivery has to follow the ids, not the order of the
    // factory.
    handlers::handler_factory_t factory{make_probe(7, events::flow_k | events::app_k, log, &made),
                                        make_probe(5, events::app_k, log, &made)};
    engine_t e(std::make_shared<recording_storage_t>(), factory);
    e.run_up();
    e.mng.post_app_actions({pd::application_action_t{}});
    e.mng.post_proc_actions({});
    // An empty list still makes an event, so flow_k must show up in the log although there is no
    // record to read.
    e.mng.post_flow_actions({});
    e.pass();
    // app event: 5 then 7 (ascending ids), flow event: 7 only, process event: nobody
    const std::vector<std::uint32_t> kinds{events::app_k, events::app_k, events::flow_k};
    // Both probes write to one log, which gives a single sequence across handlers. A process event
    // let through by mistake would add an entry and break the match.
    EXPECT_EQ(log->handled_kinds, kinds);
}

// A flow batch goes back to its sender once the handlers have read it, unless one of
// them kept the event.
TEST(alerts_core, a_flow_batch_is_given_back_once_read_unless_a_handler_keeps_it)
{
    // Builds a new batch on each call because posting hands the vector over. The ids 1 to 3 make
    // the records distinguishable when they come back.
    const auto batch = [] {
        std::vector<pd::flow_action_t> actions(3);
        for (int i = 0; i < 3; ++i) {
            actions[i].set_action(pd::flow_action_t::updated_k);
            actions[i].mutable_info()->mutable_flow()->set_id(static_cast<std::uint64_t>(i + 1));
            actions[i].mutable_info()->set_app_id(static_cast<std::uint32_t>(i + 1));
        }
        return actions;
    };
    {
        engine_t e;
        e.run_up();
        std::vector<std::vector<pd::flow_action_t>> given;
        // Moving the batch into the list keeps the records alive for the checks after the pass.
        e.mng.get_core()->on_flow_actions_read = [&](std::vector<pd::flow_action_t>&& a) {
            given.push_back(std::move(a));
        };
        e.mng.post_flow_actions(batch());
        e.mng.post_flow_actions(batch());
        e.pass();
        // Two posts come back as two batches, not one merged batch of six, and the last record
        // still has app id 3, so the contents return intact.
        ASSERT_EQ(given.size(), 2u);
        ASSERT_EQ(given[1].size(), 3u);
        EXPECT_EQ(given[1][2].info().app_id(), 3u);
    }
    {
        auto log = std::make_shared<probe_log_t>();
        // This probe's log holds on to the events it handled, which makes it the handler that
        // keeps the event.
        engine_t e(std::make_shared<recording_storage_t>(), {make_probe(8, events::flow_k, log)});
        e.run_up();
        int given = 0;
        e.mng.get_core()->on_flow_actions_read = [&](std::vector<pd::flow_action_t>&&) { ++given; };
        e.mng.post_flow_actions(batch());
        e.pass();
        EXPECT_EQ(given, 0);
        ASSERT_EQ(log->handled.size(), 1u);
        // The kept event must still own its three records; giving the batch back would have
        // emptied it under the handler that holds it.
        EXPECT_EQ(static_cast<const events::flow_evt_t&>(*log->handled[0]).actions.size(), 3u);
    }
}

TEST(alerts_core, a_handler_whose_start_fails_is_left_out)
{
    auto log = std::make_shared<probe_log_t>();
    // The closing false makes the probe's start fail; the nullptr means that no list of made
    // probes is wanted.
    engine_t e(std::make_shared<recording_storage_t>(), {make_probe(5, events::app_k, log, nullptr, false)});
    e.run_up();
    e.mng.post_app_actions({});
    e.pass();
    EXPECT_TRUE(log->handled.empty());
    EXPECT_TRUE(log->timer_calls.empty());
    // A handler left out gets no stored row either, unlike the handlers of a first start, which
    // each get one.
    EXPECT_FALSE(e.storage->rows.count(5));
}

TEST(alerts_core, timer_passes_run_at_most_once_a_second_on_the_monotonic_clock)
{
    clock::manual_clock_t manual;
    auto log = std::make_shared<probe_log_t>();
    // A mask of 0 accepts no events, so the log fills from timer calls alone.
    engine_t e(std::make_shared<recording_storage_t>(), {make_probe(5, 0, log)});
    e.run_up();

    e.mng.on_timer();  // the first pass runs at once
    ASSERT_EQ(log->timer_calls.size(), 1u);
    // 999 ms is one short of the second and must not run a pass; the single ms added next makes
    // exactly 1000 and must.
    manual.step(999);
    e.mng.on_timer();
    EXPECT_EQ(log->timer_calls.size(), 1u);
    manual.step(1);
    e.mng.on_timer();
    EXPECT_EQ(log->timer_calls.size(), 2u);
    EXPECT_EQ(log->timer_calls[1] - log->timer_calls[0], 1000u);

    // The wall clock set back a day does not hold the passes back.
    clock::set_wall(clock::wall_ms() - 86'400'000);
    // Only the monotonic clock moves on by a second here. A pass timed by the wall clock would now
    // be waiting for about a day.
    manual.step(1000);
    e.mng.on_timer();
    EXPECT_EQ(log->timer_calls.size(), 3u);
}

TEST(alerts_core, the_thread_sleeps_to_the_next_timer_pass_and_is_woken_by_the_first_queued_event)
{
    clock::manual_clock_t manual;
    auto log = std::make_shared<probe_log_t>();
    engine_t e(std::make_shared<recording_storage_t>(), {make_probe(5, events::app_k, log)});
    auto& core = *e.mng.get_core();
    int wakes = 0;
    // Counts wakes. It is set before the first post so that none is missed.
    core.on_posted = [&] { ++wakes; };

    // Before the handlers run the thread keeps its start-up pace.
    EXPECT_EQ(core.next_wait_ms(clock::mono_ms()), 100u);
    // Only an event into an empty queue wakes: one wake per batch the thread takes.
    e.mng.post_app_actions({});
    // The queue already holds the first event, so this post must not wake the thread again.
    e.mng.post_app_actions({});
    EXPECT_EQ(wakes, 1);
    e.run_up();
    e.pass();
    // One wake was enough for both events, since the pass takes the whole queue.
    ASSERT_EQ(log->handled.size(), 2u);
    e.mng.post_app_actions({});
    // The pass emptied the queue, so the next post is again the first one in and wakes: the count
    // goes from 1 to 2.
    EXPECT_EQ(wakes, 2);

    // Running: the wait is what is left of the timer's second, none once it is due.
    const std::uint64_t t0 = clock::mono_ms();
    // The pass above has already run the timer once at t0, and the manual clock has not moved
    // since, so a full 1000 ms remain.
    ASSERT_EQ(log->timer_calls.size(), 1u);
    EXPECT_EQ(core.next_wait_ms(t0), 1000u);
    manual.step(400);
    EXPECT_EQ(core.next_wait_ms(clock::mono_ms()), 600u);
    // 400 + 700 = 1100 ms, which is 100 past due. The wait has to stop at 0, as an unsigned
    // difference would wrap to a huge sleep.
    manual.step(700);
    EXPECT_EQ(core.next_wait_ms(clock::mono_ms()), 0u);
    e.pass();
    EXPECT_EQ(log->timer_calls.size(), 2u);
    // The next second counts from the late pass at 1100 ms, not from the 1000 ms at which it was
    // due, so the wait is 1000 and not 900.
    EXPECT_EQ(core.next_wait_ms(clock::mono_ms()), 1000u);
}

TEST(alerts_core, modifier_flags_follow_open_and_closed_modifiers)
{
    struct case_t {
        const char* name;
        int type;
        std::uint32_t stop;
        int before;
        int after;
    };
    // The flags are bits: 1 for an open idle modifier, 2 for an open incognito one. Closing idle
    // on 3 must clear its own bit only and leave 2.
    const case_t cases[] = {
        {"idle opened", 1, 0, 0, 1},
        {"idle closed", 1, 1700000000, 3, 2},
        {"incognito opened", 2, 0, 1, 3},
        {"incognito closed", 2, 1700000000, 2, 0},
        {"type 0 changes nothing", 0, 0, 2, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new engine for each case starts the flags at 0, so nothing carries over.
        engine_t e;
        auto set = [&](int type, std::uint32_t stop) {
            pd::traffic_modifier_t m;
            m.set_type(static_cast<pd::traffic_modifier_t_types_e>(type));
            // An open modifier has no stop field at all, rather than one set to 0.
            if (stop)
                m.set_stop(stop);
            e.mng.post_traffic_modifier(m);
        };
        // The starting flags are reached by posting, too. For "idle closed", 3 posts both types as
        // open, then the case's own post closes type 1, and 2 is left.
        if (c.before & 1)
            set(1, 0);
        if (c.before & 2)
            set(2, 0);
        set(c.type, c.stop);
        // Set at posting time, before the engine runs.
        EXPECT_EQ(e.mng.get_core()->get_modifier_flags(), c.after);
    }
}

// A running engine with two probes: made[0] is handler 5, which accepts no events and raises
// alerts, and made[1] is handler 6, which listens for alerts and modifiers and logs to away. The
// engine is the last member because its initialiser uses the logs and the list, which must be
// constructed first.
struct raise_fixture : ::testing::Test {
    raise_fixture()
        : e(std::make_shared<recording_storage_t>(),
            {make_probe(5, 0, log, &made), make_probe(6, events::alert_k | events::modifiers_k, away, &made)})
    {
        e.run_up();
    }
    // Opens or closes a modifier. The flag changes while posting, so the next raise() sees it with
    // no pass in between.
    void modifier(int type, bool open)
    {
        pd::traffic_modifier_t m;
        m.set_type(static_cast<pd::traffic_modifier_t_types_e>(type));
        m.set_start(1);
        if (!open)
            m.set_stop(2);
        e.mng.post_traffic_modifier(m);
    }
    clock::manual_clock_t manual{1'700'000'000'000};
    std::shared_ptr<probe_log_t> log = std::make_shared<probe_log_t>();
    std::shared_ptr<probe_log_t> away = std::make_shared<probe_log_t>();
    std::vector<probe_handler_t*> made;
    engine_t e;
};

TEST_F(raise_fixture, an_alert_carries_the_fields_and_reaches_the_alert_handlers_without_an_id)
{
    // The first argument gives the alert's own flags, the second says whether it carries a
    // payload. No pass follows: storing and dispatching happen inside the call.
    ASSERT_TRUE(made[0]->raise(0, true));
    ASSERT_EQ(e.storage->alerts.size(), 1u);
    const auto& a = e.storage->alerts[0];
    EXPECT_TRUE(a.stored);
    EXPECT_EQ(a.alert.hid(), 5);
    EXPECT_EQ(a.alert.importance().value(), 3u);
    EXPECT_EQ(a.alert.flags().value(), 0u);
    // The clock starts at 1,700,000,000,000 ms, and the alert carries whole seconds:
    // 1,700,000,000.
    EXPECT_EQ(a.alert.timestamp(), 1'700'000'000u);
    EXPECT_TRUE(a.alert.has_data());
    // The away report stand-in (mask 64) got it at once, without an id.
    ASSERT_EQ(away->handled.size(), 1u);
    const auto& evt = static_cast<const events::alert_evt_t&>(*away->handled[0]);
    EXPECT_FALSE(evt.alert.has_id());
    EXPECT_EQ(evt.alert.data(), a.alert.data());
}

TEST_F(raise_fixture, an_alert_without_payload_is_stored_but_not_dispatched)
{
    // A missing payload is no failure: raise() still returns true and the alert is stored.
    ASSERT_TRUE(made[0]->raise(0, false));
    ASSERT_EQ(e.storage->alerts.size(), 1u);
    EXPECT_FALSE(e.storage->alerts[0].alert.has_data());
    EXPECT_TRUE(away->handled.empty());
}

TEST_F(raise_fixture, idle_alerts_carry_flag_one_and_incognito_alerts_are_not_stored)
{
    modifier(1, true);
    // The handler's own flag 4 is joined with 1 for the open idle modifier, giving 5.
    made[0]->raise(4, true);
    modifier(2, true);
    made[0]->raise(0, true);
    modifier(1, false);
    // Idle is closed but incognito is still open, so the flag goes back to 0 while the alert stays
    // out of the table.
    made[0]->raise(0, true);
    modifier(2, false);
    made[0]->raise(0, true);

    const auto& got = e.storage->alerts;
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].alert.flags().value(), 5u);
    EXPECT_TRUE(got[0].stored);
    EXPECT_EQ(got[1].alert.flags().value(), 1u);
    EXPECT_FALSE(got[1].stored);  // handed to clients with an id, kept out of the table
    EXPECT_TRUE(got[1].alert.has_id());
    EXPECT_EQ(got[2].alert.flags().value(), 0u);
    EXPECT_FALSE(got[2].stored);
    EXPECT_TRUE(got[3].stored);
    // The list of alerts holds all four; the table holds just the first and the last, raised with
    // incognito closed.
    EXPECT_EQ(e.storage->alerts_table.size(), 2u);
}

TEST_F(raise_fixture, a_disabled_or_unregistered_handler_raises_nothing)
{
    // 1 and 0 are both refused, so a handler needs more than a nonzero state to raise.
    made[1]->set_state(1);
    EXPECT_FALSE(made[1]->raise(0, true));
    made[1]->set_state(0);
    EXPECT_FALSE(made[1]->raise(0, true));
    EXPECT_FALSE(e.mng.get_core()->raise_alert(12, 5, 0, nullptr));  // not registered here
    EXPECT_TRUE(e.storage->alerts.empty());
    EXPECT_TRUE(away->handled.empty());
    // The engine's own ids pass whatever their rows say.
    EXPECT_TRUE(e.mng.get_core()->raise_alert(100, 5, 0, nullptr));
    // These two come last because they do raise, which would spoil the checks for empty lists
    // above.
    EXPECT_TRUE(e.mng.get_core()->raise_alert(101, 5, 0, nullptr));
}

TEST_F(raise_fixture, events_after_stop_reach_no_handler)
{
    e.mng.stop();
    EXPECT_EQ(log->shutdowns, 1);
    EXPECT_EQ(away->shutdowns, 1);
    // Handler 6 accepts modifier events, so it would have logged this one had the engine not been
    // stopped.
    e.mng.post_traffic_modifier(pd::traffic_modifier_t{});
    e.mng.post_remote_client_action(remote_action(1, 1));
    e.pass();
    EXPECT_TRUE(away->handled.empty());
    EXPECT_TRUE(e.storage->alerts.empty());
}

TEST(alerts_mng, posting_copies_the_callers_records)
{
    auto log = std::make_shared<probe_log_t>();
    engine_t e(std::make_shared<recording_storage_t>(), {make_probe(8, events::flow_k, log)});
    e.run_up();
    std::vector<pd::flow_action_t> actions(3);
    for (int i = 0; i < 3; ++i)
        actions[i].mutable_info()->set_app_id(i + 1);
    e.mng.post_flow_actions(actions);
    // The records are changed and then cleared before the pass. An event that only referred to
    // them would show 99, or nothing at all.
    actions[0].mutable_info()->set_app_id(99);
    actions.clear();
    e.pass();
    ASSERT_EQ(log->handled.size(), 1u);
    const auto& evt = static_cast<const events::flow_evt_t&>(*log->handled[0]);
    ASSERT_EQ(evt.actions.size(), 3u);
    EXPECT_EQ(evt.actions[0].info().app_id(), 1u);

    // A batch handed over whole is taken as it is.
    std::vector<pd::flow_action_t> batch(2);
    batch[1].mutable_info()->set_app_id(7);
    // The rvalue goes to the handler with both records and app id 7 in place.
    e.mng.post_flow_actions(std::move(batch));
    e.pass();
    ASSERT_EQ(log->handled.size(), 2u);
    const auto& taken = static_cast<const events::flow_evt_t&>(*log->handled[1]);
    ASSERT_EQ(taken.actions.size(), 2u);
    EXPECT_EQ(taken.actions[1].info().app_id(), 7u);
}

TEST(alerts_mng, network_info_leaves_out_nodes_of_interfaces_in_the_same_report)
{
    auto log = std::make_shared<probe_log_t>();
    engine_t e(std::make_shared<recording_storage_t>(), {make_probe(15, events::network_node_k, log)});
    e.run_up();
    auto node = [](std::uint64_t iface) {
        pd::network_node_action_t a;
        a.mutable_node()->set_interface_id(iface);
        return a;
    };
    pd::network_interface_action_t up;
    up.mutable_interface()->set_interface_id(7);

    // Interface 7 is in this report, so both of its nodes are dropped and only the node of 9 is
    // left out of three.
    e.mng.post_network_info({up}, {node(7), node(9), node(7)});
    // No interface is listed here, so both nodes stay, that of 7 included: the filter looks at one
    // report and remembers nothing from the one before.
    e.mng.post_network_info({}, {node(7), node(9)});
    e.mng.post_network_info({up}, {});
    e.pass();
    ASSERT_EQ(log->handled.size(), 3u);
    const auto sizes = [&](int i) { return static_cast<const events::network_node_evt_t&>(*log->handled[i]).actions; };
    ASSERT_EQ(sizes(0).size(), 1u);
    EXPECT_EQ(sizes(0)[0].node().interface_id(), 9u);
    EXPECT_EQ(sizes(1).size(), 2u);
    EXPECT_TRUE(sizes(2).empty());  // posted although empty
}

}  // namespace
}  // namespace zorvane::service::manager::alerts::testing
