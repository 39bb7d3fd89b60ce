// The firewall rules manager on the fake firewall and in-memory stores: loading and
// readiness, the exact rules each mode leaves, new applications and blocked
// connections per mode, settings requests and status changes, rule lists and
// changes, and the replies and updates each of them gives.
#include <main_mng/filter_mng/filter_mng.h>
#include <main_mng/filter_mng/tests/memory_stores.h>

#include <libcore/testing/log_capture.h>
#include <libcore/text.h>
#include <libcore/time/clock.h>
#include <libplatform/firewall/fake/fake_firewall.h>

#include <gtest/gtest.h>

#include <functional>

#include <algorithm>
#include <optional>

namespace {

using zorvane::service::manager::filter_mng_t;
using zorvane::service::manager::testing::memory_stores_t;
namespace fw = zorvane::libplatform::firewall;
namespace data = zorvane::libpkt::data;
using strings = std::vector<std::string>;

constexpr const char* service_path = "/usr/sbin/ZvWarden";

// Low byte first, so "a" becomes 61 00. Used for program paths and for the product name in the
// status checks.
std::string utf16le(const std::string& s)
{
    std::string out;
    for (char16_t c : zorvane::libcore::str_to_wstr(s)) {
        out.push_back(static_cast<char>(c & 0xFF));
        out.push_back(static_cast<char>(c >> 8));
    }
    return out;
}

// Everything follows from the id: app(3) has the path /usr/bin/app3 and the path hash 1003. A type
// of 0 carries no flags, and some tests pass a flag that makes the manager skip the program.
data::application_info_t app(std::uint32_t id, std::uint32_t type_flags = 0)
{
    data::application_info_t a;
    a.mutable_app()->set_id(id);
    a.mutable_app()->set_path(utf16le("/usr/bin/app" + std::to_string(id)));
    a.mutable_app()->mutable_type()->set_type(type_flags);
    a.set_nt_path_hash(1000 + id);
    return a;
}
// Firewall rules are named after the path hash and not the id, so app 3 gives
// "@{Zorvane.application_1003}". The 1000 added here must stay the same as in app().
std::string app_rule(std::uint32_t id) { return "@{Zorvane.application_" + std::to_string(1000 + id) + "}"; }

// The application comes first and the rule's own id second: rule(3, 10) is rule 10 for application
// 3. Without an id the field stays unset, which is not the same as an id of 0.
data::filter_rule_t rule(std::uint32_t app_id, std::optional<std::uint32_t> id = {})
{
    data::filter_rule_t r;
    if (id)
        r.set_id(*id);
    r.set_type(data::filter_rule_t::app_k);
    r.mutable_app_rule()->set_app_id(app_id);
    return r;
}

data::filter_rule_action_t rule_action(data::filter_rule_action_t_action_e what, const data::filter_rule_t& r)
{
    data::filter_rule_action_t a;
    a.set_action(what);
    *a.mutable_rule() = r;
    return a;
}

// A 0 leaves that field unset, so wanted(0, 3) asks for a mode and says nothing about the state.
// The arguments are plain numbers so that tests can ask for values the manager has to refuse.
data::filter_action_t wanted(int state, int mode)
{
    data::filter_action_t a;
    a.set_action(data::filter_action_t::update_k);
    if (state)
        a.mutable_info()->set_state(static_cast<data::filter_info_t_states_e>(state));
    if (mode)
        a.mutable_info()->set_mode(static_cast<data::filter_info_t_modes_e>(mode));
    return a;
}

// "<name> in|out block|allow [group]" for every rule, sorted.
strings listing(const fw::fake_firewall_t& f)
{
    strings out;
    for (const auto& s : f.rules()) {
        const auto& r = s.rule;
        std::string line = zorvane::libcore::wstr_to_str(r.name) +
                           (r.direction == fw::direction_e::in ? " in" : " out") +
                           (r.action == fw::action_e::block ? " block" : " allow");
        // The service's own pair has no group, so its lines end after the action.
        if (!r.grouping.empty())
            line += " [" + zorvane::libcore::wstr_to_str(r.grouping) + "]";
        out.push_back(line);
    }
    // Sorting makes the comparison independent of the order in which the manager added its rules.
    // Expected lists have to be sorted in the same way.
    std::sort(out.begin(), out.end());
    return out;
}

// One rule for each direction. "in" sorts before "out", so a single pair can be compared with
// listing() as it is, while several pairs have to go through sorted().
strings pair(const std::string& name, const char* action, bool grouped = true)
{
    const std::string g = grouped ? " [Zorvane]" : "";
    return {name + " in " + action + g, name + " out " + action + g};
}

// Joins the parts and sorts them like listing() does. Duplicates stay in, so a rule that is in the
// firewall twice shows up as a difference.
strings sorted(std::initializer_list<strings> parts)
{
    strings out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    std::sort(out.begin(), out.end());
    return out;
}

// Twelve protocols with two rules each give 24 lines. They are in the order of the numbers and not
// of the text, so callers pass them through sorted().
strings proto_pairs()
{
    strings out;
    for (int p : {0, 1, 2, 43, 44, 47, 58, 59, 60, 112, 113, 115})
        for (const auto& l : pair("@{Zorvane.protocol_" + std::to_string(p) + "}", "allow"))
            out.push_back(l);
    return out;
}

// The pair expected in each of the four modes, off included. It is the one pair here without a
// group.
const strings service_rules = pair("Zorvane Service", "allow", false);

// What the main manager and the network manager would send.
struct sent_t {
    std::vector<std::pair<std::vector<data::filter_action_t>, bool>> filter_actions;  // 192 when true
    std::vector<std::vector<data::blocked_flow_action_t>> blocked;                    // 222
    std::vector<std::vector<data::filter_rule_action_t>> rule_updates;                // 202
};

// The test itself plays the WORKER: a post only waits until process() is called, and replies and
// updates come from inside that call. A test fills stores_, calls start(), acts, and then compares
// the firewall, the stores, the model and sent_.
class filter_mng_test : public ::testing::Test {
protected:
    filter_mng_test() { rebuild(); }

    // The manager gets stores_ when it is built, so a test that puts new stores in place must call
    // this afterwards. The new firewall is empty, and only the stores carry anything over.
    void rebuild()
    {
        fw_ = std::make_shared<fw::fake_firewall_t>();
        mng_ = std::make_unique<filter_mng_t>(fw_, stores_, service_path);
    }

    std::shared_ptr<filter_mng_t::complete_handlers_t> handlers()
    {
        // The callbacks get their lists by reference and copy them into sent_, where a test can
        // look at them after process() has returned.
        auto h = std::make_shared<filter_mng_t::complete_handlers_t>();
        h->on_filter_actions = [this](std::vector<data::filter_action_t>& v, bool notify) {
            sent_.filter_actions.emplace_back(v, notify);
        };
        h->on_blocked_flow_actions = [this](std::vector<data::blocked_flow_action_t>& v) {
            sent_.blocked.push_back(v);
        };
        h->on_rule_actions = [this](std::vector<data::filter_rule_action_t>& v) { sent_.rule_updates.push_back(v); };
        return h;
    }

    // Starts in `mode` and runs the WORKER's first cycles up to ready.
    void start(int mode = 2)
    {
        // Mode 0 stores no settings at all, which leaves the choice to the manager.
        if (mode) {
            data::filter_info_t s;
            s.set_mode(static_cast<data::filter_info_t_modes_e>(mode));
            stores_->settings = s;
        }
        ASSERT_TRUE(mng_->startup(handlers()));
        ASSERT_TRUE(mng_->on_worker_started());
        // The stores finish their loads at once unless defer_loads is set, so one cycle is enough
        // to become ready.
        mng_->process();
        ASSERT_EQ(mng_->load_state(), 7);
        // What the start itself sent and did is dropped, so tests count from nothing.
        sent_ = {};
        fw_->clear_journal();
    }

    // All ids travel in one post and are handled in one cycle, which is why tests can expect a
    // single update for several programs.
    void new_apps(std::initializer_list<std::uint32_t> ids)
    {
        std::vector<data::application_action_t> list;
        for (auto id : ids) {
            data::application_action_t a;
            a.set_action(data::application_action_t::added_k);
            *a.mutable_info() = app(id);
            list.push_back(a);
        }
        mng_->post_app_actions(list);
        mng_->process();
    }

    void blocked(std::initializer_list<std::uint32_t> app_ids)
    {
        std::vector<data::blocked_flow_action_t> list;
        for (auto id : app_ids) {
            data::blocked_flow_action_t a;
            a.set_action(data::blocked_flow_action_t::blocked_k);
            a.mutable_info()->set_app_id(id);
            // The pid follows from the id, 4003 for application 3, so a test can tell whose
            // connection was reported.
            a.mutable_info()->set_pid(4000 + id);
            list.push_back(a);
        }
        mng_->post_blocked_flow_actions(list);
        mng_->process();
    }

    struct settings_reply_t {
        std::uint32_t id = 0;
        std::vector<data::filter_action_t> applied, refused;
    };
    // One 193 request; the 194 reply, if any.
    std::optional<settings_reply_t> change(std::vector<data::filter_action_t> actions, std::uint32_t id = 9)
    {
        // Stays empty if the callback never runs, which keeps "no reply" apart from a reply with
        // two empty lists.
        std::optional<settings_reply_t> reply;
        mng_->post_filter_update_request(
            id, std::move(actions),
            [&](std::uint32_t rid, std::vector<data::filter_action_t>& a, std::vector<data::filter_action_t>& r) {
                reply = {rid, a, r};
            });
        mng_->process();
        return reply;
    }

    struct rules_reply_t {
        std::uint32_t id = 0;
        std::vector<data::filter_rule_action_t> applied, refused;
    };
    // One 203 request; its 204 reply.
    rules_reply_t rules_change(std::vector<data::filter_rule_action_t> actions, std::uint32_t id = 5)
    {
        rules_reply_t reply;
        // The callback writes to variables of this call, so it has to run within the process()
        // below. The flag tells a reply with empty lists from no reply.
        bool answered = false;
        mng_->post_rules_update_request(id, std::move(actions),
                                        [&](std::uint32_t rid, std::vector<data::filter_rule_action_t>& a,
                                            std::vector<data::filter_rule_action_t>& r) {
                                            reply = {rid, a, r};
                                            answered = true;
                                        });
        mng_->process();
        EXPECT_TRUE(answered) << "every rules request is answered";
        return reply;
    }
    rules_reply_t add(std::uint32_t app_id)
    {
        return rules_change({rule_action(data::filter_rule_action_t::add_k, rule(app_id))});
    }
    // Without a rule id the field stays unset, and the manager has to find the rule by its
    // application.
    rules_reply_t del(std::uint32_t app_id, std::optional<std::uint32_t> rule_id = {})
    {
        return rules_change({rule_action(data::filter_rule_action_t::remove_k, rule(app_id, rule_id))});
    }

    // at() throws for an application that is not in the model, so a missing one fails the test
    // instead of reading as some state.
    std::int32_t app_state(std::uint32_t id) { return mng_->apps().at(id).state; }

    // Time stands still unless a test calls step(). The clock and stores_ are declared before the
    // manager, so they exist when the constructor calls rebuild() and are still there when the
    // manager is destroyed.
    zorvane::libcore::clock::manual_clock_t clock_;
    std::shared_ptr<memory_stores_t> stores_ = std::make_shared<memory_stores_t>();
    std::shared_ptr<fw::fake_firewall_t> fw_;
    std::unique_ptr<filter_mng_t> mng_;
    sent_t sent_;
};

TEST_F(filter_mng_test, becomes_ready_after_both_loads_and_then_runs_earlier_posts_in_order)
{
    // With this set the loads stay open until finish_rules() and finish_apps(), so the test can
    // look at the manager between them.
    stores_->defer_loads = true;
    stores_->apps = {app(1), app(2, 2), app(3)};          // 2 carries the skipped type flag
    stores_->stored_rules = {rule(3, 10), rule(77, 11)};  // 77 is no known application
    ASSERT_TRUE(mng_->startup(handlers()));
    ASSERT_TRUE(mng_->on_worker_started());

    // The settings do not wait for the two loads: they have gone out although neither has
    // finished.
    ASSERT_EQ(sent_.filter_actions.size(), 1u) << "the loaded settings go to the auditing";
    EXPECT_FALSE(sent_.filter_actions[0].second);
    EXPECT_EQ(sent_.filter_actions[0].first.at(0).info().mode(), 2) << "no stored mode: click to block";
    EXPECT_FALSE(mng_->settings().has_state()) << "the first status check reports the state";

    // Both requests are posted before the manager is ready. They must neither run early nor get
    // lost, and each callback notes its turn.
    std::vector<std::string> order;
    mng_->post_rules_list_request(1, [&](std::uint32_t id, std::vector<data::filter_rule_t>& v) {
        order.push_back("list " + std::to_string(id) + ": " + std::to_string(v.size()));
    });
    mng_->post_filter_info_request(2, [&](std::uint32_t id, data::filter_info_t& s) {
        order.push_back("info " + std::to_string(id) + ": mode " + std::to_string(s.mode()));
    });
    // Neither load is in yet, so this cycle must leave both requests waiting.
    mng_->process();
    stores_->finish_rules();
    mng_->process();
    // The state adds up: 2 for the rules, 1 for the applications, and 4 from the cycle that finds
    // both. Finished in this order they give 2, 3 and then 7.
    EXPECT_EQ(mng_->load_state(), 2);
    stores_->finish_apps();
    EXPECT_EQ(mng_->load_state(), 3);
    mng_->process();
    EXPECT_EQ(mng_->load_state(), 7);
    EXPECT_TRUE(order.empty()) << "the cycle that makes it ready runs no action";
    mng_->process();
    // The list counts two rules, so the one of the unknown application 77 is among them.
    EXPECT_EQ(order, (strings{"list 1: 2", "info 2: mode 2"}));

    const auto apps = mng_->apps();
    // Of the three stored applications number 2 is left out for its type flag.
    EXPECT_EQ(apps.size(), 2u);
    EXPECT_EQ(apps.count(2), 0u);
    EXPECT_EQ(apps.at(1).state, 1);
    EXPECT_EQ(apps.at(3).state, 2) << "blocked by its stored rule";
    EXPECT_EQ(apps.at(3).asked, 1);
    EXPECT_EQ(mng_->rules().size(), 2u) << "a rule of an unknown application stays";
    // The rule for application 77 stays in the list but puts nothing into the firewall. Only
    // application 3 gets a block pair.
    EXPECT_EQ(listing(*fw_), sorted({service_rules, pair(app_rule(3), "block")}));
}

// The WORKER sleeps between its timer steps: whatever waits for its process() wakes it.
TEST_F(filter_mng_test, every_post_and_each_finished_load_calls_the_wake)
{
    int wakes = 0;
    // Set before startup(), so wakes during the start are counted too. The loop below sets the
    // count back before each case.
    mng_->on_posted = [&] { ++wakes; };
    stores_->defer_loads = true;
    ASSERT_TRUE(mng_->startup(handlers()));
    ASSERT_TRUE(mng_->on_worker_started());
    struct case_t {
        const char* what;
        std::function<void()> post;
    };
    // The order matters for the two loads at the top: they can finish only once, and no process()
    // runs before all cases are done. The posts after them are therefore made while the manager is
    // not yet ready.
    const case_t cases[] = {
        {"rules loaded", [&] { stores_->finish_rules(); }},
        {"applications loaded", [&] { stores_->finish_apps(); }},
        {"new applications", [&] { mng_->post_app_actions({}); }},
        {"blocked connections", [&] { mng_->post_blocked_flow_actions({}); }},
        {"settings request", [&] { mng_->post_filter_info_request(1, [](std::uint32_t, data::filter_info_t&) {}); }},
        {"settings change",
         [&] {
             mng_->post_filter_update_request(
                 2, {}, [](std::uint32_t, std::vector<data::filter_action_t>&, std::vector<data::filter_action_t>&) {});
         }},
        {"rules list",
         [&] { mng_->post_rules_list_request(3, [](std::uint32_t, std::vector<data::filter_rule_t>&) {}); }},
        {"rules change",
         [&] {
             mng_->post_rules_update_request(4, {},
                                             [](std::uint32_t, std::vector<data::filter_rule_action_t>&,
                                                std::vector<data::filter_rule_action_t>&) {});
         }},
    };
    for (const auto& c : cases) {
        wakes = 0;
        c.post();
        // Exactly one wake for each, even where the posted list is empty.
        EXPECT_EQ(wakes, 1) << c.what;
    }
    mng_->process();
    EXPECT_EQ(mng_->load_state(), 7) << "the woken cycle finds both loads in";
}

TEST_F(filter_mng_test, each_stored_mode_is_built_at_start_with_exactly_its_rules)
{
    struct case_t {
        const char* what;
        int mode;
        bool with_apps;
        strings rules;
        fw::action_e outbound;
        bool block_all;
    };
    // Application 2 has a stored rule and application 1 has none. Off ignores the stored rule,
    // click to block writes only the block pair of application 2, and block all writes one for
    // both. Ask to connect writes an allow pair for application 1, a block pair for application 2
    // and the protocol pairs.
    const std::vector<case_t> cases = {
        {"off", 1, true, service_rules, fw::action_e::allow, false},
        {"click to block", 2, true, sorted({service_rules, pair(app_rule(2), "block")}), fw::action_e::allow, false},
        {"block all", 3, true, sorted({service_rules, pair(app_rule(1), "block"), pair(app_rule(2), "block")}),
         fw::action_e::block, true},
        {"ask to connect", 4, true,
         sorted({service_rules, pair(app_rule(1), "allow"), pair(app_rule(2), "block"), proto_pairs()}),
         fw::action_e::block, false},
        {"ask to connect, no applications", 4, false, sorted({service_rules, proto_pairs()}), fw::action_e::block,
         false},
    };
    for (const auto& c : cases) {
        // New stores for each case, put in place before rebuild() because the manager is built on
        // them.
        stores_ = std::make_shared<memory_stores_t>();
        if (c.with_apps) {
            stores_->apps = {app(1), app(2)};
            // Rule 1, for application 2.
            stores_->stored_rules = {rule(2, 1)};
        }
        rebuild();
        start(c.mode);
        EXPECT_EQ(listing(*fw_), c.rules) << c.what;
        // The rules alone do not show the mode's full effect: block all and ask to connect also
        // turn the profile's default for outbound connections to block, and block all closes
        // inbound ones as well.
        EXPECT_EQ(fw_->profile().default_outbound, c.outbound) << c.what;
        EXPECT_EQ(fw_->profile().block_all_inbound, c.block_all) << c.what;
        EXPECT_EQ(mng_->settings().mode(), c.mode) << c.what;
    }
}

TEST_F(filter_mng_test, a_stored_mode_the_firewall_cannot_take_falls_back_to_click_to_block)
{
    // Set before the start, because the stored mode is tried while the manager becomes ready.
    fw_->set_logging_available(false);
    start(4);
    // The start does not fail over this: start() has already checked that the manager got to 7,
    // and it runs in mode 2.
    EXPECT_EQ(mng_->settings().mode(), 2);
    EXPECT_EQ(listing(*fw_), service_rules);
}

TEST_F(filter_mng_test, new_applications_per_mode)
{
    struct case_t {
        const char* what;
        int mode;
        std::int32_t state;
        bool rule_stored;
        strings firewall;
    };
    // Off and click to block let a new program through and store nothing. The other two block it
    // and store a rule. In block all no pair is added for a program seen while running, although a
    // start in that mode writes one for each known program.
    const std::vector<case_t> cases = {
        {"off", 1, 1, false, service_rules},
        {"click to block", 2, 1, false, service_rules},
        {"block all: stored rule, no firewall rule", 3, 2, true, service_rules},
        {"ask to connect", 4, 2, true,
         sorted({service_rules, proto_pairs(), pair(app_rule(1), "block"), pair(app_rule(2), "block")})},
    };
    for (const auto& c : cases) {
        stores_ = std::make_shared<memory_stores_t>();
        rebuild();
        start(c.mode);
        // Both programs come in one post, so one update with two entries is expected below.
        new_apps({1, 2});
        EXPECT_EQ(app_state(1), c.state) << c.what;
        EXPECT_EQ(app_state(2), c.state) << c.what;
        EXPECT_EQ(listing(*fw_), c.firewall) << c.what;
        // Nothing was stored for modes 1 and 2, so the checks on the update and on repeats do not
        // apply to them.
        if (!c.rule_stored) {
            EXPECT_TRUE(stores_->stored_rules.empty()) << c.what;
            EXPECT_TRUE(sent_.rule_updates.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(sent_.rule_updates.size(), 1u) << c.what << ": one update for both";
        const auto& update = sent_.rule_updates[0];
        ASSERT_EQ(update.size(), 2u);
        EXPECT_EQ(update[0].action(), data::filter_rule_action_t::add_k);
        EXPECT_EQ(update[0].rule().app_rule().app_id(), 1u);
        EXPECT_EQ(update[1].rule().app_rule().app_id(), 2u);
        EXPECT_NE(update[0].rule().id(), update[1].rule().id());
        // The stored rules have to be in the order in which the programs were reported.
        EXPECT_EQ(stores_->rule_apps(), (std::vector<std::uint32_t>{1, 2})) << c.what;

        // Seen again (a second report, or skipped kinds): nothing more.
        sent_ = {};
        new_apps({1});
        // Neither entry may enter the model: the first is a change and not a new program, the
        // second is new but carries the skipped type flag. The count therefore stays at 2.
        std::vector<data::application_action_t> other(2);
        other[0].set_action(data::application_action_t::changed_k);
        *other[0].mutable_info() = app(3);
        other[1].set_action(data::application_action_t::added_k);
        *other[1].mutable_info() = app(4, 2);
        mng_->post_app_actions(other);
        mng_->process();
        EXPECT_TRUE(sent_.rule_updates.empty()) << c.what;
        EXPECT_EQ(stores_->stored_rules.size(), 2u) << c.what << ": no second rule for a known application";
        EXPECT_EQ(mng_->apps().size(), 2u) << c.what;
    }
}

// The service's own programs (ZvFetch fetching the suspicious-hosts list, the service
// itself after a restart) are never blocked or asked about, in any mode, even with a
// rule stored for them from before.
TEST_F(filter_mng_test, the_services_own_programs_are_never_blocked_or_asked_about)
{
    constexpr std::uint32_t own_program = 16;
    for (const int mode : {1, 2, 3, 4}) {
        SCOPED_TRACE(mode);
        stores_ = std::make_shared<memory_stores_t>();
        // Application 6 has a rule from before and application 5 has none, so both ways are
        // covered.
        stores_->stored_rules = {rule(6, 1)};
        rebuild();
        start(mode);
        std::vector<data::application_action_t> list(2);
        for (std::uint32_t i = 0; i < 2; ++i) {
            list[i].set_action(data::application_action_t::added_k);
            *list[i].mutable_info() = app(5 + i, own_program);
        }
        mng_->post_app_actions(list);
        mng_->process();
        // Neither program enters the model, and the checks on rules and reports below follow from
        // that.
        EXPECT_EQ(mng_->apps().count(5), 0u);
        EXPECT_EQ(mng_->apps().count(6), 0u);
        EXPECT_TRUE(sent_.rule_updates.empty());
        // The search is by rule name, so a block pair and an allow pair would both be found. Other
        // pairs of the mode may be there.
        for (const auto& r : listing(*fw_)) {
            EXPECT_EQ(r.find(app_rule(5)), std::string::npos) << r;
            EXPECT_EQ(r.find(app_rule(6)), std::string::npos) << r;
        }
        // In modes 3 and 4 an ordinary program could be reported for this. These two must stay
        // silent there as well.
        blocked({5, 6});
        EXPECT_TRUE(sent_.blocked.empty()) << "no card, no report";
    }
}

TEST_F(filter_mng_test, blocked_connections_are_reported_once_per_application_and_mode)
{
    stores_->apps = {app(1), app(2)};
    stores_->stored_rules = {rule(2, 1)};
    start(4);
    new_apps({3});  // new in ask to connect: blocked, not asked yet
    // Application 1 is allowed, 2 counts as asked about because of its stored rule, 3 comes twice
    // and 99 is unknown. That leaves one entry, for application 3.
    blocked({1, 2, 3, 3, 99});
    ASSERT_EQ(sent_.blocked.size(), 1u);
    ASSERT_EQ(sent_.blocked[0].size(), 1u) << "only the new blocked application, once";
    EXPECT_EQ(sent_.blocked[0][0].info().app_id(), 3u);
    EXPECT_EQ(sent_.blocked[0][0].info().pid(), 4003u) << "the flow travels on untouched";
    blocked({3});
    EXPECT_EQ(sent_.blocked.size(), 1u) << "asked once";

    // Block all: every known application once, allowed or not; once more after re-entering.
    ASSERT_TRUE(change({wanted(0, 3)}));
    // The marks from ask to connect no longer count here: application 2 is reported although it
    // was not before. The second mention of 1 and the unknown 99 are dropped.
    blocked({1, 2, 1, 99});
    ASSERT_EQ(sent_.blocked.size(), 2u);
    ASSERT_EQ(sent_.blocked[1].size(), 2u);
    EXPECT_EQ(sent_.blocked[1][0].info().app_id(), 1u);
    EXPECT_EQ(sent_.blocked[1][1].info().app_id(), 2u);
    blocked({1, 2});
    EXPECT_EQ(sent_.blocked.size(), 2u);
    // A detour through another mode. Entering block all again clears the marks, so application 1
    // is reported once more below.
    ASSERT_TRUE(change({wanted(0, 2)}));
    blocked({1});
    EXPECT_EQ(sent_.blocked.size(), 2u) << "click to block reports nothing";
    ASSERT_TRUE(change({wanted(0, 3)}));
    blocked({1});
    EXPECT_EQ(sent_.blocked.size(), 3u);
}

TEST_F(filter_mng_test, settings_requests_and_their_replies)
{
    start(4);
    // The state comes from the firewall's own profile and is read by the status check, so a timer
    // step has to follow before the settings show 100.
    fw_->set_firewall_enabled(fw::profile_all, true);
    mng_->on_timer();  // state 100
    ASSERT_EQ(mng_->settings().state(), 100);
    // Drops the message the status check has just sent.
    sent_ = {};

    data::filter_info_t read;
    std::uint32_t read_id = 0;
    mng_->post_filter_info_request(31, [&](std::uint32_t id, data::filter_info_t& s) {
        read_id = id;
        read = s;
    });
    mng_->process();
    EXPECT_EQ(read_id, 31u);  // 191
    EXPECT_EQ(read.mode(), 4);
    EXPECT_EQ(read.state(), 100);

    // Nothing differs: still a reply, with both lists empty.
    const int stores_before = stores_->settings_stores;
    // Both values are those in force, so the manager must not store or announce anything, but the
    // requester still waits for an answer.
    auto same = change({wanted(100, 4)});
    ASSERT_TRUE(same);
    EXPECT_EQ(same->id, 9u);
    EXPECT_TRUE(same->applied.empty());
    EXPECT_TRUE(same->refused.empty());
    EXPECT_TRUE(sent_.filter_actions.empty());
    EXPECT_EQ(stores_->settings_stores, stores_before);

    // Off and click to block in one action: one applied action with both, stored once.
    auto both = change({wanted(101, 2)});
    ASSERT_TRUE(both);
    // The state and the mode are two changes to the manager but came as one action, so the reply
    // must not split them.
    ASSERT_EQ(both->applied.size(), 1u);
    EXPECT_TRUE(both->refused.empty());
    EXPECT_EQ(both->applied[0].info().state(), 101);
    EXPECT_EQ(both->applied[0].info().mode(), 2);
    // State 101 is the firewall switched off, and it has to be off in the profile itself and not
    // only in the settings.
    EXPECT_FALSE(fw_->profile().firewall_enabled);
    EXPECT_EQ(stores_->settings_stores, stores_before + 1);
    EXPECT_EQ(stores_->settings->mode(), 2);
    ASSERT_EQ(sent_.filter_actions.size(), 1u);
    EXPECT_FALSE(sent_.filter_actions[0].second) << "the requester's reply tells the clients";
    // The protocol pairs of ask to connect are gone again, which leaves the service's own pair.
    EXPECT_EQ(listing(*fw_), service_rules);
}

TEST_F(filter_mng_test, settings_requests_that_are_refused)
{
    fw_->set_logging_available(false);
    start(2);
    // The first timer step sets the state to 100, so a refused request that changed it would be
    // noticed.
    mng_->on_timer();
    ASSERT_EQ(mng_->settings().state(), 100);
    const auto before = listing(*fw_);

    // A refused value of 0 means that field was not part of the request and reads as its default.
    struct case_t {
        const char* what;
        data::filter_action_t action;
        int refused_state, refused_mode, error;
    };
    // The error tells the causes apart: 1 where the firewall cannot log blocked connections, 100
    // for a mode that could not be set, and 0 for a state that nobody can ask for.
    const std::vector<case_t> cases = {
        {"block all without the blocked-connection log", wanted(0, 3), 0, 3, 1},
        {"ask to connect without the blocked-connection log", wanted(0, 4), 0, 4, 1},
        {"no such mode", wanted(0, 7), 0, 7, 100},
        {"another product cannot be asked for", wanted(102, 0), 102, 0, 0},
        {"unreadable cannot be asked for", wanted(1000, 0), 1000, 0, 0},
    };
    for (const auto& c : cases) {
        auto reply = change({c.action});
        ASSERT_TRUE(reply) << c.what;
        EXPECT_TRUE(reply->applied.empty()) << c.what;
        ASSERT_EQ(reply->refused.size(), 1u) << c.what;
        const auto& r = reply->refused[0];
        EXPECT_EQ(r.info().state(), c.refused_state) << c.what;
        EXPECT_EQ(r.info().mode(), c.refused_mode) << c.what;
        EXPECT_EQ(r.error(), c.error) << c.what;
        EXPECT_EQ(mng_->settings().mode(), 2) << c.what;
        EXPECT_EQ(mng_->settings().state(), 100) << c.what;
    }
    // Checked after all five cases, so it also shows that none of them left a rule behind for the
    // next.
    EXPECT_EQ(listing(*fw_), before);
    EXPECT_EQ(stores_->settings_stores, 0);

    // A mode the message does not know arrives as no mode: nothing to do, still answered.
    data::filter_action_t parsed;
    // Given as raw bytes because the message itself has no name for this mode. Parsing succeeds
    // and leaves the mode unset. The length is passed with the bytes.
    ASSERT_TRUE(parsed.ParseFromString(std::string("\x08\x01\x12\x02\x10\x09", 6)));
    EXPECT_FALSE(parsed.info().has_mode());
    auto reply = change({parsed});
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->applied.empty());
    EXPECT_TRUE(reply->refused.empty());
}

TEST_F(filter_mng_test, a_mode_switch_that_fails_half_way_is_rolled_back)
{
    stores_->apps = {app(1), app(2), app(3)};
    stores_->stored_rules = {rule(2, 1)};
    start(2);
    // The model, the rules and the profile are copied before the switch, to be compared one by one
    // once it has failed.
    auto apps = mng_->apps();
    const auto rules_before = listing(*fw_);
    const auto profile_before = fw_->profile();
    // The third rule added is app 2's: app 1 has its allow pair by then.
    fw_->fail(fw::call_e::add_rule, 3);
    auto reply = change({wanted(0, 4)});
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->refused.size(), 1u);
    EXPECT_EQ(reply->refused[0].error(), 100);
    EXPECT_EQ(reply->refused[0].info().mode(), 4);
    // Undoing the switch means removing the allow pair of application 1 and leaving application 2
    // with the block pair it had.
    EXPECT_EQ(listing(*fw_), rules_before);
    EXPECT_EQ(fw_->profile(), profile_before);
    EXPECT_EQ(mng_->settings().mode(), 2);
    // Entering a mode can change which programs count as asked about, so these marks have to be
    // put back along with the rules.
    for (const auto& [id, a] : mng_->apps())
        EXPECT_EQ(a.asked, apps.at(id).asked) << "report marks as they were: " << id;
    // The mode is stored and announced only once it has been applied. A failed switch gets as far
    // as neither.
    EXPECT_EQ(stores_->settings_stores, 0);
    EXPECT_TRUE(sent_.filter_actions.empty());
}

TEST_F(filter_mng_test, status_checks_announce_changes_once_and_keep_their_interval)
{
    start(2);
    // The first check does not wait for the interval to pass.
    mng_->on_timer();
    ASSERT_EQ(sent_.filter_actions.size(), 1u) << "the first tick reports the state";
    // The flag is true here, unlike for a change made by request: no reply goes out that would
    // tell the clients.
    EXPECT_TRUE(sent_.filter_actions[0].second);
    EXPECT_EQ(sent_.filter_actions[0].first.at(0).info().state(), 100);

    fw_->set_firewall_enabled(fw::profile_all, false);
    mng_->on_timer();
    EXPECT_EQ(sent_.filter_actions.size(), 1u) << "no check before 2000 ms";
    // The limit is tested on both sides: 1999 ms after the first check nothing is read yet, and 1
    // ms later the change is found.
    clock_.step(1999);
    mng_->on_timer();
    EXPECT_EQ(sent_.filter_actions.size(), 1u);
    clock_.step(1);
    mng_->on_timer();
    ASSERT_EQ(sent_.filter_actions.size(), 2u);
    EXPECT_EQ(sent_.filter_actions[1].first.at(0).info().state(), 101);
    clock_.step(2000);
    mng_->on_timer();
    EXPECT_EQ(sent_.filter_actions.size(), 2u) << "the same state twice: one announcement";

    // The firewall is still switched off, so without the product the state would be 101. Another
    // product takes precedence and gives 102.
    fw_->set_products({{u"firewalld"}});
    clock_.step(2000);
    mng_->on_timer();
    ASSERT_EQ(sent_.filter_actions.size(), 3u);
    const auto& other = sent_.filter_actions[2].first.at(0).info();
    EXPECT_EQ(other.state(), 102);
    EXPECT_EQ(other.product().display_name(), utf16le("firewalld"));
    fw_->set_products({});
    clock_.step(2000);
    mng_->on_timer();
    ASSERT_EQ(sent_.filter_actions.size(), 4u);
    EXPECT_EQ(sent_.filter_actions[3].first.at(0).info().state(), 101);
    // The message leaves the product out once it is gone, while the manager's own settings keep
    // its name.
    EXPECT_FALSE(sent_.filter_actions[3].first.at(0).info().has_product());
    EXPECT_EQ(mng_->settings().product().display_name(), utf16le("firewalld")) << "the product name stays";
}

TEST_F(filter_mng_test, rule_list_and_block_and_unblock_in_click_to_block_and_ask_to_connect)
{
    // The same steps run in both modes, because they lead to different firewall rules for the same
    // change of the model.
    for (int mode : {2, 4}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        stores_ = std::make_shared<memory_stores_t>();
        stores_->apps = {app(1), app(2)};
        rebuild();
        start(mode);
        // In ask to connect each known application without a blocking rule has an allow pair. In
        // click to block it has no rule at all.
        const strings base =
            mode == 4 ? sorted({service_rules, proto_pairs(), pair(app_rule(1), "allow"), pair(app_rule(2), "allow")})
                      : service_rules;
        ASSERT_EQ(listing(*fw_), base);

        // Starts with a made-up rule, so an empty list afterwards proves that the callback ran and
        // replaced it.
        std::vector<data::filter_rule_t> list{rule(9, 9)};
        mng_->post_rules_list_request(3, [&](std::uint32_t, std::vector<data::filter_rule_t>& v) { list = v; });
        mng_->process();
        EXPECT_TRUE(list.empty()) << "201 before any rule";

        // The client's rule id is replaced by the service's.
        auto added = rules_change({rule_action(data::filter_rule_action_t::add_k, rule(1, 555))});
        EXPECT_EQ(added.id, 5u);
        ASSERT_EQ(added.applied.size(), 1u);
        EXPECT_TRUE(added.refused.empty());
        const std::uint32_t id = added.applied[0].rule().id();
        EXPECT_NE(id, 555u);
        EXPECT_EQ(app_state(1), 2);
        // In ask to connect the allow pair gives way to the block pair, so no application ever has
        // both. In click to block the block pair is simply added.
        const strings blocked_one =
            mode == 4 ? sorted({service_rules, proto_pairs(), pair(app_rule(1), "block"), pair(app_rule(2), "allow")})
                      : sorted({service_rules, pair(app_rule(1), "block")});
        EXPECT_EQ(listing(*fw_), blocked_one);
        EXPECT_TRUE(sent_.rule_updates.empty()) << "the network manager sends 202 from the reply";

        // A second add is answered with the one rule there is.
        auto again = add(1);
        ASSERT_EQ(again.applied.size(), 1u);
        // The same id comes back, so the client learns of the existing rule and no second one is
        // stored.
        EXPECT_EQ(again.applied[0].rule().id(), id);
        EXPECT_EQ(stores_->stored_rules.size(), 1u);
        EXPECT_EQ(listing(*fw_), blocked_one);

        mng_->post_rules_list_request(4, [&](std::uint32_t, std::vector<data::filter_rule_t>& v) { list = v; });
        mng_->process();
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].id(), id);

        auto removed = del(1, id);
        ASSERT_EQ(removed.applied.size(), 1u);
        EXPECT_EQ(app_state(1), 1);
        EXPECT_TRUE(stores_->stored_rules.empty());
        EXPECT_TRUE(mng_->rules().empty());
        // Back to the first state: in ask to connect this means that the allow pair has returned.
        EXPECT_EQ(listing(*fw_), base);
    }
}

TEST_F(filter_mng_test, rule_changes_that_are_refused_leave_the_model_unchanged)
{
    stores_->apps = {app(1), app(2)};
    start(4);
    // Application 2 is blocked and application 1 is allowed from here on. The id is kept for the
    // case that tries to delete this rule in the name of application 1.
    const std::uint32_t rule_of_2 = add(2).applied.at(0).rule().id();
    const auto before = listing(*fw_);
    const auto apps_before = mng_->apps();
    const auto rules_before = stores_->stored_rules.size();

    struct case_t {
        const char* what;
        data::filter_rule_action_t action;
        std::optional<fw::call_e> failing;
    };
    data::filter_rule_t other_type = rule(1);
    other_type.set_type(data::filter_rule_t::not_set_k);
    // An unblock in ask to connect has two steps that can fail, adding the allow pair and removing
    // the block pair, and there is a case for each. Whichever fails, application 2 must end up
    // with its block pair alone and its stored rule.
    const std::vector<case_t> cases = {
        {"add for an unknown application", rule_action(data::filter_rule_action_t::add_k, rule(42)), {}},
        {"add of another rule type", rule_action(data::filter_rule_action_t::add_k, other_type), {}},
        {"add the firewall refuses", rule_action(data::filter_rule_action_t::add_k, rule(1)), fw::call_e::add_rule},
        {"delete for an unknown application", rule_action(data::filter_rule_action_t::remove_k, rule(42)), {}},
        {"delete of another application's rule",
         rule_action(data::filter_rule_action_t::remove_k, rule(1, rule_of_2)),
         {}},
        {"unblock the firewall refuses (allow pair)", rule_action(data::filter_rule_action_t::remove_k, rule(2)),
         fw::call_e::add_rule},
        {"unblock the firewall refuses (block pair stays)", rule_action(data::filter_rule_action_t::remove_k, rule(2)),
         fw::call_e::remove_rule},
    };
    for (const auto& c : cases) {
        if (c.failing)
            fw_->fail(*c.failing, 1);
        auto reply = rules_change({c.action});
        // Some cases are refused before they reach the firewall. Clearing here keeps a prepared
        // failure from reaching a later case.
        fw_->clear_failures();
        EXPECT_TRUE(reply.applied.empty()) << c.what;
        ASSERT_EQ(reply.refused.size(), 1u) << c.what;
        // The refused entry is the request byte for byte, with no rule id or other field filled in
        // by the manager.
        EXPECT_EQ(reply.refused[0].SerializeAsString(), c.action.SerializeAsString()) << c.what << ": unchanged";
        EXPECT_EQ(listing(*fw_), before) << c.what;
        EXPECT_EQ(stores_->stored_rules.size(), rules_before) << c.what;
        for (const auto& [id, a] : mng_->apps())
            EXPECT_EQ(a.state, apps_before.at(id).state) << c.what << ": app " << id;
    }

    // Actions of no known kind are in neither list; an empty request is still answered.
    data::filter_rule_action_t odd = rule_action(data::filter_rule_action_t::add_k, rule(1));
    // The two bytes taken off the front are the ones that hold the action. What takes their place
    // parses, but names no action the message knows.
    ASSERT_TRUE(odd.ParseFromString(std::string("\x08\x07", 2) + odd.SerializeAsString().substr(2)));
    auto reply = rules_change({odd});
    EXPECT_TRUE(reply.applied.empty());
    EXPECT_TRUE(reply.refused.empty());
    reply = rules_change({});
    // Neither list may mention an entry that was not understood, and the empty request after it
    // gets the same answer.
    EXPECT_TRUE(reply.applied.empty());
    EXPECT_TRUE(reply.refused.empty());
}

TEST_F(filter_mng_test, rule_changes_in_block_all_and_off_touch_only_the_model)
{
    // In these two modes the rules of single programs do not decide what the firewall does, so a
    // change is stored for later and the firewall stays as it is.
    for (int mode : {1, 3}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        stores_ = std::make_shared<memory_stores_t>();
        stores_->apps = {app(1)};
        rebuild();
        start(mode);
        const auto before = listing(*fw_);
        ASSERT_EQ(add(1).applied.size(), 1u);
        EXPECT_EQ(app_state(1), 2);
        EXPECT_EQ(stores_->stored_rules.size(), 1u);
        EXPECT_EQ(listing(*fw_), before);
        ASSERT_EQ(del(1).applied.size(), 1u);
        EXPECT_EQ(app_state(1), 1);
        // The add and the delete both reach the store, so a later switch to another mode finds the
        // right rules.
        EXPECT_TRUE(stores_->stored_rules.empty());
        EXPECT_EQ(listing(*fw_), before);
    }
}

TEST_F(filter_mng_test, deletes_by_id_and_without_one)
{
    stores_->apps = {app(1)};
    // Two rules of one application, as an older run could leave them.
    stores_->stored_rules = {rule(1, 4), rule(1, 8)};
    // Above both ids set by hand, so that the next rule made cannot take 4 or 8.
    stores_->next_id = 9;
    start(2);
    // Only rule 8 is named, but rule 4 has to go too: left in the store, it would block the
    // application again at the next start.
    auto reply = del(1, 8);
    ASSERT_EQ(reply.applied.size(), 1u);
    EXPECT_TRUE(mng_->rules().empty()) << "an allowed application keeps no blocking rule";
    EXPECT_TRUE(stores_->stored_rules.empty());

    const std::uint32_t a = add(1).applied.at(0).rule().id();
    reply = del(1);
    ASSERT_EQ(reply.applied.size(), 1u);
    // The reply gives back the request as it came, without the id of the rule that was deleted.
    EXPECT_FALSE(reply.applied[0].rule().has_id());
    EXPECT_TRUE(mng_->rules().empty()) << "rule " << a << " went without its id";
    EXPECT_EQ(listing(*fw_), service_rules);
    // No rule has this id and the application is already allowed, so the wanted result is there
    // and the request counts as applied. A delete that names the rule of another application is
    // refused instead.
    reply = del(1, 12345);
    EXPECT_EQ(reply.applied.size(), 1u) << "an allowed application stays allowed";
}

TEST_F(filter_mng_test, rules_and_mode_survive_a_restart)
{
    stores_->apps = {app(1), app(2)};
    start(2);
    ASSERT_TRUE(change({wanted(0, 4)}));
    // Application 2 is blocked after the switch, so both the new mode and a rule made in it have
    // to be kept.
    ASSERT_EQ(add(2).applied.size(), 1u);
    const auto rules_before = listing(*fw_);
    mng_->cleanup();

    rebuild();  // a new firewall: nothing kept but the stores
    // Started by hand, because start() would write a mode into the stores and hide whether the old
    // one was kept.
    ASSERT_TRUE(mng_->startup(handlers()));
    ASSERT_TRUE(mng_->on_worker_started());
    mng_->process();
    EXPECT_EQ(mng_->settings().mode(), 4);
    EXPECT_EQ(app_state(2), 2);
    EXPECT_EQ(app_state(1), 1);
    EXPECT_EQ(listing(*fw_), rules_before);
}

// A backend with transactions: the changes of a batch count once it ends, and one it
// refuses is undone whole. The manager answers the whole request as refused, keeps no rule
// of it stored, and stored every rule before the batch reached the firewall.
class batch_firewall_t : public fw::fake_firewall_t {
public:
    // Keeps a copy of the rules as they are when the batch opens, which is what a refusal goes
    // back to.
    void begin_batch() override { base_ = rules(); }
    fw::result_t end_batch() override
    {
        ++batches;
        // Noted at the moment the batch ends, so a test can compare it with the count from before
        // the request. It is -1 when no stores are attached.
        flushes_at_end = stores ? stores->flushes : -1;
        if (!refuse)
            return fw::ok;
        // Back to the rules before the batch.
        for (const auto& r : rules())
            remove_rule(r.id);
        // The rules come back by their content, through add_rule, so a comparison by listing()
        // finds them unchanged.
        for (const auto& r : base_)
            add_rule(r.rule);
        // The changes within the batch were all taken, so this result is the first sign to the
        // manager that none of them count.
        return fw::e_access_denied;
    }
    bool refuse = false;
    int batches = 0;
    int flushes_at_end = -1;
    std::shared_ptr<memory_stores_t> stores;

private:
    std::vector<fw::stored_rule_t> base_;
};

TEST_F(filter_mng_test, a_request_is_stored_first_and_a_refused_batch_leaves_nothing_of_it)
{
    auto batches = std::make_shared<batch_firewall_t>();
    batches->stores = stores_;
    fw_ = batches;
    // Built by hand, since rebuild() would put a plain fake firewall in place of this one.
    mng_ = std::make_unique<filter_mng_t>(fw_, stores_, service_path);
    stores_->apps = {app(1), app(2), app(3)};
    start(2);
    const auto rules_before = listing(*fw_);

    struct case_t {
        const char* what;
        bool refuse;
        std::size_t applied, refused, stored;
    } cases[] = {
        {"taken", false, 2, 0, 2},
        {"refused", true, 0, 2, 2},
    };
    // Moves on only after a batch that was taken: the first case uses applications 1 and 2, the
    // second 3 and 4. Application 4 is not among the stored ones, and application 3 is the one
    // refused with the batch.
    std::uint32_t next_app = 1;
    for (const auto& c : cases) {
        batches->refuse = c.refuse;
        const int flushes = stores_->flushes;
        const int batches_before = batches->batches;
        // 99 fits no case, so a callback that never runs fails the checks on both counts.
        std::size_t applied = 99, refused = 99;
        mng_->post_rules_update_request(5,
                                        {rule_action(data::filter_rule_action_t::add_k, rule(next_app)),
                                         rule_action(data::filter_rule_action_t::add_k, rule(next_app + 1))},
                                        [&](std::uint32_t, auto& a, auto& r) {
                                            applied = a.size();
                                            refused = r.size();
                                        });
        mng_->process();
        EXPECT_EQ(batches->batches, batches_before + 1) << c.what << ": one batch for the request";
        EXPECT_EQ(applied, c.applied) << c.what;
        EXPECT_EQ(refused, c.refused) << c.what;
        // The count has risen by the time end_batch() runs, so a crash between the two would find
        // the rules stored and not lost.
        EXPECT_GT(batches->flushes_at_end, flushes) << c.what << ": stored before the batch ended";
        // Two in both cases: the second shows the rules of the first, with nothing left from the
        // refused request.
        EXPECT_EQ(stores_->stored_rules.size(), c.stored) << c.what;
        if (!c.refuse)
            next_app += 2;
    }
    // The refused program stays allowed, in the model and the firewall.
    const auto model = mng_->apps();
    EXPECT_EQ(model.at(1).state, 2);
    EXPECT_EQ(model.at(2).state, 2);
    EXPECT_EQ(model.at(3).state, 1);
    EXPECT_EQ(listing(*fw_), sorted({rules_before, pair(app_rule(1), "block"), pair(app_rule(2), "block")}));

    // A refused request that made a rule and deleted it again, and deleted one kept from before:
    // the made one stays gone and the old one comes back, under its own program.
    const auto ids = [](const std::vector<data::filter_rule_t>& rules) {
        // The rule id is paired with its application, so a rule restored under another program
        // does not pass for the old one.
        std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
        for (const auto& r : rules)
            out.emplace_back(r.id(), r.app_rule().app_id());
        std::sort(out.begin(), out.end());
        return out;
    };
    const auto kept = ids(mng_->rules());
    ASSERT_EQ(kept.size(), 2u);
    batches->refuse = true;
    // Undoing this in order is the hard part: rule 3 was made and deleted inside the request and
    // must not return, while the rule of application 1 existed before and must. All three entries
    // had succeeded one by one and are still refused together.
    const rules_reply_t undone = rules_change({rule_action(data::filter_rule_action_t::add_k, rule(3)),
                                               rule_action(data::filter_rule_action_t::remove_k, rule(3)),
                                               rule_action(data::filter_rule_action_t::remove_k, rule(1))});
    EXPECT_TRUE(undone.applied.empty());
    EXPECT_EQ(undone.refused.size(), 3u);
    EXPECT_EQ(ids(mng_->rules()), kept);
    // The model and the store are compared separately, because the rules were already stored when
    // the batch was refused.
    EXPECT_EQ(ids(stores_->stored_rules), kept);
    EXPECT_EQ(app_state(1), 2);
    EXPECT_EQ(app_state(3), 1);
    // The old rule is found by its program again: an unblock the firewall takes deletes it.
    batches->refuse = false;
    EXPECT_EQ(del(1).applied.size(), 1u);
    EXPECT_EQ(app_state(1), 1);
    ASSERT_EQ(mng_->rules().size(), 1u);
    // What is left is the rule of application 2, which the refused request never touched.
    EXPECT_EQ(mng_->rules()[0].app_rule().app_id(), 2u);
}

// A request of many entries logs a line for each way it ended, with its count, and no
// line per entry, whatever the entries are.
TEST_F(filter_mng_test, a_request_of_many_entries_logs_a_line_per_outcome_with_its_count)
{
    // The fake firewall copies its rules at every look-up: a few hundred known programs.
    constexpr std::uint32_t known = 300;
    for (std::uint32_t id = 1; id <= known; ++id)
        stores_->apps.push_back(app(id));
    // Ask to connect, so each block and unblock also changes the firewall.
    start(4);
    // Makes n entries with consecutive application ids. The first id is the one the log line names
    // as its example.
    auto many = [](data::filter_rule_action_t_action_e what, std::uint32_t first, std::uint32_t n) {
        std::vector<data::filter_rule_action_t> v;
        for (std::uint32_t id = first; id < first + n; ++id)
            v.push_back(rule_action(what, rule(id)));
        return v;
    };
    struct case_t {
        const char* what;
        std::vector<data::filter_rule_action_t> actions;
        std::optional<fw::call_e> failing;
        std::size_t applied, refused;
        const char* line;  // the line that counts them
    };
    // The order counts. The first three cases change nothing, so all 300 programs are still
    // allowed when "blocks taken" runs, and "unblocks taken" then removes the rules which that
    // case made.
    const std::vector<case_t> cases = {
        {"blocks of 100,000 unknown programs",
         many(data::filter_rule_action_t::add_k, 100'000, 100'000),
         {},
         0,
         100'000,
         "100000 blocks refused: no such application (the first: app_id=100000)"},
        {"unblocks of unknown programs",
         many(data::filter_rule_action_t::remove_k, 100'000, 5000),
         {},
         0,
         5000,
         "5000 unblocks refused: no such application (the first: app_id=100000)"},
        {"blocks the firewall refuses one by one", many(data::filter_rule_action_t::add_k, 1, known),
         fw::call_e::add_rule, 0, known, "300 blocks refused: the firewall did not take them (the first: app_id=1)"},
        {"blocks taken",
         many(data::filter_rule_action_t::add_k, 1, known),
         {},
         known,
         0,
         "300 rule changes applied, 0 refused"},
        {"unblocks taken",
         many(data::filter_rule_action_t::remove_k, 1, known),
         {},
         known,
         0,
         "300 rule changes applied, 0 refused"},
    };
    for (const auto& c : cases) {
        // A new capture for each case, so the counts below cover one request only.
        zorvane::libcore::testing::log_capture_t log;
        if (c.failing)
            fw_->fail(*c.failing, 0);
        // For the failing case the firewall was told to fail with a count of 0, not with the
        // number of one call as in other tests: all 300 entries are refused.
        const auto reply = rules_change(c.actions);
        fw_->clear_failures();
        EXPECT_EQ(reply.applied.size(), c.applied) << c.what;
        EXPECT_EQ(reply.refused.size(), c.refused) << c.what;
        // Found exactly once, whether the request had 300 entries or 100,000. The start of the log
        // is printed on failure, cut to 2000 characters.
        EXPECT_EQ(log.count(c.line), 1u) << c.what << "\n" << log.text().substr(0, 2000);
        // The summary, the count, and for a refused block in ask to connect the allow pair
        // that could not come back.
        EXPECT_LE(log.count("\n"), 3u) << c.what << "\n" << log.text().substr(0, 2000);
    }

    // New programs seen together: one line, whatever their number.
    zorvane::libcore::testing::log_capture_t log;
    std::vector<data::application_action_t> seen;
    // 500 programs, none of them known so far. The mode is still ask to connect, so each one gets
    // a new blocking rule.
    for (std::uint32_t id = 10'000; id < 10'500; ++id) {
        data::application_action_t a;
        a.set_action(data::application_action_t::added_k);
        *a.mutable_info() = app(id);
        seen.push_back(a);
    }
    mng_->post_app_actions(seen);
    mng_->process();
    EXPECT_EQ(log.count("500 new programs, 500 blocked by a new rule"), 1u) << log.text().substr(0, 2000);
    // One line in all: the rules made for new programs are not logged one by one either.
    EXPECT_EQ(log.count("\n"), 1u) << log.text().substr(0, 2000);
}

}  // namespace
