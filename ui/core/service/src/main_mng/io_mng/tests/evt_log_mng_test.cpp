// Blocked-connection events from a scripted source to records, and the logging
// policy following the firewall's state and mode.
#include <main_mng/io_mng/evt_log_mng.h>
#include <main_mng/io_mng/io_mng.h>

#include <libplatform/audit/fake/fake_source.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace audit = zorvane::libplatform::audit;
namespace mgr = zorvane::service::manager;
using zorvane::libpkt::data::flow_t;
using zorvane::libpkt::data::ip_addr_t;
using zorvane::service::data::blocked_flow_info_t;

// Builds a blocked-connection event unless the caller passes another id, so a test can vary the id
// and keep the data unchanged.
audit::blocked_event_t event(std::vector<audit::data_field_t> data, std::string id = audit::event_blocked)
{
    audit::blocked_event_t e;
    e.event_id = std::move(id);
    e.data = std::move(data);
    return e;
}

// A complete, valid event in scrambled order, with one unnamed field and two names that yield no
// record value. ProcessID must stay last, because the batch test rewrites it through
// fields.back().
std::vector<audit::data_field_t> full_fields()
{
    return {
        {true, "FilterRTID", "67890"},
        {true, "DestPort", "443"},
        {true, "Protocol", "6"},
        {false, "", "no name at all"},
        {true, "SourceAddress", "10.200.0.1"},
        {true, "Application", "/usr/bin/curl"},
        {true, "LayerName", "%%14611"},
        {true, "Direction", "%%14593"},
        {true, "DestAddress", "2001:db8::7"},
        {true, "SourcePort", "51234"},
        {true, "ProcessID", "4321"},
    };
}

struct fixture_t : ::testing::Test {
    void SetUp() override
    {
        source = std::make_shared<audit::fake_source_t>();
        mng = std::make_unique<mgr::impl::evt_log_mng_t>(source);
        handlers = std::make_shared<mgr::io_mng_complete_handlers_t>();
        // The batch is copied, so the tests can inspect it after the manager has finished with its
        // own vector.
        handlers->blocked_flows = [this](std::vector<blocked_flow_info_t>& v) { batches.push_back(v); };
        ASSERT_TRUE(mng->startup(handlers));
    }

    // Clears earlier batches first, so the result belongs to this flush alone. An empty result
    // means that the handler was not called or that it received an empty batch.
    std::vector<blocked_flow_info_t> flush()
    {
        batches.clear();
        mng->flush_blocked_flows();
        return batches.empty() ? std::vector<blocked_flow_info_t>{} : batches.front();
    }

    // A zero argument leaves that field unset in the action. This lets a test send a state without
    // a mode, or a mode without a state, and check that the manager remembers the other one.
    void firewall(int state, int mode)
    {
        zorvane::libpkt::data::filter_action_t a;
        a.set_action(zorvane::libpkt::data::filter_action_t::update_k);
        if (state)
            a.mutable_info()->set_state(static_cast<zorvane::libpkt::data::filter_info_t::states_e>(state));
        if (mode)
            a.mutable_info()->set_mode(static_cast<zorvane::libpkt::data::filter_info_t::modes_e>(mode));
        mng->on_filter_actions({a});
    }

    std::shared_ptr<audit::fake_source_t> source;
    std::unique_ptr<mgr::impl::evt_log_mng_t> mng;
    std::shared_ptr<mgr::io_mng_complete_handlers_t> handlers;
    std::vector<std::vector<blocked_flow_info_t>> batches;
};

TEST_F(fixture_t, all_eight_values_in_any_order)
{
    source->inject(event(full_fields()));
    const auto v = flush();
    ASSERT_EQ(v.size(), 1u);
    const auto& r = v[0];
    EXPECT_EQ(r.flow_info.pid(), 4321u);
    EXPECT_EQ(r.application_path, u"/usr/bin/curl");
    EXPECT_EQ(r.application_path.size(), 13u) << "no terminator, as device flow paths";
    const flow_t& f = r.flow_info.flow();
    EXPECT_EQ(f.protocol(), flow_t::tcp_k);
    EXPECT_EQ(f.direction(), flow_t::outbound_k);
    EXPECT_EQ(f.local().port(), 51234u);
    EXPECT_EQ(f.remote().port(), 443u);
    EXPECT_EQ(f.local().host().addr().family(), ip_addr_t::ipv4_k);
    // The first octet sits in the lowest byte: 10 + 200 * 256 + 1 * 16777216 = 16828426, or
    // 0x0100C80A.
    EXPECT_EQ(f.local().host().addr().ipv4(), 10u | (200u << 8) | (1u << 24));
    EXPECT_EQ(f.remote().host().addr().family(), ip_addr_t::ipv6_k);
    const std::string v6 = f.remote().host().addr().ipv6();
    // IPv6 is held as 16 raw bytes in network order, so 2001:db8::7 begins with 0x20 and ends with
    // 0x07.
    ASSERT_EQ(v6.size(), 16u);
    EXPECT_EQ(std::uint8_t(v6[0]), 0x20);
    EXPECT_EQ(std::uint8_t(v6[15]), 0x07);
}

// The WORKER sleeps between its timer steps: a blocked connection waiting for its
// flush wakes it; an event that is no blocked connection does not.
TEST_F(fixture_t, a_blocked_connection_calls_the_wake)
{
    int wakes = 0;
    // Set after startup and still effective, because the manager shares this handlers object
    // instead of keeping a copy of its callbacks.
    handlers->on_posted = [&] { ++wakes; };
    source->inject(event(full_fields(), "5156"));
    EXPECT_EQ(wakes, 0);
    source->inject(event(full_fields()));
    EXPECT_EQ(wakes, 1);
    EXPECT_EQ(flush().size(), 1u);
}

// One bad value in a known field discards the whole event, not just that field. The numeric cases
// sit at the edges: 65536 is one past the largest port, and the twenty nines exceed the 64-bit
// maximum 18446744073709551615.
TEST_F(fixture_t, events_that_are_dropped)
{
    struct drop_case_t {
        const char* name;
        std::string field;
        std::string text;
    };
    const drop_case_t cases[] = {
        {"direction neither code", "Direction", "%%14594"},
        {"protocol icmp", "Protocol", "1"},
        {"protocol not a number", "Protocol", "tcp"},
        {"address that is no address", "SourceAddress", "10.200.0.300"},
        {"host name as address", "DestAddress", "localhost"},
        {"empty value", "Application", ""},
        {"port past 65535", "DestPort", "65536"},
        {"negative port", "SourcePort", "-1"},
        {"process id with a tail", "ProcessID", "12a"},
        {"process id past 64 bits", "ProcessID", "99999999999999999999"},
    };
    // Each round starts from a fresh valid event and spoils one field, so an empty flush can be
    // put down to that field alone. Flushing every round also keeps a wrongly accepted record from
    // spilling into the next case.
    for (const auto& c : cases) {
        auto fields = full_fields();
        for (auto& f : fields)
            if (f.name == c.field)
                f.text = c.text;
        source->inject(event(fields));
        EXPECT_TRUE(flush().empty()) << c.name;
    }
    // The data is valid here, so the event id alone causes the drop.
    source->inject(event(full_fields(), audit::event_allowed));
    EXPECT_TRUE(flush().empty()) << "an allowed connection";
    auto no_data = event(full_fields());
    no_data.has_event_data = false;
    source->inject(no_data);
    EXPECT_TRUE(flush().empty()) << "no event data";
    source->inject(event(full_fields(), ""));
    EXPECT_TRUE(flush().empty()) << "no event id";

    // Emptiness matters only for fields the parser uses: an empty Application drops the event,
    // while an empty FilterOrigin does not.
    auto unknown_empty = full_fields();
    unknown_empty.push_back({true, "FilterOrigin", ""});
    source->inject(event(unknown_empty));
    EXPECT_EQ(flush().size(), 1u) << "an empty unknown field is skipped";
}

// Missing fields are accepted, unlike malformed ones: the record is still delivered and the absent
// parts stay unset, so a reader has to check the has_ methods before using them. A leading plus
// sign is valid in a process id.
TEST_F(fixture_t, partial_event_and_signed_pid)
{
    source->inject(event({{true, "ProcessID", "+77"}, {true, "Application", "/usr/sbin/ntpd"}}));
    const auto v = flush();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].flow_info.pid(), 77u);
    EXPECT_FALSE(v[0].flow_info.flow().has_protocol());
    EXPECT_FALSE(v[0].flow_info.flow().has_direction());
    EXPECT_FALSE(v[0].flow_info.flow().has_local());
    EXPECT_FALSE(v[0].flow_info.flow().has_remote());
}

// Process ids 100 to 109 mark the order of arrival. The two failures come after the fifth event,
// with records already queued, to show that they neither lose those records nor end the
// subscription.
TEST_F(fixture_t, ten_events_one_batch_in_order_and_a_failed_render_is_not_fatal)
{
    for (int i = 0; i < 10; ++i) {
        auto fields = full_fields();
        fields.back().text = std::to_string(100 + i);
        source->inject(event(fields));
        if (i == 4) {
            // A render failure is returned to the source as its error code, whereas an error
            // notification is answered with 0.
            EXPECT_EQ(source->inject_unrenderable(ENOMEM), ENOMEM);
            EXPECT_EQ(source->inject_error(5), 0);
        }
    }
    EXPECT_TRUE(source->subscribed());
    EXPECT_TRUE(mng->subscribed());
    mng->flush_blocked_flows();
    ASSERT_EQ(batches.size(), 1u);
    ASSERT_EQ(batches[0].size(), 10u);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(batches[0][i].flow_info.pid(), std::uint64_t(100 + i));
    batches.clear();
    mng->flush_blocked_flows();
    EXPECT_TRUE(batches.empty()) << "nothing pending: the handler is not called";

    mng->shutdown();
    EXPECT_FALSE(source->subscribed());
    // Once unsubscribed, the source has nobody to deliver to and reports -1.
    EXPECT_EQ(source->inject(event(full_fields())), -1);
    // A repeated shutdown is harmless: the unsubscribe count stays at one.
    mng->shutdown();
    EXPECT_EQ(source->unsubscribe_calls(), 1);
}

// When the source refuses the subscription, startup fails and the handlers are not retained. A
// record pushed by hand afterwards therefore reaches no callback, even on an explicit flush.
TEST(evt_log_mng, failed_subscription_keeps_no_handlers)
{
    auto source = std::make_shared<audit::fake_source_t>();
    source->set_subscribe_error(EACCES);
    mgr::impl::evt_log_mng_t mng(source);
    auto handlers = std::make_shared<mgr::io_mng_complete_handlers_t>();
    int calls = 0;
    handlers->blocked_flows = [&](std::vector<blocked_flow_info_t>&) { ++calls; };
    EXPECT_FALSE(mng.startup(handlers));
    EXPECT_FALSE(mng.subscribed());
    mng.push_blocked_flow(blocked_flow_info_t{});
    mng.flush_blocked_flows();
    EXPECT_EQ(calls, 0);

    mgr::impl::evt_log_mng_t no_source(nullptr);
    EXPECT_FALSE(no_source.startup(handlers));
}

// Counting the policy writes shows more than the final value does: a write happens on the way into
// auditing and on the way out, but not on a change between two modes that both want logging.
TEST_F(fixture_t, logging_follows_state_and_mode)
{
    source->set_policy_value(audit::policy_success);
    firewall(100, 2);  // click to block
    EXPECT_FALSE(mng->auditing());
    EXPECT_EQ(source->set_calls(), 0);

    // Only the mode is sent. Auditing starts because the state from the previous action is still
    // remembered.
    firewall(0, 4);  // ask to connect
    EXPECT_TRUE(mng->auditing());
    EXPECT_EQ(source->policy_value(), audit::policy_success | audit::policy_failure);
    EXPECT_EQ(source->set_calls(), 1);

    firewall(0, 3);  // block all: stays on, no second start
    EXPECT_TRUE(mng->auditing());
    EXPECT_EQ(source->set_calls(), 1);

    // Only the state is sent. The mode still asks for logging, but a stopped firewall overrides
    // it.
    firewall(101, 0);  // firewall off: back to the saved flags
    EXPECT_FALSE(mng->auditing());
    EXPECT_EQ(source->policy_value(), audit::policy_success);
    EXPECT_EQ(source->set_calls(), 2);
}

// Auditing can be on without the manager having written the policy. If failure logging was enabled
// beforehand, starting and stopping both leave the flags alone, so somebody else's setting
// survives.
TEST_F(fixture_t, logging_already_on_and_no_privilege)
{
    source->set_policy_value(audit::policy_failure);
    firewall(100, 4);
    EXPECT_TRUE(mng->auditing());
    EXPECT_EQ(source->set_calls(), 0) << "failure logging was on already";
    firewall(100, 1);
    EXPECT_FALSE(mng->auditing());
    EXPECT_EQ(source->set_calls(), 0) << "the policy equals the saved flags";

    // Without the privilege the start fails and auditing() stays false, which leaves the manager
    // free to try again on a later action.
    source->set_privilege(false);
    firewall(100, 3);
    EXPECT_FALSE(mng->auditing());
    source->set_privilege(true);
    firewall(100, 4);  // a new mode tries again
    EXPECT_TRUE(mng->auditing());
    // Auditing ends even though the policy cannot be read back, so shutdown does not depend on the
    // query succeeding.
    source->fail_query(true);
    mng->shutdown();  // cannot read the policy: logged, left as is
    EXPECT_FALSE(mng->auditing());
}

TEST(io_mng, facade_runs_the_manager)
{
    auto source = std::make_shared<audit::fake_source_t>();
    auto& io = mgr::io_mng_t::instance();
    // The instance is shared by the whole process, so the test installs its own source before
    // startup.
    io.use_source(source);
    auto handlers = std::make_shared<mgr::io_mng_t::complete_handlers_t>();
    std::size_t got = 0;
    handlers->blocked_flows = [&](std::vector<blocked_flow_info_t>& v) { got += v.size(); };
    ASSERT_TRUE(io.startup(handlers));
    source->inject(event(full_fields()));
    // The timer step delivers nothing; the record waits for process().
    io.on_timer();
    io.process();
    EXPECT_EQ(got, 1u);
    // Ends the subscription before the locals captured by reference go out of scope, since the
    // singleton outlives this test.
    io.cleanup();
    EXPECT_FALSE(source->subscribed());
}

}  // namespace
