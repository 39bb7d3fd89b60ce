// The hosts file monitor on a real temporary folder and inotify: writing, replacing by
// rename and deleting each alert once; identical content, other files and a first sight
// do not; a change made while the service was stopped alerts at start, and a file deleted
// and written again alerts both times, each on the real engine; a lost watch is set up again.
#include <main_mng/alerts_mng/handlers/file_modification_mntr.h>
#include <main_mng/alerts_mng/tests/support/recording_core.h>
#include <main_mng/alerts_mng/tests/support/recording_storage.h>

#include <libcore/time/clock.h>
#include <libplatform/watch/fake/fake_watch.h>
#include <libpkt/proto/alerts/alerts.pb.h>
#include <libpkt/proto/alerts/cache/cache.pb.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace zorvane::service::manager::alerts::testing {
namespace {

using handlers::file_modification_mntr_t;
using action_e = libpkt::alerts::file_modification_mntr_t_action_e;

std::string le(const std::string& ascii)
{
    std::string out;
    for (char c : ascii) {
        out.push_back(c);
        out.push_back('\0');
    }
    return out;
}

struct folder_t {
    folder_t()
    {
        char tmpl[] = "/tmp/zvhostsXXXXXX";
        path = std::string(::mkdtemp(tmpl)) + "/";
    }
    ~folder_t()
    {
        for (const char* n : {"hosts", "hosts.new", "other"}) {
            ::unlink((path + n).c_str());
            ::rmdir((path + n).c_str());
        }
        ::rmdir(path.c_str());
    }
    void write(const std::string& name, const std::string& text) const
    {
        std::ofstream(path + name, std::ios::binary | std::ios::trunc) << text;
    }
    std::string path;
};

struct monitor_t {
    explicit monitor_t(const folder_t& f) : folder(f), core(std::make_shared<recording_core_t>()) { start(); }
    void start()
    {
        h = std::make_unique<file_modification_mntr_t>(core, folder.path, std::vector<std::string>{"hosts"},
                                                       libplatform::watch::make_folder_watch());
        h->startup();
        now = 0;
        h->on_timer(now);
    }
    void restart()
    {
        h->shutdown();
        start();
    }
    // One poll of the watch; the alerts it raised.
    std::vector<libpkt::alerts::file_modification_mntr_t> poll()
    {
        core->clear_alerts();
        now += 2000;
        h->on_timer(now);
        return core->payloads<libpkt::alerts::file_modification_mntr_t>(2);
    }
    const folder_t& folder;
    std::shared_ptr<recording_core_t> core;
    std::unique_ptr<file_modification_mntr_t> h;
    std::uint64_t now = 0;
};

TEST(hosts_file, each_change_alerts_once_and_identical_content_does_not)
{
    folder_t f;
    f.write("hosts", "127.0.0.1 localhost\n");
    monitor_t m(f);
    EXPECT_TRUE(m.core->alerts.empty()) << "a file seen for the first time is recorded, not alerted";

    f.write("hosts", "127.0.0.1 localhost\n10.0.0.1 bank.example\n");
    auto got = m.poll();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].file_name(), le("hosts"));
    EXPECT_EQ(got[0].directory(), le(f.path));
    EXPECT_EQ(got[0].action(), action_e::file_modification_mntr_t_action_e_modified_k);
    EXPECT_EQ(m.core->alerts[0].importance, 5u);

    f.write("hosts", "127.0.0.1 localhost\n10.0.0.1 bank.example\n");
    EXPECT_TRUE(m.poll().empty()) << "same content written again";

    f.write("hosts.new", "10.6.6.6 bank.example\n");
    ASSERT_EQ(::rename((f.path + "hosts.new").c_str(), (f.path + "hosts").c_str()), 0);
    EXPECT_EQ(m.poll().size(), 1u) << "replaced by rename";

    f.write("other", "x");
    EXPECT_TRUE(m.poll().empty()) << "another file of the folder";

    ASSERT_EQ(::unlink((f.path + "hosts").c_str()), 0);
    got = m.poll();
    ASSERT_EQ(got.size(), 1u) << "deleted";
    EXPECT_EQ(got[0].action(), action_e::file_modification_mntr_t_action_e_removed_k);
    EXPECT_TRUE(m.poll().empty());
}

TEST(hosts_file, digests_across_a_restart)
{
    folder_t f;
    f.write("hosts", "a\n");
    monitor_t m(f);
    m.restart();
    EXPECT_TRUE(m.core->alerts.empty()) << "unchanged while stopped";

    // Changed while the service was stopped.
    m.h->shutdown();
    f.write("hosts", "b\n");
    m.start();
    auto got = m.core->payloads<libpkt::alerts::file_modification_mntr_t>(2);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].action(), action_e::file_modification_mntr_t_action_e_modified_k);

    // The stored cache: one entry for the file, its key and 16-byte digest.
    m.h->shutdown();
    libpkt::alerts::cache::file_modification_cache_t cache;
    ASSERT_TRUE(cache.ParseFromArray(m.core->caches[2].data(), static_cast<int>(m.core->caches[2].size())));
    ASSERT_EQ(cache.files_size(), 1);
    EXPECT_EQ(cache.files(0).digest().size(), 16u);

    // A garbage cache is ignored: the file is seen for the first time again.
    m.core->caches[2] = {0xff, 0xff, 0xff};
    m.core->clear_alerts();
    f.write("hosts", "c\n");
    m.start();
    EXPECT_TRUE(m.core->alerts.empty());
}

// The hosts monitor alone on the real engine over a recording table of rows, as the
// service runs it: each `start` is a service start on the rows the last run stored.
struct engine_run_t {
    explicit engine_run_t(const folder_t& f, std::shared_ptr<recording_storage_t> rows)
        : storage(std::move(rows)), seen(storage->alerts.size()),
          e(storage, handlers::handler_factory_t{[&f](const std::shared_ptr<handlers::base_core_t>& core) {
                return std::make_unique<file_modification_mntr_t>(core, f.path, std::vector<std::string>{"hosts"},
                                                                  libplatform::watch::make_folder_watch());
            }})
    {
        e.run_up();
        e.pass();
    }
    ~engine_run_t() { e.mng.stop(); }
    // One timer pass a poll later; the alerts raised since the last pass (the start's
    // included at the first).
    std::vector<libpkt::alerts::file_modification_mntr_t> pass()
    {
        clock.step(2000);
        e.pass();
        std::vector<libpkt::alerts::file_modification_mntr_t> out;
        const std::size_t from = seen;
        seen = storage->alerts.size();
        for (std::size_t i = from; i < storage->alerts.size(); ++i)
            if (storage->alerts[i].alert.hid() == 2) {
                out.emplace_back();
                out.back().ParseFromString(storage->alerts[i].alert.data());
            }
        return out;
    }
    libcore::clock::manual_clock_t clock;
    std::shared_ptr<recording_storage_t> storage;
    std::size_t seen;
    engine_t e;
};

TEST(hosts_file_engine, a_change_made_while_stopped_is_kept)
{
    folder_t f;
    f.write("hosts", "127.0.0.1 localhost\n");
    auto rows = std::make_shared<recording_storage_t>();
    {
        engine_run_t run(f, rows);
        EXPECT_TRUE(run.pass().empty()) << "a file seen for the first time";
    }
    f.write("hosts", "127.0.0.1 localhost\n10.0.0.1 bank.example\n");
    {
        engine_run_t run(f, rows);
        const auto got = run.pass();
        ASSERT_EQ(got.size(), 1u) << "the change made while the service was stopped";
        EXPECT_EQ(got[0].action(), action_e::file_modification_mntr_t_action_e_modified_k);
        EXPECT_EQ(got[0].file_name(), le("hosts"));
        EXPECT_TRUE(rows->alerts.back().stored);
    }
    // Reported once: the next start finds the digest it left.
    engine_run_t run(f, rows);
    EXPECT_TRUE(run.pass().empty());
}

TEST(hosts_file_engine, deleted_then_written_again_alerts_both_times)
{
    struct case_t {
        const char* name;
        bool restart_between;  // the service restarts while the file is missing
    };
    for (const case_t c : {case_t{"in one run", false}, case_t{"across a restart", true}}) {
        SCOPED_TRACE(c.name);
        folder_t f;
        f.write("hosts", "127.0.0.1 localhost\n");
        auto rows = std::make_shared<recording_storage_t>();
        auto run = std::make_unique<engine_run_t>(f, rows);
        ASSERT_EQ(::unlink((f.path + "hosts").c_str()), 0);
        auto got = run->pass();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].action(), action_e::file_modification_mntr_t_action_e_removed_k);
        EXPECT_TRUE(run->pass().empty()) << "still missing";
        if (c.restart_between) {
            run.reset();
            run = std::make_unique<engine_run_t>(f, rows);
        }
        f.write("hosts", "10.6.6.6 bank.example\n");
        got = run->pass();
        ASSERT_EQ(got.size(), 1u) << "the new content";
        EXPECT_EQ(got[0].action(), action_e::file_modification_mntr_t_action_e_added_k);
        EXPECT_TRUE(run->pass().empty());
    }
}

TEST(hosts_file, unreadable_file_keeps_its_digest)
{
    folder_t f;
    f.write("hosts", "a\n");
    monitor_t m(f);
    // A folder where the file was: it exists but cannot be read as a file.
    ASSERT_EQ(::unlink((f.path + "hosts").c_str()), 0);
    ASSERT_EQ(::mkdir((f.path + "hosts").c_str(), 0700), 0);
    auto got = m.poll();
    ASSERT_EQ(::rmdir((f.path + "hosts").c_str()), 0);
    // Deleted then made again as a folder within one poll: at most the removal.
    for (const auto& a : got)
        EXPECT_EQ(a.action(), action_e::file_modification_mntr_t_action_e_removed_k);
    f.write("hosts", "a\n");
    m.poll();
    m.core->clear_alerts();
    f.write("hosts", "a\n");
    EXPECT_TRUE(m.poll().empty());
}

TEST(hosts_file, a_failed_watch_is_set_up_again_and_changes_meanwhile_are_found)
{
    folder_t f;
    f.write("hosts", "a\n");
    auto state = std::make_shared<libplatform::watch::fake::fake_watch_state_t>();
    state->fail_starts = 2;
    auto core = std::make_shared<recording_core_t>();
    file_modification_mntr_t h(core, f.path, {"hosts"},
                               std::make_unique<libplatform::watch::fake::fake_watch_t>(state));
    ASSERT_TRUE(h.startup());
    h.on_timer(0);
    EXPECT_EQ(state->started.size(), 2u) << "start, then the first poll tries again";
    f.write("hosts", "b\n");
    h.on_timer(2000);
    ASSERT_EQ(state->started.size(), 3u);
    EXPECT_EQ(core->payloads<libpkt::alerts::file_modification_mntr_t>(2).size(), 1u)
        << "the change made while the watch was down";

    // The watch is lost later: set up again at the next poll.
    state->break_next_read = true;
    h.on_timer(4000);
    h.on_timer(6000);
    EXPECT_EQ(state->started.size(), 4u);
    // An overflow makes every file be checked.
    f.write("hosts", "c\n");
    state->push("", libplatform::watch::change_e::overflow);
    h.on_timer(8000);
    EXPECT_EQ(core->payloads<libpkt::alerts::file_modification_mntr_t>(2).size(), 2u);
}

}  // namespace
}  // namespace zorvane::service::manager::alerts::testing
