// The manager's caches, store blocks, look-ups and reports on recording links.
#include "support.h"

#include <main_mng/hostname_mng/hostname_check.h>
#include <tools/fnv1a.h>

#include <gtest/gtest.h>

#include <functional>

using namespace zorvane::service::manager;
using namespace zorvane::service::manager::testing;
namespace clk = zorvane::libcore::clock;

namespace {

using images_t = std::vector<block_image_t>;
using flow_ids_t = std::set<std::uint64_t>;

// Fixture that posts work to a manager, runs the worker's step by hand and looks at what came out:
// store blocks and look-ups through rec, reports through reports, and the caches through the
// manager's own finders. Time moves only when a test steps the clock.
class hostname_mng_test : public ::testing::Test {
protected:
    // The setup sits in make() because a fatal ASSERT returns from a void function and cannot be
    // used in a constructor. If startup fails here, gtest does not run the test body.
    hostname_mng_test() { make(); }

    // Replaces the manager by a fresh one with empty caches. The recorders and the clock are kept,
    // so look-ups and blocks recorded before the call are still there unless the test takes them.
    void make(hostname_mng_t::limits_t limits = {})
    {
        mng = std::make_unique<hostname_mng_t>(rec.links(), limits);
        ASSERT_TRUE(mng->startup(reports.handlers()));
    }

    // Posts one DNS answer. Nothing is checked in the caches until a step() has worked it off, so
    // several calls before one step() form a batch.
    void dns(std::string name, std::vector<std::string> addrs)
    {
        std::vector<address_t> a;
        for (const auto& t : addrs) {
            a.push_back(ip(t));
        }
        std::vector<hostname_addrs_t> results;
        results.emplace_back(std::move(name), std::move(a));
        mng->post_hostname_addrs(results);
        // The post takes over the vector's contents and leaves it empty, so a caller must not
        // expect its results back.
        EXPECT_TRUE(results.empty());
    }

    // Posts the answer to a reverse look-up. An empty list of names stands for a look-up that
    // found nothing.
    void answer(const std::string& addr, std::vector<std::string> names)
    {
        std::vector<hostname_mng_t::addr_hostnames_t> results(1);
        results[0].addr = ip(addr);
        results[0].hostnames = std::move(names);
        mng->post_addr_hostnames(results);
        EXPECT_TRUE(results.empty());
    }

    // The actions used by these tests are 1 for a new flow, 2 for an update and 3 for a close.
    // Several in one call arrive as one batch, in the order given.
    void flows(std::vector<pkt::flow_action_t> actions) { mng->post_flow_actions(actions); }
    void added(std::uint64_t id, const std::string& remote) { flows({flow_action(1, id, remote)}); }
    // A close is posted with an empty address, so the manager has to find the flow's address from
    // the id it tracked.
    void closed(std::uint64_t id) { flows({flow_action(3, id, "")}); }

    // One worker step; the committed blocks' contents in commit order.
    images_t step()
    {
        // Works off what was posted since the last step. Blocks are taken out of the recorder
        // afterwards, so the next step() returns only its own.
        mng->process();
        images_t out;
        for (const auto& b : rec.take_blocks()) {
            out.push_back(image(*b));
        }
        return out;
    }

    // The reports handed over since the last call, merged.
    hostname_mng_t::hostname_flows_map_t report()
    {
        // The hostname of a key comes from the last report that has it, while the flows of the
        // reports are gathered under that key.
        hostname_mng_t::hostname_flows_map_t out;
        for (auto& r : reports.reports) {
            for (auto& [key, entry] : r) {
                out[key].hostname = entry.hostname;
                out[key].flows.insert(entry.flows.begin(), entry.flows.end());
            }
        }
        // Without this the next call would return the same flows again, and checks that a flow is
        // reported just once would fail.
        reports.reports.clear();
        return out;
    }

    // Reduces an entry to its flow ids, so that a test can compare which flows were filed without
    // regard to their records.
    static flow_ids_t ids(const zorvane::service::data::hostname_flows_t& entry)
    {
        flow_ids_t out;
        for (const auto& [id, info] : entry.flows) {
            out.insert(id);
        }
        return out;
    }

    // The manager's own hash, which is the key both for find_name() and for the entries of a
    // report.
    static std::uint64_t key(const std::string& name) { return hostname_mng_t::hostname_hash(name); }

    std::string name_of(const std::string& addr)
    {
        const auto* entry = mng->find_addr(ip(addr));
        if (entry == nullptr) {
            return "<none>";
        }
        // The entry refers to its name weakly and does not keep it alive, so the lock can come
        // back empty and must be checked.
        const auto name = entry->name.lock();
        return name ? name->name : std::string();
    }

    clk::manual_clock_t clock{1'700'000'000'000, 10'000'000};
    recording_links_t rec;
    recording_reports_t reports;
    // Declared last so that it is destroyed first, while the recorders whose links and handlers it
    // was given still exist.
    std::unique_ptr<hostname_mng_t> mng;
};

// What a step commits when it had posted work but nothing to write. It is not the same as no block
// at all, which a step without posted work gives.
const block_image_t empty_block{};

TEST_F(hostname_mng_test, names_merge_by_a_case_blind_key_and_keep_the_first_spelling)
{
    // Zero is therefore the key of "no name", and reports use it for flows whose address has none.
    EXPECT_EQ(key(""), 0u);
    EXPECT_EQ(key("Example.COM"), key("example.com"));
    // The key is the hash of the name in capitals, which is why the two spellings above meet in
    // one entry.
    EXPECT_EQ(key("example.com"), zorvane::service::tools::fnv1a_hash64("EXAMPLE.COM", 0xCBF29CE484222325ull));

    // Both spellings reach the manager in one batch. The second adds its address to the entry of
    // the first and leaves the stored spelling alone; the third brings no address and so makes no
    // entry.
    dns("Example.COM", {"198.51.100.1"});
    dns("example.com", {"198.51.100.2"});
    dns("nothing.example", {});
    EXPECT_EQ(step(), images_t{empty_block});
    ASSERT_EQ(mng->name_count(), 1u);
    const auto* name = mng->find_name(key("example.com"));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->name, "Example.COM");
    // A name learned from DNS has flags 2; one learned by a look-up has 1, as a later test shows.
    // The difference decides whether the name may take addresses from others.
    EXPECT_EQ(name->flags, 2);
    EXPECT_EQ(name->hostname.flags(), pkt::hostname_t::dns_reply_k);
    EXPECT_EQ(name->hostname.name_id(), key("example.com"));
    EXPECT_EQ(name->addrs.size(), 2u);
    EXPECT_EQ(mng->find_name(key("nothing.example")), nullptr);
}

TEST_F(hostname_mng_test, a_dns_answer_writes_only_addresses_that_a_flow_brought)
{
    dns("a.example", {"203.0.113.5"});
    EXPECT_EQ(step(), images_t{empty_block});
    const auto* a = mng->find_addr(ip("203.0.113.5"));
    ASSERT_NE(a, nullptr);
    // State 1 goes with a named address, and 2 with one whose look-up gave no name. The entry is
    // in the cache although the block stayed empty.
    EXPECT_EQ(a->state, 1);
    EXPECT_EQ(a->host.region().country_code(), "ZZ");
    EXPECT_EQ(zorvane::iptools::from_pkt_addr(a->host.host().addr()), ip("203.0.113.5"));

    // The other way round: here the flow comes first, so the address has no name yet. It is asked
    // for, and nothing is written until a name or a fruitless answer arrives.
    added(1, "198.51.100.9");
    EXPECT_EQ(step(), images_t{empty_block});
    EXPECT_EQ(rec.take_lookups(), std::vector<address_t>{ip("198.51.100.9")});

    dns("b.example", {"198.51.100.9"});
    // Flow 1 is still open on this address, so the new name is written at once, and the flow that
    // waited for it is reported under it in the same step.
    EXPECT_EQ(step(), (images_t{{{{"b.example", {"198.51.100.9"}}}, {}}}));
    auto r = report();
    ASSERT_EQ(r.count(key("b.example")), 1u);
    EXPECT_EQ(ids(r[key("b.example")]), flow_ids_t{1});
    EXPECT_EQ(r[key("b.example")].hostname.name(), "b.example");
    EXPECT_EQ(r[key("b.example")].hostname.flags(), pkt::hostname_t::dns_reply_k);
    // The values 40 and 7 are what flow_action() fills in when a test gives no process or
    // application.
    const auto& filed = r[key("b.example")].flows.at(1);
    EXPECT_EQ(filed->pid(), 40u);
    EXPECT_EQ(filed->app_id(), 7u);
    EXPECT_EQ(filed->flow().id(), 1u);

    // The same answer again costs nothing.
    dns("b.example", {"198.51.100.9"});
    EXPECT_EQ(step(), images_t{empty_block});
    EXPECT_TRUE(report().empty());

    // A new flow to a named address is filed at once, without a look-up.
    added(2, "198.51.100.9");
    step();
    EXPECT_TRUE(rec.take_lookups().empty());
    EXPECT_EQ(ids(report()[key("b.example")]), flow_ids_t{2});
}

TEST_F(hostname_mng_test, flows_to_one_unnamed_address_ask_once_and_are_filed_with_the_answer)
{
    // Three actions but two flows, since id 2 is added twice. One address without a name gives one
    // look-up, however many flows go to it.
    flows({flow_action(1, 1, "198.51.100.7"), flow_action(1, 2, "198.51.100.7"), flow_action(1, 2, "198.51.100.7")});
    step();
    EXPECT_EQ(rec.take_lookups(), std::vector<address_t>{ip("198.51.100.7")});
    // While the look-up is pending the flows are held back, not filed under 0.
    EXPECT_TRUE(reports.reports.empty());

    // Only the first of the two names is used. The second makes no entry, as the check for
    // alias.example below shows.
    answer("198.51.100.7", {"host.example", "alias.example"});
    EXPECT_EQ(step(), (images_t{{{{"host.example", {"198.51.100.7"}}}, {}}}));
    auto r = report();
    EXPECT_EQ(ids(r[key("host.example")]), (flow_ids_t{1, 2}));
    EXPECT_EQ(r[key("host.example")].hostname.flags(), pkt::hostname_t::lookup_k);
    EXPECT_EQ(mng->find_name(key("alias.example")), nullptr);
    EXPECT_EQ(mng->find_name(key("host.example"))->flags, 1);

    // Not asked for any more: dropped.
    answer("198.51.100.7", {"other.example"});
    EXPECT_EQ(step(), images_t{empty_block});
    EXPECT_EQ(name_of("198.51.100.7"), "host.example");

    // Two answers for one pending address in a batch: the first counts.
    added(3, "198.51.100.8");
    step();
    answer("198.51.100.8", {"first.example"});
    answer("198.51.100.8", {"second.example"});
    // Both answers were posted before this step. The first one ends the wait, so the second finds
    // nothing pending.
    EXPECT_EQ(step(), (images_t{{{{"first.example", {"198.51.100.8"}}}, {}}}));
    EXPECT_EQ(mng->find_name(key("second.example")), nullptr);
}

TEST_F(hostname_mng_test, a_fruitless_look_up_files_flows_under_zero_and_a_flow_an_hour_later_asks_again)
{
    added(1, "198.51.100.3");
    step();
    rec.take_lookups();
    answer("198.51.100.3", {});
    // A fruitless answer is written as well: the address goes into the block under the empty name.
    EXPECT_EQ(step(), (images_t{{{{"", {"198.51.100.3"}}}, {}}}));
    auto r = report();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(ids(r[0]), flow_ids_t{1});
    // Key 0 carries a hostname without a name id, so a reader of the report can tell it from a
    // real name.
    EXPECT_FALSE(r[0].hostname.has_name_id());
    EXPECT_EQ(mng->find_addr(ip("198.51.100.3"))->state, 2);

    // Within the hour a new flow is filed under 0 at once and asks nothing.
    clock.step(hostname_mng_t::limits_t{}.unnamed_retry_ms - 1);
    added(2, "198.51.100.3");
    step();
    EXPECT_TRUE(rec.take_lookups().empty());
    r = report();
    ASSERT_EQ(r.count(0), 1u);
    EXPECT_EQ(ids(r[0]), flow_ids_t{2});

    // This last millisecond brings the time since the fruitless answer to exactly
    // unnamed_retry_ms. The limit is thus inclusive: one millisecond less asks nothing, the full
    // time asks again.
    clock.step(1);
    added(3, "198.51.100.3");
    step();
    EXPECT_EQ(rec.take_lookups(), std::vector<address_t>{ip("198.51.100.3")});
}

// A resolver that refuses reverse look-ups, on an idle machine: every DNS query is a new
// flow to it, the look-up of its own address among them. Asked once an hour however it
// came to be nameless, and whatever became of its entry meanwhile.
TEST_F(hostname_mng_test, an_address_found_nameless_is_asked_at_most_once_an_hour)
{
    const hostname_mng_t::limits_t limits;
    // Each case is one way for an address to end up without a name. The lambdas hold references to
    // limits and the fixture, both of which outlive the loop.
    struct case_t {
        const char* name;
        std::function<void(const std::string&)> nameless;  // makes the address nameless
        bool expire_entry;                                 // its entry expires meanwhile
    };
    const case_t cases[] = {
        {"the look-up found no name", [&](const std::string& a) { answer(a, {}); }, false},
        {"the look-up never came back",
         [&](const std::string&) {
             // No answer is posted here. The clock passes the time limit of the look-up and the
             // timer's sweep gives it up, which must count as nameless just like an empty answer.
             clock.step(limits.lookup_timeout_ms);
             mng->on_timer();
         },
         false},
        {"the entry expired after the fruitless look-up", [&](const std::string& a) { answer(a, {}); }, true},
    };
    std::uint64_t id = 100;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string resolver = "10.255.255." + std::to_string(53 + n++);
        mng->on_timer();
        added(id++, resolver);
        step();
        ASSERT_EQ(rec.take_lookups(), std::vector<address_t>{ip(resolver)});
        c.nameless(resolver);
        step();
        // The id was advanced when the flow was added, so id - 1 is that flow. It must be closed,
        // as an open flow would keep the entry from expiring.
        closed(id - 1);
        step();
        if (c.expire_entry) {
            // The purge takes its closed flow, the next sweep the entry.
            clock.step(std::uint64_t(hostname_mng_t::addr_max_age_s) * 1000 + hostname_mng_t::sweep_interval_ms);
            mng->on_timer();
            clock.step(hostname_mng_t::sweep_interval_ms);
            mng->on_timer();
            // Guards the case itself: if the entry were still there, the loop below would not show
            // that the wait outlives it.
            ASSERT_EQ(mng->find_addr(ip(resolver)), nullptr) << "the entry did not expire";
        }
        // A query a second for the next minutes: a flow each, each closed.
        std::size_t asked = 0;
        // Ninety seconds is longer than the minute between sweeps, so at least one sweep falls
        // into the run and must not make the address eligible for a new look-up.
        for (int q = 0; q < 90; ++q) {
            clock.step(1000);
            mng->on_timer();
            added(id, resolver);
            // Uses the same id as the add before it and only then moves on, so each flow opens and
            // closes within one batch.
            closed(id++);
            step();
            asked += rec.take_lookups().size();
        }
        EXPECT_EQ(asked, 0u);
        // Throws away the reports gathered in this case.
        report();
        // The closed flows do not pile up while nothing is awaited.
        clock.step(hostname_mng_t::sweep_interval_ms);
        mng->on_timer();
        EXPECT_EQ(mng->flow_count(), 0u);
    }
    // An hour after: each is asked once more.
    clock.step(limits.unnamed_retry_ms);
    mng->on_timer();
    for (int i = 0; i < n; ++i) {
        const std::string resolver = "10.255.255." + std::to_string(53 + i);
        // Two new flows for each address, yet one look-up is expected: the first flow starts it
        // and the second joins the wait.
        added(id++, resolver);
        added(id++, resolver);
        step();
        EXPECT_EQ(rec.take_lookups(), std::vector<address_t>{ip(resolver)});
    }
}

TEST_F(hostname_mng_test, a_look_up_answer_for_an_address_named_by_dns_meanwhile_is_dropped)
{
    added(1, "198.51.100.4");
    step();
    // The look-up for this address is still pending when the DNS answer names it. That settles the
    // address, so the answer posted next has nothing left to name.
    dns("d.example", {"198.51.100.4"});
    EXPECT_EQ(step(), (images_t{{{{"d.example", {"198.51.100.4"}}}, {}}}));
    answer("198.51.100.4", {"ptr.example"});
    EXPECT_EQ(step(), images_t{empty_block});
    EXPECT_EQ(name_of("198.51.100.4"), "d.example");
    EXPECT_EQ(mng->find_name(key("ptr.example")), nullptr);
}

TEST_F(hostname_mng_test, an_address_moves_only_to_a_name_learned_from_dns)
{
    dns("one.example", {"198.51.100.1"});
    step();
    dns("two.example", {"198.51.100.1"});
    // No flow is open on this address, yet the block is not empty: moving an address from one name
    // to another is written, while giving it its first name in the step before was not.
    EXPECT_EQ(step(), (images_t{{{{"two.example", {"198.51.100.1"}}}, {}}}));
    EXPECT_EQ(name_of("198.51.100.1"), "two.example");
    EXPECT_EQ(mng->find_name(key("one.example")), nullptr) << "its last address left";

    // A name first learned by a look-up takes no address from another name,
    // even when DNS answers for it later.
    added(1, "198.51.100.2");
    step();
    // Makes ptr.example a name learned by look-up, which is what the next DNS answer is tried
    // against.
    answer("198.51.100.2", {"ptr.example"});
    step();
    dns("ptr.example", {"198.51.100.1"});
    EXPECT_EQ(step(), images_t{empty_block});
    EXPECT_EQ(name_of("198.51.100.1"), "two.example");
    EXPECT_EQ(mng->find_name(key("ptr.example"))->addrs.size(), 1u);

    // A name with other addresses stays when one of them moves.
    dns("three.example", {"198.51.100.5", "198.51.100.6"});
    step();
    dns("four.example", {"198.51.100.5"});
    step();
    ASSERT_NE(mng->find_name(key("three.example")), nullptr);
    EXPECT_EQ(mng->find_name(key("three.example"))->addrs.size(), 1u);
    // Left are two.example, ptr.example, three.example and four.example; one.example went when its
    // last address moved away.
    EXPECT_EQ(mng->name_count(), 4u);
}

// The usual order: the program looks the name up, then connects. The address is named
// before any flow brought it; its first flow must write it, or the store never learns it.
TEST_F(hostname_mng_test, the_first_flow_to_an_address_named_before_writes_it_with_its_name)
{
    dns("early.example", {"203.0.113.7"});
    EXPECT_EQ(step(), images_t{empty_block});

    // Two first flows in one batch give a single write of the address, and because the name is
    // already known both are reported in that same step.
    flows({flow_action(1, 1, "203.0.113.7"), flow_action(1, 2, "203.0.113.7")});
    EXPECT_EQ(step(), (images_t{{{{"early.example", {"203.0.113.7"}}}, {}}}));
    EXPECT_TRUE(rec.take_lookups().empty());
    EXPECT_EQ(ids(report()[key("early.example")]), (flow_ids_t{1, 2}));

    // While the address is in use, further flows write nothing.
    added(3, "203.0.113.7");
    EXPECT_EQ(step(), images_t{empty_block});
    EXPECT_EQ(ids(report()[key("early.example")]), flow_ids_t{3});

    // Its use ends with the last open flow; a new use writes it again.
    flows({flow_action(3, 1, ""), flow_action(3, 2, ""), flow_action(3, 3, "")});
    // The second part of a block lists addresses whose use has ended. Three closes give one entry,
    // because only the last of them leaves the address without an open flow.
    EXPECT_EQ(step(), (images_t{{{}, {"203.0.113.7"}}}));
    added(4, "203.0.113.7");
    EXPECT_EQ(step(), (images_t{{{{"early.example", {"203.0.113.7"}}}, {}}}));

    // A flow that opens and closes within one batch: named, then ended, in one block.
    dns("brief.example", {"203.0.113.8"});
    step();
    flows({flow_action(1, 5, "203.0.113.8"), flow_action(3, 5, "")});
    EXPECT_EQ(step(), (images_t{{{{"brief.example", {"203.0.113.8"}}}, {"203.0.113.8"}}}));
}

// A flow as a report files it: the flow whole, its process and its application.
std::string filed_form(const pkt::flow_action_t& action)
{
    // Only these three parts make up a filed record. Byte counters of the action are left out, so
    // a record that carried them would not compare equal.
    pkt::flow_info_t info;
    *info.mutable_flow() = action.info().flow();
    info.set_pid(action.info().pid());
    info.set_app_id(action.info().app_id());
    return info.SerializeAsString();
}

TEST_F(hostname_mng_test, a_flow_filed_again_later_is_filed_as_it_was_tracked)
{
    // Builds a flow with values at the edges: a process id that needs more than 32 bits, an
    // application id close to the 32-bit limit and port 65535. A record kept in a narrower form
    // would come back changed.
    const auto detailed = [](std::uint64_t id, const std::string& remote, const std::string& local) {
        pkt::flow_action_t a = flow_action(1, id, remote, 0xFFFF'FFFF'0000'0001ull, 0xFFFF'FFFEu);
        auto* flow = a.mutable_info()->mutable_flow();
        flow->set_protocol(pkt::flow_t::udp_k);
        flow->set_direction(pkt::flow_t::inbound_k);
        flow->mutable_type()->set_type(5);
        flow->mutable_remote()->set_port(65535);
        flow->mutable_remote()->mutable_region()->set_country_id(250);
        flow->mutable_remote()->mutable_region()->set_country_code("FR");
        flow->mutable_local()->set_port(1);
        *flow->mutable_local()->mutable_host()->mutable_addr() = zorvane::iptools::to_pkt_addr(ip(local));
        // Set on purpose although filed_form() leaves it out: the counter must not turn up in the
        // filed record.
        a.mutable_info()->set_bytes_a(7);
        return a;
    };
    struct case_t {
        const char* name;
        pkt::flow_action_t flow;
        bool closed;  // closed before its address is filed again
    };
    const std::vector<case_t> cases = {
        {"IPv4, closed", detailed(11, "198.51.100.20", "10.0.0.2"), true},
        {"IPv4, open", detailed(12, "198.51.100.21", "10.0.0.2"), false},
        {"IPv6, closed", detailed(13, "2001:db8::20", "fd00::2"), true},
        {"only a remote address", flow_action(1, 14, "198.51.100.22"), true},
    };
    // The cases share one manager and the name filed-again.example but have different addresses
    // and flow ids, and each looks only for its own flow in the report.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto& host = c.flow.info().flow().remote().host().addr();
        // Taken from the flow itself, so the answers posted below name exactly the address the
        // flow went to.
        const std::string addr = zorvane::iptools::from_pkt_addr(host).to_string();
        flows({c.flow});
        step();
        if (c.closed) {
            closed(c.flow.info().flow().id());
            step();
        }
        // Filed from what the manager kept of it when the look-up finds nothing...
        answer(addr, {});
        step();
        auto r = report();
        ASSERT_EQ(r[0].flows.count(c.flow.info().flow().id()), 1u);
        // Comparing the serialised form covers the whole record at once, so a field lost or added
        // while the manager kept the flow shows up here.
        EXPECT_EQ(r[0].flows.at(c.flow.info().flow().id())->SerializeAsString(), filed_form(c.flow));

        // ... and when a DNS answer names the address later.
        dns("filed-again.example", {addr});
        step();
        r = report();
        // The flow was already reported under 0. When its address gets a name it is reported a
        // second time under that name, even if it has been closed since.
        const auto& named = r[key("filed-again.example")].flows;
        ASSERT_EQ(named.count(c.flow.info().flow().id()), 1u);
        EXPECT_EQ(named.at(c.flow.info().flow().id())->SerializeAsString(), filed_form(c.flow));
    }
}

TEST_F(hostname_mng_test, closing_the_last_open_flow_of_an_address_writes_it)
{
    // The third action is an update of flow 1. It neither opens a further flow nor writes
    // anything.
    flows({flow_action(1, 1, "198.51.100.9"), flow_action(1, 2, "198.51.100.9"), flow_action(2, 1, "198.51.100.9")});
    EXPECT_EQ(step(), images_t{empty_block});
    closed(1);
    // Flow 2 is still open, so the address stays in use and nothing is written yet.
    EXPECT_EQ(step(), images_t{empty_block});
    closed(2);
    EXPECT_EQ(step(), (images_t{{{}, {"198.51.100.9"}}}));
    // Flow 2 is closed already and 99 was never added. Neither close may write the address a
    // second time.
    closed(2);
    closed(99);
    EXPECT_EQ(step(), images_t{empty_block});
    const auto* a = mng->find_addr(ip("198.51.100.9"));
    EXPECT_TRUE(a->open_flows.empty());
    EXPECT_EQ(a->closed_flows.size(), 2u);
    // Closed flows still count as tracked, because the look-up for their address has not come back
    // and they have yet to be filed.
    EXPECT_EQ(mng->flow_count(), 2u);

    // Closed flows wait for the address's name; the answer files them too.
    mng->on_timer();
    EXPECT_EQ(mng->flow_count(), 2u);
    answer("198.51.100.9", {"late.example"});
    step();
    EXPECT_EQ(ids(report()[key("late.example")]), (flow_ids_t{1, 2}));
    // The sweep just above did not drop the closed flows, as their name was pending. Now they are
    // filed, but the next sweep is due only after a full interval.
    clock.step(hostname_mng_t::sweep_interval_ms);
    mng->on_timer();
    EXPECT_EQ(mng->flow_count(), 0u);
    EXPECT_TRUE(mng->find_addr(ip("198.51.100.9"))->closed_flows.empty());
}

TEST_F(hostname_mng_test, a_flow_added_again_under_its_id_takes_the_place_of_the_record_before)
{
    // A flow that moves to its owner closes under the system and is added again.
    flows({flow_action(1, 5, "198.51.100.7", 1, 0), flow_action(3, 5, ""), flow_action(1, 5, "198.51.100.7", 40, 7)});
    // The close in the middle of the batch ends the use of the address for a moment, and that is
    // written even though the flow is open again at the end of the batch.
    EXPECT_EQ(step(), (images_t{{{}, {"198.51.100.7"}}}));
    // The pointer is used again after further steps and a sweep, so this test also relies on the
    // entry staying in its place in memory.
    const auto* a = mng->find_addr(ip("198.51.100.7"));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->open_flows.size(), 1u);
    // Adding id 5 again removed the closed record of the same id. If both stayed, the flow would
    // be counted twice.
    EXPECT_TRUE(a->closed_flows.empty());
    EXPECT_EQ(mng->flow_count(), 1u);

    // Added twice without a close: still one record.
    added(5, "198.51.100.7");
    step();
    EXPECT_EQ(a->open_flows.size(), 1u);
    EXPECT_EQ(mng->flow_count(), 1u);

    answer("198.51.100.7", {"moved.example"});
    step();
    auto r = report();
    ASSERT_EQ(r[key("moved.example")].flows.count(5), 1u);
    // Process 40 belongs to the second add; the first had process 1. The later record is the one
    // filed.
    EXPECT_EQ(r[key("moved.example")].flows.at(5)->pid(), 40u);
    EXPECT_EQ(r[key("moved.example")].flows.at(5)->app_id(), 7u);

    closed(5);
    EXPECT_EQ(step(), (images_t{{{}, {"198.51.100.7"}}}));
    EXPECT_TRUE(a->open_flows.empty());
    EXPECT_EQ(a->closed_flows.size(), 1u);
    // This is the manager's first timer call, so it sweeps at once. The address has its name and
    // the flow was reported, so the closed record can go.
    mng->on_timer();
    EXPECT_EQ(mng->flow_count(), 0u);
    EXPECT_TRUE(a->closed_flows.empty());
}

TEST_F(hostname_mng_test, addresses_without_flows_expire_after_900_seconds_on_a_sweep_a_minute)
{
    dns("e.example", {"198.51.100.1"});
    added(1, "198.51.100.2");
    step();
    mng->on_timer();  // first sweep: both young
    EXPECT_EQ(mng->addr_count(), 2u);

    // Counted from the start, this is 899.999 s, one millisecond short of the 900 s limit. The
    // timer call below sweeps here, which puts the next sweep at 959.999 s.
    clock.step(899'999);
    dns("e.example", {"198.51.100.1"});  // no younger for it
    dns("f.example", {"198.51.100.3", "198.51.100.4"});
    step();
    mng->on_timer();
    EXPECT_EQ(mng->addr_count(), 4u);

    clock.step(1'000);  // old enough, but the next sweep is a minute after the last
    mng->on_timer();
    EXPECT_NE(mng->find_addr(ip("198.51.100.1")), nullptr);
    // Now at 959.999 s, a full minute after the last sweep, so this one runs and takes the address
    // that has been old enough since 900 s.
    clock.step(59'000);
    mng->on_timer();
    EXPECT_EQ(mng->find_addr(ip("198.51.100.1")), nullptr);
    EXPECT_EQ(mng->find_name(key("e.example")), nullptr);
    EXPECT_NE(mng->find_addr(ip("198.51.100.2")), nullptr) << "held by its flow";

    // One of two addresses of a name expires: the name stays with the other.
    dns("f.example", {"198.51.100.5"});
    step();
    // The addresses ending in .3 and .4 were added at 899.999 s and it is now 1799.999 s, so they
    // are exactly 900 s old and expire. The one ending in .5 is 840 s old and keeps the name
    // alive.
    clock.step(900'000 - 60'000);
    mng->on_timer();
    EXPECT_EQ(mng->find_addr(ip("198.51.100.3")), nullptr);
    ASSERT_NE(mng->find_name(key("f.example")), nullptr);
    EXPECT_EQ(mng->find_name(key("f.example"))->addrs.size(), 1u);

    // An hour later f.example has lost its last address too and is gone. The address ending in .2
    // is far past the limit, but its flow is still open.
    clock.step(3'600'000);
    mng->on_timer();
    EXPECT_NE(mng->find_addr(ip("198.51.100.2")), nullptr);
    EXPECT_EQ(mng->addr_count(), 1u);
    EXPECT_EQ(mng->name_count(), 0u);
}

TEST_F(hostname_mng_test, without_a_store_block_posted_work_leaves_no_trace)
{
    // From here on the recorder refuses to begin a block, so nothing the manager does could be
    // stored.
    rec.ready = false;
    dns("a.example", {"198.51.100.1"});
    added(1, "198.51.100.2");
    answer("198.51.100.2", {"b.example"});
    step();
    EXPECT_EQ(rec.begun, 2);
    EXPECT_EQ(mng->addr_count(), 0u);
    EXPECT_EQ(mng->name_count(), 0u);
    EXPECT_EQ(mng->flow_count(), 0u);
    EXPECT_TRUE(rec.take_lookups().empty());
    EXPECT_TRUE(reports.reports.empty());
    rec.ready = true;
    // The refused work was dropped, not kept for later: with blocks available again the step has
    // nothing to do and commits none, not even an empty one.
    EXPECT_TRUE(step().empty());
    EXPECT_EQ(mng->addr_count(), 0u);
}

TEST_F(hostname_mng_test, a_report_goes_out_once_and_an_empty_one_not_at_all)
{
    dns("r.example", {"198.51.100.1"});
    step();
    EXPECT_TRUE(reports.reports.empty());
    // The same flow twice in one batch must appear once in the report.
    flows({flow_action(1, 1, "198.51.100.1"), flow_action(1, 1, "198.51.100.1")});
    step();
    // Looks at the recorded reports directly, because report() would merge them and clear the
    // list, and their number is what counts here.
    ASSERT_EQ(reports.reports.size(), 1u);
    EXPECT_EQ(reports.reports[0].at(key("r.example")).flows.size(), 1u);
    step();
    EXPECT_EQ(reports.reports.size(), 1u);

    // Handlers never installed: the report is only dropped.
    auto other = std::make_unique<hostname_mng_t>(rec.links());
    other->post_flow_actions({flow_action(1, 1, "198.51.100.1")});
    // This manager was never started, so it has no handlers to call. There is nothing to check
    // beyond these calls returning.
    other->process();
    other->process();
}

TEST_F(hostname_mng_test, each_post_that_brings_work_calls_the_wake)
{
    int wakes = 0;
    // Called from within the post itself, which is why the loop below can check the count without
    // running a step.
    mng->on_posted = [&] { ++wakes; };
    struct case_t {
        const char* what;
        std::function<void()> post;
        // The number of calls expected for one post. It does not grow with the batch: a new flow
        // and its close together give one call.
        int wakes;
    };
    const case_t cases[] = {
        {"a dns answer", [&] { dns("w.example", {"198.51.100.9"}); }, 1},
        {"a look-up answer", [&] { answer("198.51.100.9", {"w.example"}); }, 1},
        {"new and closed flows",
         [&] {
             flows({flow_action(1, 7, "198.51.100.9"), flow_action(3, 7, "")});
         },
         1},
        // Byte counter updates change nothing the WORKER holds.
        {"updates alone", [&] { flows({flow_action(2, 7, "198.51.100.9")}); }, 0},
    };
    for (const auto& c : cases) {
        wakes = 0;
        c.post();
        EXPECT_EQ(wakes, c.wakes) << c.what;
    }
}

// ---- mended faults

TEST_F(hostname_mng_test, an_unanswered_look_up_is_given_up_and_asked_again)
{
    added(1, "198.51.100.7");
    step();
    EXPECT_EQ(rec.take_lookups().size(), 1u);
    // Closing the flow does not end the look-up, and the sweep below must not forget it yet.
    closed(1);
    step();
    mng->on_timer();

    clock.step(60'000);
    added(2, "198.51.100.7");
    step();
    EXPECT_TRUE(rec.take_lookups().empty()) << "still pending";

    // Two minutes after the look-up was sent it counts as lost. At one minute a new flow still
    // waited for it; now a new flow sends it again.
    clock.step(60'000);
    added(3, "198.51.100.7");
    step();
    EXPECT_EQ(rec.take_lookups(), std::vector<address_t>{ip("198.51.100.7")});

    // The sweep forgets stale look-ups and lets their closed flows go.
    closed(2);
    closed(3);
    step();
    // The second look-up is lost in the same way, but no new flow follows. The sweep has to clear
    // it, or its closed flows would wait for good.
    clock.step(120'000);
    mng->on_timer();
    EXPECT_EQ(mng->pending_count(), 0u);
    // Giving up leaves the address in the same state as an answer without names.
    EXPECT_EQ(mng->find_addr(ip("198.51.100.7"))->state, 2);
    EXPECT_EQ(mng->flow_count(), 0u);

    // An answer that comes after that is not used.
    answer("198.51.100.7", {"late.example"});
    EXPECT_EQ(step(), images_t{empty_block});
}

TEST_F(hostname_mng_test, the_caches_stay_within_their_bound)
{
    hostname_mng_t::limits_t limits;
    limits.max_addrs = 4;
    make(limits);
    for (int i = 1; i <= 10; ++i) {
        dns("n" + std::to_string(i) + ".example", {"198.51.100." + std::to_string(i)});
        step();
        EXPECT_LE(mng->addr_count(), 4u);
        // Every name here has a single address, so when an address is pushed out its name must go
        // with it; otherwise names would pile up beyond the bound.
        EXPECT_LE(mng->name_count(), mng->addr_count());
    }
    EXPECT_NE(mng->find_name(key("n10.example")), nullptr);
    // The oldest entries make room for the newest.
    EXPECT_EQ(mng->find_name(key("n1.example")), nullptr);

    // Entries that flows hold are never pushed out; a new address then has no room.
    limits.max_addrs = 2;
    make(limits);
    flows({flow_action(1, 1, "198.51.100.1"), flow_action(1, 2, "198.51.100.2")});
    step();
    // Clears the two look-ups of the flows just added, so that the check further down sees only
    // what the refused address might cause.
    rec.take_lookups();
    dns("c.example", {"198.51.100.3"});
    // Both places are held by open flows, so this address gets no entry, its flow is not tracked
    // and no look-up is sent.
    added(3, "198.51.100.3");
    step();
    EXPECT_EQ(mng->addr_count(), 2u);
    EXPECT_EQ(mng->name_count(), 0u);
    EXPECT_EQ(mng->flow_count(), 2u);
    EXPECT_TRUE(rec.take_lookups().empty());
    EXPECT_NE(mng->find_addr(ip("198.51.100.1")), nullptr);

    // Once a flow's address is free again, it makes room.
    answer("198.51.100.1", {});
    // Closing the flow alone would not free the place. The answer above is needed too, since a
    // closed flow is kept while its address waits for a name. With both, the sweep drops the
    // record and the entry can be pushed out.
    closed(1);
    step();
    clock.step(hostname_mng_t::sweep_interval_ms);
    mng->on_timer();
    dns("c.example", {"198.51.100.3"});
    step();
    EXPECT_EQ(name_of("198.51.100.3"), "c.example");
    EXPECT_EQ(mng->find_addr(ip("198.51.100.1")), nullptr);
}

TEST_F(hostname_mng_test, only_names_that_can_be_host_names_are_taken_from_dns)
{
    struct case_t {
        const char* what;
        std::string name;
        bool taken;
    };
    const std::string label63(63, 'a');
    // Three labels of 63 with their dots make 192 characters, and 61 more give 253. Adding one
    // character makes the last label 62, which is still allowed, so the case of 254 can fail on
    // the total length alone.
    const std::string name253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
    // A final dot does not count towards the length: 253 characters and a dot are taken, 254
    // characters without one are not. The name with a NUL gives its length explicitly, or it would
    // end at the NUL.
    const case_t cases[] = {
        {"empty", "", false},
        {"only a dot", ".", false},
        {"an empty label", "a..example", false},
        {"a leading dot", ".example", false},
        {"a label of 64", std::string(64, 'a') + ".example", false},
        {"254 characters", name253 + "c", false},
        {"253 characters", name253, true},
        {"253 and a final dot", name253 + ".", true},
        {"a label of 63", label63 + ".example", true},
        {"digits, hyphens, underscores and capitals", "_dmarc.Mail-1.example", true},
        {"markup", "<b>x</b>.example", false},
        {"a line break", "a\nb.example", false},
        {"a carriage return", "a\rb.example", false},
        {"a terminal escape", "\x1b[2J.example", false},
        {"a space", "a b.example", false},
        {"a NUL inside", std::string("a\0b.example", 11), false},
        {"a byte above ASCII", "caf\xc3\xa9.example", false},
        {"a backslash", "a\\b.example", false},
    };
    std::uint64_t flow = 1;
    int last = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string addr = "198.51.100." + std::to_string(last++);
        // An open flow makes the result visible in the block: a name that is taken is written at
        // once, a refused one leaves the block empty.
        added(flow++, addr);
        step();
        dns(c.name, {addr});
        const auto images = step();
        ASSERT_EQ(images.size(), 1u);
        EXPECT_EQ(images[0].names.count(c.name), c.taken ? 1u : 0u);
        EXPECT_EQ(images[0] == empty_block, !c.taken);
        // The name is kept as it was spelled, with its capitals and a final dot. After a refusal
        // the entry from the flow remains, without a name.
        EXPECT_EQ(name_of(addr), c.taken ? c.name : std::string());
        EXPECT_EQ(mng->find_name(key(c.name)) != nullptr, c.taken);
        // Ties the check function to what the manager does, so the two cannot drift apart
        // unnoticed.
        EXPECT_EQ(is_valid_hostname(c.name), c.taken);
    }
}

TEST_F(hostname_mng_test, an_empty_looked_up_name_counts_as_no_name)
{
    added(1, "198.51.100.1");
    step();
    // None of the four can be a host name: empty, too long, markup and a control character. With
    // nothing usable left, the answer counts as a look-up without result, and the address is
    // written under the empty name.
    answer("198.51.100.1", {"", std::string(300, 'x'), "<i>x</i>.example", "x\x1b]0;t\a.example"});
    EXPECT_EQ(step(), (images_t{{{{"", {"198.51.100.1"}}}, {}}}));
    EXPECT_EQ(mng->name_count(), 0u);
    EXPECT_EQ(mng->find_addr(ip("198.51.100.1"))->state, 2);
}

TEST_F(hostname_mng_test, flows_without_a_remote_address_are_not_tracked)
{
    // The five actions lack a usable remote address in different ways: no info at all, info
    // without a flow, a remote with only a port, and the unspecified address of IPv4 and of IPv6.
    pkt::flow_action_t bare;
    pkt::flow_action_t no_flow;
    no_flow.mutable_info()->set_pid(5);
    pkt::flow_action_t no_host = flow_action(1, 3, "");
    no_host.mutable_info()->mutable_flow()->mutable_remote()->set_port(80);
    pkt::flow_action_t unspecified = flow_action(1, 4, "0.0.0.0");
    pkt::flow_action_t unspecified6 = flow_action(1, 5, "::");
    flows({bare, no_flow, no_host, unspecified, unspecified6});
    EXPECT_EQ(step(), images_t{empty_block});
    EXPECT_EQ(mng->addr_count(), 0u);
    EXPECT_EQ(mng->flow_count(), 0u);
    EXPECT_TRUE(rec.take_lookups().empty());
    // Closes for ids that were never tracked, among them 0, the id that an action without a flow
    // reads as. They must pass without effect.
    flows({flow_action(3, 0, ""), flow_action(3, 3, ""), flow_action(3, 4, "")});
    EXPECT_EQ(step(), images_t{empty_block});
    EXPECT_TRUE(reports.reports.empty());
}

// A flow action as the applications manager makes them: the whole record, the same
// flow at its add and its close; `port` tells the flows' records apart.
pkt::flow_action_t full_action(int action, std::uint64_t id, std::uint32_t port, std::uint64_t pid = 40)
{
    // The flows share one remote address, so a single look-up answer files them all.
    pkt::flow_action_t a = flow_action(action, id, "198.51.100.9", pid);
    auto* flow = a.mutable_info()->mutable_flow();
    flow->mutable_local()->set_port(port);
    *flow->mutable_local()->mutable_host()->mutable_addr() = zorvane::iptools::to_pkt_addr(ip("10.0.0.2"));
    flow->mutable_type()->set_type(3);
    // The counters depend on the id, so a record mixed up with that of another flow would show.
    a.mutable_info()->set_bytes_a(100 + id);
    a.mutable_info()->set_bytes_b(200 + id);
    return a;
}

TEST_F(hostname_mng_test, a_batch_taken_over_files_the_same_records_as_one_copied)
{
    struct case_t {
        const char* name;
        std::vector<pkt::flow_action_t> batch;
        std::set<std::size_t> taken;  // the close actions whose record a new flow takes
    };
    const std::vector<case_t> cases = {
        {"added and closed in the batch",
         {full_action(1, 1, 1001), full_action(2, 1, 1001), full_action(3, 1, 1001)},
         {2}},
        {"open, or closed in a later batch", {full_action(1, 2, 1002), full_action(3, 3, 1003)}, {}},
        {"closed under the system, then added and closed under its owner",
         {full_action(3, 4, 9, 4), full_action(1, 4, 1004), full_action(3, 4, 1004)},
         {2}},
        {"added twice, closed once", {full_action(1, 5, 1005), full_action(1, 5, 1005), full_action(3, 5, 1005)}, {2}},
        {"two flows closing in the other order",
         {full_action(1, 7, 1007), full_action(1, 6, 1006), full_action(3, 6, 1006), full_action(3, 7, 1007)},
         {2, 3}},
    };
    for (const auto& c : cases) {
        // The same batch copied and taken over, each by a manager of its own.
        std::map<std::uint64_t, std::string> filed[2];
        // Keeps the batch that is handed over by take_flow_actions(), so that what the manager
        // left of it can be compared with the original afterwards.
        std::vector<pkt::flow_action_t> after = c.batch;
        for (int take = 0; take < 2; ++take) {
            recording_links_t links;
            recording_reports_t got;
            hostname_mng_t m(links.links());
            ASSERT_TRUE(m.startup(got.handlers()));
            if (take) {
                m.take_flow_actions(after);
            } else {
                // Posts a separate copy, so the batch of the case stays as the reference for both
                // runs.
                std::vector<pkt::flow_action_t> copy = c.batch;
                m.post_flow_actions(copy);
            }
            m.process();
            // An answer without names is enough to have the waiting flows filed under 0, both the
            // open ones and the closed ones.
            std::vector<hostname_mng_t::addr_hostnames_t> fruitless(1);
            fruitless[0].addr = ip("198.51.100.9");
            m.post_addr_hostnames(fruitless);
            m.process();
            for (const auto& r : got.reports)
                for (const auto& [key, entry] : r)
                    for (const auto& [id, info] : entry.flows)
                        filed[take][id] = info->SerializeAsString();
        }
        // Without this check two managers that filed nothing would compare as equal.
        EXPECT_FALSE(filed[0].empty()) << c.name;
        EXPECT_EQ(filed[1], filed[0]) << c.name;

        // A taken close keeps the flow's id, counters, process and application.
        ASSERT_EQ(after.size(), c.batch.size());
        for (std::size_t i = 0; i < after.size(); ++i) {
            const auto& was = c.batch[i].info();
            const auto& now = after[i].info();
            if (!c.taken.count(i)) {
                // Actions that are not listed as taken must be left byte for byte as they were,
                // for example a close whose flow was not added in this batch.
                EXPECT_EQ(after[i].SerializeAsString(), c.batch[i].SerializeAsString()) << c.name << " #" << i;
                continue;
            }
            EXPECT_EQ(after[i].action(), c.batch[i].action()) << c.name;
            EXPECT_EQ(now.flow().id(), was.flow().id()) << c.name;
            // The addresses are what moved into the tracked record. The caller may still read the
            // id, the counters, the process and the application of a taken close, but no longer
            // its two ends.
            EXPECT_FALSE(now.flow().has_remote() || now.flow().has_local()) << c.name;
            EXPECT_EQ(std::make_tuple(now.pid(), now.app_id(), now.bytes_a(), now.bytes_b()),
                      std::make_tuple(was.pid(), was.app_id(), was.bytes_a(), was.bytes_b()))
                << c.name;
        }
    }
}

}  // namespace

namespace {

using zorvane::service::data::filed_flows_t;

// A flow record told apart by its process id.
zorvane::service::data::shared_flow_info_t filed(std::uint64_t pid)
{
    auto info = std::make_shared<pkt::flow_info_t>();
    info->set_pid(pid);
    return info;
}

// (id, pid) in the list's order.
std::vector<std::pair<std::uint64_t, std::uint64_t>> contents(const filed_flows_t& list)
{
    std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
    for (const auto& [id, info] : list) {
        // A slot made by indexing can hold no record yet; it is shown with process id 0.
        out.emplace_back(id, info ? info->pid() : 0);
    }
    return out;
}

}  // namespace

TEST(filed_flows_test, each_id_is_filed_once_in_id_order_and_keeps_its_first_flow)
{
    using pairs_t = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
    // The second number of each pair is ten times the id for the first record, and one or more
    // above that for a repeat, so the expected list shows which of two records was kept.
    struct case_t {
        const char* name;
        pairs_t one_by_one;  // try_emplace, in this order
        pairs_t run;         // then file_all with these, in this order
        pairs_t expected;
    };
    const case_t cases[] = {
        {"ascending", {{1, 10}, {2, 20}, {3, 30}}, {}, {{1, 10}, {2, 20}, {3, 30}}},
        {"out of order", {{5, 50}, {1, 10}, {3, 30}}, {}, {{1, 10}, {3, 30}, {5, 50}}},
        {"a repeated id keeps the first", {{2, 20}, {2, 21}, {1, 10}, {1, 11}}, {}, {{1, 10}, {2, 20}}},
        {"a run after the filed ones", {{1, 10}}, {{2, 20}, {3, 30}}, {{1, 10}, {2, 20}, {3, 30}}},
        {"a run through the filed ones keeps them",
         {{2, 20}, {4, 40}},
         {{1, 11}, {2, 21}, {3, 31}, {4, 41}, {5, 51}},
         {{1, 11}, {2, 20}, {3, 31}, {4, 40}, {5, 51}}},
        {"an unsorted run with repeats keeps its first",
         {},
         {{3, 30}, {1, 10}, {3, 31}, {2, 20}, {1, 11}},
         {{1, 10}, {2, 20}, {3, 30}}},
        {"an empty run", {{7, 70}}, {}, {{7, 70}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        filed_flows_t list;
        for (const auto& [id, pid] : c.one_by_one) {
            list.try_emplace(id, filed(pid));
        }
        // The callback appends its run to a vector, in any order and with repeats. The list then
        // brings it into id order. With 2 and 4 filed, a run of 1 to 5 adds 1, 3 and 5, and the
        // records 20 and 40 stay.
        list.file_all([&](std::vector<filed_flows_t::value_type>& out) {
            for (const auto& [id, pid] : c.run) {
                out.emplace_back(id, filed(pid));
            }
        });
        EXPECT_EQ(contents(list), c.expected);
        EXPECT_EQ(list.size(), c.expected.size());
        for (const auto& [id, pid] : c.expected) {
            ASSERT_EQ(list.count(id), 1u);
            EXPECT_EQ(list.at(id)->pid(), pid);
        }
        EXPECT_EQ(list.count(1000), 0u);
        // Looking up an id that is not filed throws and does not add an empty slot, unlike
        // indexing.
        EXPECT_THROW(list.at(1000), std::out_of_range);
    }

    // Indexing files an empty slot in order, or gives the filed one.
    filed_flows_t list;
    list[9] = filed(90);
    list[4] = filed(40);
    // Assigning through the index replaces the record, so 91 stands in the end, whereas
    // try_emplace() would have kept 90. Id 4 was filed after 9 but still comes before it.
    list[9] = filed(91);
    EXPECT_EQ(contents(list), (pairs_t{{4, 40}, {9, 91}}));
}
