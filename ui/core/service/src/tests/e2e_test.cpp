// The whole service between two network namespaces: ZvWarden runs in one, a server and a
// DNS responder in the other; this test downloads through the service's namespace while
// a local console (the session test client) watches the updates, then restarts the
// service and reads the traffic history back.
#include <tests/support/download_peer.h>
#include <tests/support/warden_env.h>

#include <main_mng/network_mng/tests/client_proc.h>

#include <libpkt/proto/network/network.pb.h>
#include <libtools/packer/packer.h>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
namespace pd = zorvane::libpkt::data;
namespace pp = zorvane::libpkt::proto;
using zorvane::service::manager::test::client_t;

namespace {

using namespace zorvane::service::testing;

const std::string exe = ZV_WARDEN_EXE;
const std::string client_exe = ZV_TEST_CLIENT;
const std::string storage_db = ZV_STORAGE_DB;

constexpr std::uint16_t server_port = 8080;
constexpr std::size_t download_bytes = 3'000'000;
const char* const host_name = "files.zv.test";

std::size_t download(const std::string& ns)
{
    look_up(ns, "10.201.0.2", host_name);
    return zorvane::service::testing::download(ns, "10.201.0.2", server_port);
}

// Wide text as messages carry it: UTF-16LE bytes.
std::string u16le(const std::string& ascii)
{
    std::string out;
    for (const char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

// The bytes of one application (0: of every one) with the peer's server port, over the
// blocks of one resolution.
template <typename T>
std::uint64_t bytes_from_server(const std::vector<pd::traffic_data_t>& blocks, std::uint32_t app_id,
                                pd::traffic_data_t_types_e type)
{
    std::uint64_t sum = 0;
    const auto peer = boost::asio::ip::make_address("10.201.0.2");
    for (const auto& b : blocks) {
        if (b.type() != type)
            continue;
        zorvane::libtools::packer::pack_cont_t<T> cont;
        if (!cont.unpack(reinterpret_cast<const std::uint8_t*>(b.block().data()), b.block().size()))
            continue;
        for (const auto& [id, app] : cont._apps) {
            if (app_id != 0 && id != app_id)
                continue;
            const auto host = app._hosts.find(peer);
            if (host == app._hosts.end())
                continue;
            for (const auto& [port, counts] : host->second._ports)
                if (port == server_port)
                    sum += counts._bytes_a + counts._bytes_b;
        }
    }
    return sum;
}

std::uint64_t bytes_from_server(const std::vector<pd::traffic_data_t>& blocks, std::uint32_t app_id)
{
    return bytes_from_server<std::uint32_t>(blocks, app_id, pd::traffic_data_t::data_1sec_k);
}

class e2e_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const std::string why = cannot_run(); !why.empty())
            GTEST_SKIP() << why;
        ASSERT_TRUE(env.create(storage_db)) << env.error();
        data = env.data();
        root = env.root();
        ns_service = env.ns_service();
        ns_peer = env.ns_peer();
    }

    void start_service() { ASSERT_TRUE(env.start_service(exe)) << env.error(); }
    int stop_service() { return env.stop_service(); }

    std::unique_ptr<client_t> sign_in()
    {
        auto c = env.local_console(client_exe);
        EXPECT_TRUE(c) << "the console did not sign in";
        return c;
    }

    warden_env_t env{"zve2", 201};
    std::string root;
    std::string data;
    std::string ns_service;
    std::string ns_peer;
};

TEST_F(e2e_test, a_download_reaches_the_console_and_its_traffic_outlives_a_restart)
{
    download_peer_t peer(ns_peer, "10.201.0.2", server_port, download_bytes, true);
    ASSERT_TRUE(peer.ok());
    start_service();
    auto console = sign_in();
    ASSERT_TRUE(console);

    ASSERT_EQ(download(ns_service), download_bytes);

    // The application: this test program.
    const std::string self = fs::canonical("/proc/self/exe").string();
    std::uint32_t app_id = 0;
    for (int i = 0; i < 200 && app_id == 0; ++i) {
        for (const auto& u : console->messages<pp::app_list_update_t>(102))
            for (const auto& a : u.actions())
                if (a.info().app().path().find(u16le("service_e2e_test")) != std::string::npos)
                    app_id = a.info().app().id();
        if (app_id == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_NE(app_id, 0u) << "no application update for " << self << ", " << console->count("msg 102") << " updates";

    // Its flow to the server; its counters' updates come whole to a signed-in console.
    bool flow_seen = false, whole_update = false;
    for (int i = 0; i < 200 && !(flow_seen && whole_update); ++i) {
        for (const auto& u : console->messages<pp::flow_list_update_t>(132))
            for (const auto& a : u.actions()) {
                const bool ours = a.info().app_id() == app_id && a.info().flow().remote().port() == server_port;
                flow_seen |= ours;
                whole_update |= ours && a.action() == pd::flow_action_t::updated_k && a.info().bytes_a() > 0 &&
                                a.info().flow().has_local();
            }
        if (!(flow_seen && whole_update))
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(flow_seen);
    EXPECT_TRUE(whole_update);

    // The one-second traffic: every byte received, plus the packets' headers; complete
    // once the closed connection's last packets have been counted (no change for 4 s),
    // with no later traffic to push the last second out.
    const auto settled_live = [&] {
        std::uint64_t live = 0;
        int unchanged = 0;
        for (int i = 0; i < 100 && (live < download_bytes || unchanged < 10); ++i) {
            std::vector<pd::traffic_data_t> blocks;
            for (const auto& u : console->messages<pp::traffic_data_update_t>(112))
                blocks.push_back(u.data());
            const std::uint64_t now_live = bytes_from_server(blocks, app_id);
            unchanged = now_live == live ? unchanged + 1 : 0;
            live = now_live;
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
        }
        return live;
    };
    std::uint64_t live = settled_live();
    EXPECT_GE(live, download_bytes);
    EXPECT_LE(live, download_bytes + download_bytes / 10);

    // Only now any later traffic: the download's last second went out once it was over.
    look_up(ns_service, "10.201.0.2", host_name);
    // The server's name from the captured DNS reply.
    bool named = false;
    for (int i = 0; i < 200 && !named; ++i) {
        for (const auto& u : console->messages<pp::hostname_data_update_t>(122))
            for (const auto& n : u.data().names())
                named |= n.hostname().name() == host_name;
        if (!named)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(named);
    // The look-up's own bytes to the server, as the stored rows will hold them.
    live = settled_live();

    console.reset();
    ASSERT_EQ(stop_service(), 0);

    start_service();
    auto again = sign_in();
    ASSERT_TRUE(again);
    pp::traffic_data_request_t request;
    request.set_request_id(7);
    const auto now = static_cast<std::uint32_t>(::time(nullptr));
    request.set_start(now - 600);
    request.set_stop(now + 60);
    request.set_types(pd::traffic_data_t::data_1sec_k);
    again->send(110, request);
    ASSERT_TRUE(again->wait("msg 111"));
    std::vector<pd::traffic_data_t> stored;
    for (const auto& r : again->messages<pp::traffic_data_reply_t>(111))
        for (const auto& d : r.data())
            stored.push_back(d);
    EXPECT_EQ(bytes_from_server(stored, app_id), live);
}

// One text value of a query on the file, "" for NULL or no row.
std::string sql_text(sqlite3* db, const std::string& sql)
{
    sqlite3_stmt* st = nullptr;
    std::string out;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW &&
        sqlite3_column_type(st, 0) != SQLITE_NULL)
        out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    return out;
}

TEST_F(e2e_test, a_killed_service_leaves_a_sound_database_and_at_most_a_minute_of_history_lost)
{
    // A data folder left wider by an earlier install is narrowed at start.
    ASSERT_EQ(::chmod(data.c_str(), 0755), 0);
    download_peer_t peer(ns_peer, "10.201.0.2", server_port, download_bytes, true);
    ASSERT_TRUE(peer.ok());
    start_service();
    struct stat st {};
    ASSERT_EQ(::stat(data.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    // Downloads one after the other until the service is killed. The database is
    // written at start and then every 20 s: about half a minute of traffic lies past
    // the first write (the history used to wait a minute for it).
    std::atomic<bool> done{false};
    std::atomic<int> downloads{0};
    std::thread traffic([&] {
        in_namespace(ns_service, [&] {
            char buf[65536];
            while (!done) {
                const int t = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                auto srv = address("10.201.0.2", server_port);
                if (::connect(t, reinterpret_cast<sockaddr*>(&srv), sizeof srv) == 0)
                    while (::recv(t, buf, sizeof buf, 0) > 0) {}
                ::close(t);
                ++downloads;
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
        });
    });
    std::this_thread::sleep_for(std::chrono::seconds(28));
    env.service->signal(SIGKILL);
    const std::int64_t killed = ::time(nullptr);
    EXPECT_EQ(env.service->wait_exit(), -1);
    env.service.reset();
    done = true;
    traffic.join();
    EXPECT_GT(downloads.load(), 20);

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2((data + "zorvane.db").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    EXPECT_EQ(sql_text(db, "PRAGMA integrity_check;"), "ok");
    struct table_t {
        const char* name;
        std::int64_t max_age;  // the row's time is the start of its period
    };
    for (const table_t& t : {table_t{"traffic_data_1sec", 60}, table_t{"traffic_data_30sec", 60},
                             table_t{"traffic_data_600sec", 600 + 60}}) {
        const std::string last = sql_text(db, std::string("SELECT MAX(timestamp) FROM ") + t.name + ";");
        ASSERT_FALSE(last.empty()) << t.name << ": no row stored";
        EXPECT_LE(killed - std::stoll(last), t.max_age) << t.name;
    }
    sqlite3_close(db);
    fs::remove(root + "/var/lib/Zorvane/state");
}

}  // namespace

namespace {

// The bytes from the server that a console was sent live, over its 1-second updates.
std::uint64_t live_bytes(client_t& console)
{
    std::vector<pd::traffic_data_t> blocks;
    for (const auto& u : console.messages<pp::traffic_data_update_t>(112))
        blocks.push_back(u.data());
    return bytes_from_server(blocks, 0);
}

// A console counts each second once at every resolution: a download made before it signed
// in comes in the rows it asks for, one made while it is signed in came live, and the rows
// leave that one out although the service stored it too.
TEST_F(e2e_test, a_console_asking_after_a_live_download_counts_every_download_once)
{
    download_peer_t peer(ns_peer, "10.201.0.2", server_port, download_bytes, true);
    ASSERT_TRUE(peer.ok());
    start_service();
    // A download's seconds go live a few seconds after it: a console that signs in before
    // that is sent them live, finds none of them among its rows and, with no other
    // traffic, is sent no rows at all. The download counts as made before the sign-in once
    // a console that was there before it has been sent all of it.
    auto watcher = sign_in();
    ASSERT_TRUE(watcher);
    ASSERT_EQ(download(ns_service), download_bytes);
    for (int i = 0; i < 100 && live_bytes(*watcher) < download_bytes; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_GE(live_bytes(*watcher), download_bytes);
    auto console = sign_in();
    ASSERT_TRUE(console);
    ASSERT_EQ(download(ns_service), download_bytes);
    const auto live = [&] { return live_bytes(*console); };
    for (int i = 0; i < 100 && live() < download_bytes; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_GE(live(), download_bytes);

    pp::traffic_data_request_t request;
    request.set_request_id(7);
    const auto now = static_cast<std::uint32_t>(::time(nullptr));
    request.set_start(now - 3600);
    request.set_stop(now + 60);
    request.set_types(7);
    console->send(110, request);
    // The download before the sign-in puts a row in each resolution.
    ASSERT_TRUE(console->wait("msg 111", 3));
    std::vector<pd::traffic_data_t> rows;
    for (const auto& r : console->messages<pp::traffic_data_reply_t>(111))
        for (const auto& d : r.data())
            rows.push_back(d);
    const std::uint64_t sent = live();
    const struct {
        const char* what;
        std::uint64_t stored;
    } resolutions[] = {
        {"1 s", bytes_from_server<std::uint32_t>(rows, 0, pd::traffic_data_t::data_1sec_k)},
        {"30 s", bytes_from_server<std::uint64_t>(rows, 0, pd::traffic_data_t::data_30sec_k)},
        {"600 s", bytes_from_server<std::uint64_t>(rows, 0, pd::traffic_data_t::data_600sec_k)},
    };
    for (const auto& r : resolutions) {
        SCOPED_TRACE(r.what);
        EXPECT_GE(r.stored + sent, 2 * download_bytes) << "rows " << r.stored << ", live " << sent;
        EXPECT_LE(r.stored + sent, 2 * download_bytes + download_bytes / 5) << "rows " << r.stored << ", live " << sent;
    }
}

}  // namespace
