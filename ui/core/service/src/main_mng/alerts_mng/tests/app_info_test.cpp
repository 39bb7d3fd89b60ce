// The application change monitor: which change gives which event, what is
// stored, and the known applications across a restart.
#include <main_mng/alerts_mng/handlers/app_info_mntr.h>
#include <main_mng/alerts_mng/tests/support/recording_storage.h>

#include <libcore/time/clock.h>
#include <libpkt/proto/alerts/alerts.pb.h>
#include <libpkt/proto/alerts/cache/cache.pb.h>

#include <gtest/gtest.h>

namespace zorvane::service::manager::alerts::testing {
namespace {

namespace pd = libpkt::data;
namespace pa = libpkt::alerts;
namespace clock = libcore::clock;
using handlers::app_info_mntr_t;

// An application added with this bit is not compared yet: its first information without the bit is
// taken over without an alert.
constexpr std::uint32_t incomplete = 1;
// An application added with this bit is not learnt, so knows() stays false for it.
constexpr std::uint32_t unwatched = 2;
constexpr std::uint32_t is_signed = 4;

// The baseline of the tests: a signed application with hash h1. Each test changes just the fields
// it is about. The version needs four parts, as info_of reads indices 0 to 3.
struct app_t {
    std::uint32_t id = 7;
    std::vector<std::uint32_t> version{1, 2, 3, 4};
    std::string publisher = "Acme";
    std::uint32_t bits = is_signed;
    std::string hash = "h1";
};

pd::application_info_t info_of(const app_t& a)
{
    pd::application_info_t info;
    info.set_app_hash(a.hash);
    auto* app = info.mutable_app();
    app->set_id(a.id);
    // Always filled in, so that the restart test can show that the path is left out of the stored
    // cache.
    app->set_path("C:/p.exe");
    app->set_publisher(a.publisher);
    app->mutable_type()->set_type(a.bits);
    auto* v = app->mutable_version();
    v->set_major(a.version[0]);
    v->set_minor(a.version[1]);
    v->set_build(a.version[2]);
    v->set_revision(a.version[3]);
    return info;
}

struct app_fixture {
    explicit app_fixture(std::shared_ptr<recording_storage_t> storage = std::make_shared<recording_storage_t>())
        : e(std::move(storage), {[this](const std::shared_ptr<handlers::base_core_t>& core) {
                // The engine owns the handler; the raw pointer is kept so the tests can ask it
                // directly, and is valid only while the engine lives.
                auto h = std::make_unique<app_info_mntr_t>(core);
                handler = h.get();
                return h;
            }})
    {
        e.run_up();
        e.pass();
    }
    void post(pd::application_action_t_action_e action, const app_t& a)
    {
        pd::application_action_t act;
        act.set_action(action);
        *act.mutable_info() = info_of(a);
        e.mng.post_app_actions({act});
        // Processed at once, so a test can read the resulting alerts right after add or change.
        e.mng.process_events();
    }
    void add(const app_t& a) { post(pd::application_action_t_action_e_added_k, a); }
    void change(const app_t& a) { post(pd::application_action_t_action_e_changed_k, a); }
    // 5 is this monitor's handler id, the same key under which its row is stored.
    std::vector<pa::app_info_mntr_t> alerts() const { return payloads_of<pa::app_info_mntr_t>(*e.storage, 5); }
    std::vector<int> events() const
    {
        std::vector<int> out;
        for (const auto& p : alerts())
            out.push_back(p.event());
        return out;
    }

    // The order of these members matters. The manual clock comes before the engine, so it is in
    // place first and goes away last; the pointer comes before the engine too, or its null
    // initialiser could overwrite what the factory stored.
    clock::manual_clock_t clk;
    app_info_mntr_t* handler = nullptr;
    engine_t e;
};

TEST(app_info, which_change_gives_which_event)
{
    struct case_t {
        const char* name;
        app_t now;
        std::vector<int> events;
    };
    app_t version;
    version.version = {1, 2, 3, 5};
    version.hash = "h2";
    app_t unsigned_new_hash;
    unsigned_new_hash.bits = 0;
    unsigned_new_hash.hash = "h2";
    app_t new_hash;
    new_hash.hash = "h2";
    app_t publisher;
    publisher.publisher = "Other";
    app_t everything;
    everything.version = {2, 0, 0, 0};
    everything.publisher = "Other";
    everything.bits = 0;
    everything.hash = "h3";
    const case_t cases[] = {
        {"a new version: the version event only", version, {3}},
        {"signature lost with a new hash: the signature event only", unsigned_new_hash, {1}},
        {"a new hash alone: the hash event", new_hash, {4}},
        {"a new publisher: the publisher event", publisher, {2}},
        {"all at once: version, publisher, signature", everything, {3, 2, 1}},
        {"unchanged: nothing", app_t{}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new engine for each case, because a change becomes the state that the next one is
        // compared with.
        app_fixture f;
        f.add(app_t{});
        f.change(c.now);
        EXPECT_EQ(f.events(), c.events);
    }
}

// One update with two differences gives two alerts, and each carries only its own pair: the
// version alert has revision 4 and 5 but no publisher.
TEST(app_info, the_alert_carries_before_and_now)
{
    app_fixture f;
    f.add(app_t{});
    app_t v;
    v.version = {1, 2, 3, 5};
    v.publisher = "Other";
    f.change(v);
    const auto a = f.alerts();
    // Fatal on failure, since the lines below index both alerts.
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[0].app_id(), 7u);
    EXPECT_EQ(a[0].old_version().revision(), 4u);
    EXPECT_EQ(a[0].new_version().revision(), 5u);
    EXPECT_FALSE(a[0].has_old_publisher());
    EXPECT_EQ(a[1].old_publisher(), "Acme");
    EXPECT_EQ(a[1].new_publisher(), "Other");
    EXPECT_EQ(f.e.storage->alerts[0].alert.importance().value(), 5u);
    // The new state is what the next update is compared with.
    f.change(v);
    EXPECT_EQ(f.alerts().size(), 2u);
}

// One engine serves all steps, so the expected list stays at the single hash event: any later step
// that raised something would make it longer.
TEST(app_info, what_is_known_and_what_is_not)
{
    app_fixture f;
    app_t first;
    f.add(first);
    app_t second;
    second.hash = "other";
    f.add(second);  // the first record stays
    app_t changed;
    changed.hash = "h2";
    f.change(changed);
    EXPECT_EQ(f.events(), std::vector<int>{4});

    app_t stranger;
    stranger.id = 9;
    stranger.hash = "x";
    f.change(stranger);  // never added: ignored and not learnt
    EXPECT_FALSE(f.handler->knows(9));

    app_t system;
    system.id = 10;
    system.bits = unwatched;
    f.add(system);
    EXPECT_FALSE(f.handler->knows(10));

    app_t pending;
    pending.id = 11;
    pending.bits = incomplete;
    f.add(pending);
    app_t resolved;
    resolved.id = 11;
    resolved.version = {9, 9, 9, 9};
    resolved.hash = "r";
    f.change(resolved);  // the first complete information: taken without an alert
    EXPECT_EQ(f.events(), std::vector<int>{4});

    // A gained signature alone is neither reported nor stored.
    app_t unsigned_app;
    unsigned_app.id = 12;
    unsigned_app.bits = 0;
    f.add(unsigned_app);
    // Earlier adds left the handler with unsaved changes. Moving the clock by the save interval
    // clears them, so the last check can tell whether the gained signature alone made it dirty
    // again.
    f.clk.step(app_info_mntr_t::save_interval_ms_k);
    f.e.pass();
    ASSERT_FALSE(f.handler->is_dirty());
    app_t gained = unsigned_app;
    gained.bits = is_signed;
    f.change(gained);
    EXPECT_EQ(f.events(), std::vector<int>{4});
    EXPECT_FALSE(f.handler->is_dirty());
}

TEST(app_info, known_applications_survive_a_restart)
{
    auto storage = std::make_shared<recording_storage_t>();
    {
        app_fixture f(storage);
        f.add(app_t{});
        f.e.mng.stop();
    }
    // The clock never moved, so the one store comes from the stop.
    ASSERT_EQ(storage->cache_calls.size(), 1u);
    pa::cache::app_info_cache_t cache;
    ASSERT_TRUE(cache.ParseFromString(storage->cache_calls[0].second));
    ASSERT_EQ(cache.apps_size(), 1);
    EXPECT_EQ(cache.apps(0).app_hash(), "h1");
    EXPECT_FALSE(cache.apps(0).app().has_path());  // only what the comparisons need

    app_fixture f(storage);
    f.change(app_t{});
    EXPECT_TRUE(f.events().empty());
    // Nothing changed since the restart: nothing stored again.
    f.e.mng.stop();
    EXPECT_EQ(storage->cache_calls.size(), 1u);

    app_fixture g(storage);
    app_t v;
    v.version = {1, 2, 3, 5};
    g.change(v);
    EXPECT_EQ(g.events(), std::vector<int>{3});
}

// A cache that cannot be parsed leaves the monitor with no known applications but still working:
// the next save replaces the bad bytes with the one application added.
TEST(app_info, a_garbage_cache_is_ignored)
{
    auto storage = std::make_shared<recording_storage_t>();
    // The row is filled before the fixture exists, because the fixture's constructor already
    // starts the engine.
    auto& row = storage->rows[5];
    row.mutable_handler()->set_id(pd::alert_handler_t_handlers_e_hid_app_info_mntr_k);
    row.mutable_handler()->set_state(pd::alert_handler_t_state_e_state_on_k);
    row.set_cache("\xFF\xFF\xFF");
    app_fixture f(storage);
    EXPECT_FALSE(f.handler->knows(7));
    f.add(app_t{});
    f.clk.step(app_info_mntr_t::save_interval_ms_k);
    f.e.pass();
    pa::cache::app_info_cache_t cache;
    ASSERT_TRUE(cache.ParseFromString(storage->rows[5].cache()));
    EXPECT_EQ(cache.apps_size(), 1);
}

}  // namespace
}  // namespace zorvane::service::manager::alerts::testing
