// The whole service between two network namespaces: ZvWarden runs in one, a server and a
// DNS responder in the other; this test downloads through the service's namespace while
// a local console (the session test client) watches the updates, then restarts the
// service and reads the traffic history back.
#include "support/warden_proc.h"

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

// The peer: answers every A question with its own address and sends a fixed amount of
// bytes to every TCP client.
class peer_t {
public:
    explicit peer_t(const std::string& ns)
    {
        in_namespace(ns, [&] {
            udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            tcp = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const int on = 1;
            ::setsockopt(tcp, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            auto u = address("10.201.0.2", 53);
            auto t = address("10.201.0.2", server_port);
            ok = ::bind(udp, reinterpret_cast<sockaddr*>(&u), sizeof u) == 0 &&
                 ::bind(tcp, reinterpret_cast<sockaddr*>(&t), sizeof t) == 0 && ::listen(tcp, 4) == 0;
        });
        timeval tv{0, 100'000};
        ::setsockopt(udp, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ::setsockopt(tcp, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        dns = std::thread([this] { answer_dns(); });
        server = std::thread([this] { serve(); });
    }
    ~peer_t()
    {
        stop = true;
        dns.join();
        server.join();
        ::close(udp);
        ::close(tcp);
    }
    bool ok = false;

private:
    void answer_dns()
    {
        std::uint8_t q[512];
        while (!stop) {
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n = ::recvfrom(udp, q, sizeof q, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n < 12)
                continue;
            std::vector<std::uint8_t> r(q, q + n);
            r[2] = 0x81;  // response, recursion desired
            r[3] = 0x80;  // recursion available, no error
            r[7] = 1;     // one answer
            const std::uint8_t answer[] = {0xC0, 0x0C, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 10, 201, 0, 2};
            r.insert(r.end(), answer, answer + sizeof answer);
            ::sendto(udp, r.data(), r.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
        }
    }
    void serve()
    {
        const std::vector<char> chunk(65536, 'z');
        while (!stop) {
            const int c = ::accept4(tcp, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                continue;
            std::size_t sent = 0;
            while (sent < download_bytes) {
                const ssize_t k = ::send(c, chunk.data(), std::min(chunk.size(), download_bytes - sent), MSG_NOSIGNAL);
                if (k <= 0)
                    break;
                sent += static_cast<std::size_t>(k);
            }
            ::close(c);
        }
    }

    int udp = -1;
    int tcp = -1;
    std::atomic<bool> stop{false};
    std::thread dns;
    std::thread server;
};

// Asks the peer's resolver for the server's address.
void look_up(const std::string& ns)
{
    in_namespace(ns, [&] {
        const int u = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        timeval tv{2, 0};
        ::setsockopt(u, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        std::vector<std::uint8_t> q = {0x42, 0x42, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0};
        std::string name = host_name;
        std::size_t start = 0;
        while (start <= name.size()) {
            std::size_t dot = name.find('.', start);
            if (dot == std::string::npos)
                dot = name.size();
            q.push_back(static_cast<std::uint8_t>(dot - start));
            q.insert(q.end(), name.begin() + static_cast<long>(start), name.begin() + static_cast<long>(dot));
            start = dot + 1;
        }
        q.insert(q.end(), {0, 0, 1, 0, 1});
        auto resolver = address("10.201.0.2", 53);
        ::sendto(u, q.data(), q.size(), 0, reinterpret_cast<sockaddr*>(&resolver), sizeof resolver);
        std::uint8_t reply[512];
        ::recv(u, reply, sizeof reply, 0);
        ::close(u);
    });
}

// Looks the host up, then downloads from it; the bytes received.
std::size_t download(const std::string& ns)
{
    look_up(ns);
    std::size_t got = 0;
    in_namespace(ns, [&] {
        const int t = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        auto srv = address("10.201.0.2", server_port);
        if (::connect(t, reinterpret_cast<sockaddr*>(&srv), sizeof srv) != 0) {
            ::close(t);
            return;
        }
        char buf[65536];
        for (;;) {
            const ssize_t k = ::recv(t, buf, sizeof buf, 0);
            if (k <= 0)
                break;
            got += static_cast<std::size_t>(k);
        }
        // The device names a flow's owner from its socket: keep it until a pull has seen it.
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        ::close(t);
    });
    return got;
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

// The incoming bytes of one application from the peer's server port, over 1-second blocks.
std::uint64_t bytes_from_server(const std::vector<pd::traffic_data_t>& blocks, std::uint32_t app_id)
{
    std::uint64_t sum = 0;
    const auto peer = boost::asio::ip::make_address("10.201.0.2");
    for (const auto& b : blocks) {
        if (b.type() != pd::traffic_data_t::data_1sec_k)
            continue;
        zorvane::libtools::packer::pack_cont_t<std::uint32_t> cont;
        if (!cont.unpack(reinterpret_cast<const std::uint8_t*>(b.block().data()), b.block().size()))
            continue;
        const auto app = cont._apps.find(app_id);
        if (app == cont._apps.end())
            continue;
        const auto host = app->second._hosts.find(peer);
        if (host == app->second._hosts.end())
            continue;
        for (const auto& [port, counts] : host->second._ports)
            if (port == server_port)
                sum += counts._bytes_a + counts._bytes_b;
    }
    return sum;
}

class e2e_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0 || !fs::exists("/proc/sys/net/netfilter/nf_conntrack_acct"))
            GTEST_SKIP() << "needs root and conntrack for network namespaces and the flow device";
        std::string tmpl = (fs::temp_directory_path() / "zv_e2e_XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        root = tmpl;
        data = make_data_folder(root, storage_db);
        const std::string tag = std::to_string(::getpid());
        ns_service = "zve2s" + tag;
        ns_peer = "zve2p" + tag;
        ASSERT_EQ(run_quiet({"ip", "netns", "add", ns_service}), 0);
        ASSERT_EQ(run_quiet({"ip", "netns", "add", ns_peer}), 0);
        ASSERT_EQ(run_quiet({"ip", "-n", ns_service, "link", "add", "zvs", "type", "veth", "peer", "name", "zvp",
                             "netns", ns_peer}),
                  0);
        ASSERT_EQ(run_quiet({"ip", "-n", ns_service, "addr", "add", "10.201.0.1/24", "dev", "zvs"}), 0);
        ASSERT_EQ(run_quiet({"ip", "-n", ns_peer, "addr", "add", "10.201.0.2/24", "dev", "zvp"}), 0);
        for (const auto& ns : {ns_service, ns_peer}) {
            run_quiet({"ip", "-n", ns, "link", "set", "lo", "up"});
            run_quiet({"ip", "-n", ns, "link", "set", ns == ns_service ? "zvs" : "zvp", "up"});
        }
    }

    void TearDown() override
    {
        stop_service();
        for (const auto& ns : {ns_service, ns_peer})
            if (!ns.empty())
                run_quiet({"ip", "netns", "delete", ns});
        std::error_code ec;
        if (!root.empty())
            fs::remove_all(root, ec);
    }

    void start_service()
    {
        service = std::make_unique<warden_proc_t>(std::vector<std::string>{"ip", "netns", "exec", ns_service, exe},
                                                  std::vector<std::string>{"ZORVANE_ROOT=" + root});
        // Ready once the local listener has published its port.
        for (int i = 0; i < 400 && published_port() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        ASSERT_EQ(published_port(), 26887u);
    }

    int stop_service()
    {
        if (!service)
            return -1;
        const int code = service->stop();
        service.reset();
        fs::remove(root + "/var/lib/Zorvane/state");
        return code;
    }

    unsigned published_port() { return published_local_port(root); }

    std::unique_ptr<client_t> sign_in()
    {
        auto c = std::make_unique<client_t>(client_exe, root + "/var/lib/Zorvane/service.crt", ns_service);
        c->connect("127.0.0.1", 26887);
        EXPECT_TRUE(c->wait("msg 10"));
        pp::session_auth_invite_reply_t r;
        r.set_password("");
        c->send(11, r);
        EXPECT_TRUE(c->wait("msg 171"));
        return c;
    }

    std::string root;
    std::string data;
    std::string ns_service;
    std::string ns_peer;
    std::unique_ptr<warden_proc_t> service;
};

TEST_F(e2e_test, a_download_reaches_the_console_and_its_traffic_outlives_a_restart)
{
    peer_t peer(ns_peer);
    ASSERT_TRUE(peer.ok);
    start_service();
    auto console = sign_in();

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
    ASSERT_NE(app_id, 0u) << "no application update for " << self << ", " << console->count("msg 102")
                          << " updates";

    // Its flow to the server.
    bool flow_seen = false;
    for (int i = 0; i < 200 && !flow_seen; ++i) {
        for (const auto& u : console->messages<pp::flow_list_update_t>(132))
            for (const auto& a : u.actions())
                flow_seen |= a.info().app_id() == app_id && a.info().flow().remote().port() == server_port;
        if (!flow_seen)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(flow_seen);

    // A later second's traffic closes the download's last block, which then goes out too.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    look_up(ns_service);

    // The one-second traffic: every byte received, plus the packets' headers; complete
    // once the closed connection's last packets have been counted (no change for 2.5 s).
    std::uint64_t live = 0;
    int unchanged = 0;
    for (int i = 0; i < 100 && (live < download_bytes || unchanged < 10); ++i) {
        std::vector<pd::traffic_data_t> blocks;
        for (const auto& u : console->messages<pp::traffic_data_update_t>(112))
            blocks.push_back(u.data());
        const std::uint64_t now_live = bytes_from_server(blocks, app_id);
        unchanged = now_live == live ? unchanged + 1 : 0;
        live = now_live;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    EXPECT_GE(live, download_bytes);
    EXPECT_LE(live, download_bytes + download_bytes / 10);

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

    console.reset();
    ASSERT_EQ(stop_service(), 0);

    start_service();
    auto again = sign_in();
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
    peer_t peer(ns_peer);
    ASSERT_TRUE(peer.ok);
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
                    while (::recv(t, buf, sizeof buf, 0) > 0) {
                    }
                ::close(t);
                ++downloads;
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
        });
    });
    std::this_thread::sleep_for(std::chrono::seconds(28));
    service->signal(SIGKILL);
    const std::int64_t killed = ::time(nullptr);
    EXPECT_EQ(service->wait_exit(), -1);
    service.reset();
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
