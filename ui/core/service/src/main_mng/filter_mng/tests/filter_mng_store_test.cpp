// The manager on the service's database handlers over a real database file: the
// blocking rules and the mode it kept are those it finds after a restart, and the
// firewall is built again from them.
#include <main_mng/db_handlers/tests/support/db_fixture.h>

#include <main_mng/config_mng/config_mng.h>
#include <main_mng/db_handlers/app_info/db_app_info.h>
#include <main_mng/db_handlers/filter/db_filter.h>
#include <main_mng/filter_mng/filter_mng.h>

#include <libcore/text.h>
#include <libplatform/firewall/fake/fake_firewall.h>

#include <gtest/gtest.h>

#include <map>

namespace {

using namespace zorvane::service::manager;
namespace fw = zorvane::libplatform::firewall;
namespace data = zorvane::libpkt::data;

// Each UTF-16 unit goes out low byte first, so "/" becomes the bytes 2F 00. Application paths are
// set in this form, and the last test compares the loaded paths with it byte for byte.
std::string utf16le(const std::string& s)
{
    std::string out;
    for (char16_t c : zorvane::libcore::str_to_wstr(s)) {
        out.push_back(static_cast<char>(c & 0xFF));
        out.push_back(static_cast<char>(c >> 8));
    }
    return out;
}

// Runs the manager and the two database handlers on one thread. A test calls make() first, then
// posts a change and lets run() carry it out, then restarts one way or the other and looks at what
// was loaded. The destructor calls shut() so that the manager and handlers are gone before the
// base class lets go of the database.
class filter_mng_store_test : public db::testing::db_fixture_t {
protected:
    ~filter_mng_store_test() override { shut(); }

    // Builds everything on the storage that is open now. An ASSERT that fails in here returns from
    // make() only, not from the test that called it.
    void make()
    {
        apps = std::make_unique<db::db_app_info_t>(*storage);
        rules = std::make_unique<db::db_filter_t>(*storage);
        ASSERT_TRUE(apps->startup());
        ASSERT_TRUE(rules->startup());
        drain();
        // The firewall is new and empty on every call, so rules found in it after a restart were
        // put there by the new manager.
        firewall = std::make_shared<fw::fake_firewall_t>();
        mng = std::make_unique<filter_mng_t>(firewall, make_db_stores(*apps, *rules, config), "/usr/sbin/ZvWarden");
        ASSERT_TRUE(mng->startup(std::make_shared<filter_mng_t::complete_handlers_t>()));
        ASSERT_TRUE(mng->on_worker_started());
        // The WORKER and the database threads take turns until the model is loaded.
        for (int i = 0; i < 200 && mng->load_state() != 7; ++i) {
            // Each round lets both handlers work, runs the database and then gives the manager a
            // cycle. The limit of 200 rounds turns a load that never ends into a failed assertion
            // below rather than a hang.
            apps->process();
            rules->process();
            drain();
            mng->process();
        }
        ASSERT_EQ(mng->load_state(), 7);
    }

    // The orderly stop. The manager goes first because its stores were made from the two handlers,
    // and the handlers are cleaned up and drained before they are destroyed.
    void shut()
    {
        // A second call does nothing, since the first one leaves mng null. The destructor relies
        // on this when nothing was started.
        if (!mng)
            return;
        mng->cleanup();
        mng.reset();
        rules->cleanup();
        apps->cleanup();
        drain();
        rules.reset();
        apps.reset();
    }

    // As a kill -9 leaves things: nothing is written that was not posted to the
    // database by then; the database itself runs what it has.
    void kill_and_restart()
    {
        // No cleanup() is called here, unlike in shut(): only the destructors run, so a change
        // that waited for cleanup() to be written would be missing after make().
        mng.reset();
        rules.reset();
        apps.reset();
        close();
        open();
        make();
    }

    void restart()
    {
        // Everything that uses the storage must be gone before close(), and the file must be open
        // again before make() builds new handlers on it.
        shut();
        close();
        open();
        make();
    }

    // Writes a program straight through the database handler, past the manager. A manager already
    // running does not list it until the next restart loads it.
    std::uint32_t known_app(const std::string& path, std::uint64_t hash)
    {
        data::application_info_t info;
        info.mutable_app()->set_path(utf16le(path));
        info.set_nt_path(utf16le(path));
        info.set_nt_path_hash(hash);
        info.mutable_app()->mutable_type()->set_type(0);
        EXPECT_FALSE(apps->add_app(info));
        // The id was not set above: add_app fills it into the info it is given.
        return info.app().id();
    }

    // The reply callback runs inside process(), so the flag has to be set by the time it returns.
    // Callers set it back to false before the next request.
    template <typename Reply>
    void run(Reply& answered)
    {
        mng->process();
        EXPECT_TRUE(answered);
    }

    // Members are destroyed from the last to the first, so the manager goes before all it was
    // built on. A restart builds the others again but keeps this object.
    config_mng_t config;
    std::unique_ptr<db::db_app_info_t> apps;
    std::unique_ptr<db::db_filter_t> rules;
    std::shared_ptr<fw::fake_firewall_t> firewall;
    std::unique_ptr<filter_mng_t> mng;
};

TEST_F(filter_mng_store_test, rules_and_mode_survive_a_restart)
{
    // The programs have to be in the database before the manager loads, so a handler is run alone
    // here to write them and is taken down again before make() creates its own.
    apps = std::make_unique<db::db_app_info_t>(*storage);
    ASSERT_TRUE(apps->startup());
    drain();
    const std::uint32_t curl = known_app("/usr/bin/curl", 501);
    const std::uint32_t wget = known_app("/usr/bin/wget", 502);
    apps->cleanup();
    drain();
    apps.reset();
    make();
    ASSERT_EQ(mng->apps().size(), 2u) << curl << " " << wget;

    bool answered = false;
    data::filter_action_t ask;
    ask.mutable_info()->set_mode(data::filter_info_t::mode_ask_to_connect_k);
    mng->post_filter_update_request(1, {ask}, [&](std::uint32_t, auto& applied, auto& refused) {
        answered = applied.size() == 1 && refused.empty();
    });
    run(answered);
    answered = false;
    data::filter_rule_action_t block;
    block.set_action(data::filter_rule_action_t::add_k);
    block.mutable_rule()->set_type(data::filter_rule_t::app_k);
    block.mutable_rule()->mutable_app_rule()->set_app_id(curl);
    std::uint32_t rule_id = 0;
    mng->post_rules_update_request(2, {block}, [&](std::uint32_t, auto& applied, auto&) {
        answered = applied.size() == 1;
        if (answered)
            rule_id = applied[0].rule().id();
    });
    run(answered);
    // A copy, because make() replaces the firewall object.
    const auto before = firewall->rules();

    restart();
    EXPECT_EQ(scalar("SELECT count(*) FROM filter_rules;"), "1");
    EXPECT_EQ(mng->settings().mode(), 4);
    const auto model = mng->apps();
    // State 2 is blocked and 1 is allowed: curl has the stored rule and wget has none.
    EXPECT_EQ(model.at(curl).state, 2);
    EXPECT_EQ(model.at(curl).asked, 1) << "blocked by a stored rule: not asked about";
    EXPECT_EQ(model.at(wget).state, 1);
    const auto kept = mng->rules();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].id(), rule_id);
    EXPECT_EQ(kept[0].app_rule().app_id(), curl);

    // The new firewall holds the same rules as the old one did.
    auto names = [](const std::vector<fw::stored_rule_t>& v) {
        // Only names and actions are compared, in sorted order, so neither rule ids nor the order
        // of adding matters.
        std::vector<std::string> out;
        for (const auto& r : v)
            out.push_back(zorvane::libcore::wstr_to_str(r.rule.name) +
                          (r.rule.action == fw::action_e::block ? " block" : " allow"));
        std::sort(out.begin(), out.end());
        return out;
    };
    EXPECT_EQ(names(firewall->rules()), names(before));

    // Allowing it again removes the stored rule for the next run as well.
    answered = false;
    data::filter_rule_action_t allow;
    allow.set_action(data::filter_rule_action_t::remove_k);
    *allow.mutable_rule() = kept[0];
    mng->post_rules_update_request(3, {allow},
                                   [&](std::uint32_t, auto& applied, auto&) { answered = applied.size() == 1; });
    run(answered);
    restart();
    EXPECT_EQ(scalar("SELECT count(*) FROM filter_rules;"), "0");
    EXPECT_EQ(mng->apps().at(curl).state, 1);
}

// A change answered as applied is in the database before it takes effect: a kill right
// after the answer keeps it, blocks and unblocks alike, whatever the minute's timer did.
TEST_F(filter_mng_store_test, a_rule_change_answered_survives_a_kill_right_after)
{
    // known_app() needs a started handler, hence make() first. The restart() after it lets the
    // manager load both programs.
    make();
    const std::uint32_t curl = known_app("/usr/bin/curl", 601);
    const std::uint32_t wget = known_app("/usr/bin/wget", 602);
    restart();
    ASSERT_EQ(mng->apps().size(), 2u);

    // Sends one change and returns the id of its rule, or 0 when it was not applied.
    auto change = [&](data::filter_rule_action_t_action_e what, std::uint32_t app, std::uint32_t rule_id) {
        data::filter_rule_action_t a;
        a.set_action(what);
        a.mutable_rule()->set_type(data::filter_rule_t::app_k);
        a.mutable_rule()->mutable_app_rule()->set_app_id(app);
        // 0 stands for no id: the field stays unset and the service gives the rule its own.
        if (rule_id)
            a.mutable_rule()->set_id(rule_id);
        bool answered = false;
        std::uint32_t id = 0;
        mng->post_rules_update_request(7, {a}, [&](std::uint32_t, auto& applied, auto& refused) {
            answered = applied.size() == 1 && refused.empty();
            if (answered)
                id = applied[0].rule().id();
        });
        run(answered);
        return id;
    };
    // The steps build on each other, and each row gives what must be found after its kill. After
    // "unblock curl" only the rule of wget is left, so the states are 1 and 2 and the count is
    // "1".
    struct step_t {
        const char* what;
        bool block;
        std::uint32_t app;
        int curl_state, wget_state;
        const char* stored;
    } steps[] = {
        {"block curl", true, curl, 2, 1, "1"},
        {"block wget", true, wget, 2, 2, "2"},
        {"unblock curl", false, curl, 1, 2, "1"},
        {"unblock wget", false, wget, 1, 1, "0"},
    };
    std::map<std::uint32_t, std::uint32_t> rule_of;
    for (const auto& st : steps) {
        const std::uint32_t id =
            change(st.block ? data::filter_rule_action_t::add_k : data::filter_rule_action_t::remove_k, st.app,
                   st.block ? 0 : rule_of[st.app]);
        if (st.block)
            rule_of[st.app] = id;
        // Nothing runs between the answer and the kill, neither a timer step nor a cleanup().
        kill_and_restart();
        EXPECT_EQ(scalar("SELECT count(*) FROM filter_rules;"), st.stored) << st.what;
        const auto model = mng->apps();
        EXPECT_EQ(model.at(curl).state, st.curl_state) << st.what;
        EXPECT_EQ(model.at(wget).state, st.wget_state) << st.what;
    }
}

// Ids given out before a kill are never given to another program after it: the
// application's row is written when it gets its id, before any row that carries it.
TEST_F(filter_mng_store_test, application_ids_are_not_given_again_after_kills)
{
    make();
    std::map<std::uint32_t, std::string> given;
    for (int kill = 0; kill < 10; ++kill) {
        const std::string path = "/usr/bin/prog" + std::to_string(kill);
        // The hashes run from 700 to 709, so every round adds a different program.
        const std::uint32_t id = known_app(path, 700 + static_cast<std::uint64_t>(kill));
        EXPECT_EQ(given.count(id), 0u) << "id " << id << " given again to " << path << " after kill " << kill;
        given[id] = path;
        kill_and_restart();
    }
    // The manager was built after the last kill, so all ten programs must have come from the
    // database.
    const auto apps_now = mng->apps();
    for (const auto& [id, path] : given) {
        const auto it = apps_now.find(id);
        ASSERT_NE(it, apps_now.end()) << path;
        EXPECT_EQ(it->second.info.app().path(), utf16le(path)) << id;
    }
}

}  // namespace
