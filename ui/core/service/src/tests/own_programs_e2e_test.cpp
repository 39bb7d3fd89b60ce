// ZvWarden of this build in ask to connect, in a network namespace of its own, with its
// suspicious-hosts list due from an HTTPS server across the link: its fetch program
// (a new program to the firewall, run as nobody) is neither refused nor asked about, and
// the list is fetched.
#include <tests/support/warden_env.h>

#include <libcore/text.h>
#include <libpkt/proto/network/network.pb.h>
#include <main_mng/network_mng/tests/client_proc.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace pd = zorvane::libpkt::data;
namespace pp = zorvane::libpkt::proto;
using namespace zorvane::service::testing;
using zorvane::libplatform::testing::run_program;

const std::string exe = ZV_WARDEN_EXE;
const std::string fetch_exe = ZV_FETCH_EXE;
const std::string client_exe = ZV_TEST_CLIENT;
const std::string storage_db = ZV_STORAGE_DB;
constexpr int https_port = 8443;

// The application path as the service sends it (UTF-16LE bytes).
std::string wire_path(const std::string& path)
{
    std::string out;
    for (char16_t c : zorvane::libcore::str_to_wstr(path)) {
        out.push_back(static_cast<char>(c & 0xFF));
        out.push_back(static_cast<char>(c >> 8));
    }
    return out;
}

class own_programs_e2e_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const std::string why = cannot_run(); !why.empty())
            GTEST_SKIP() << why;
        if (!zorvane::libplatform::testing::have_program("openssl"))
            GTEST_SKIP() << "needs openssl for the list's server";
        ASSERT_TRUE(env.create(storage_db)) << env.error();
        // The server's certificate and list, where user nobody (the fetch program) reads.
        char tmpl[] = "/tmp/zv_own_XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        site = tmpl;
        ::chmod(site.c_str(), 0755);
        ASSERT_EQ(run_program({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                               "-nodes", "-keyout", site + "/key.pem", "-out", site + "/cert.pem", "-days", "2",
                               "-subj", "/CN=" + env.peer_addr(), "-addext", "subjectAltName=IP:" + env.peer_addr()}),
                  0);
        ::chmod((site + "/cert.pem").c_str(), 0644);
        fs::create_directories(site + "/suspicious");
        for (const char* name : {"update.php?v=0", "update.php"})
            std::ofstream(site + "/suspicious/" + name) << R"({"revision":"7","high":{"bad.zv.test":0}})";
        std::ofstream(env.data() + "zorvane.conf")
            << "suspicious_hosts_url=https://" << env.peer_addr() << ":" << https_port << "\n"
            << "suspicious_hosts_ca_file=" << site << "/cert.pem\n";
    }
    void TearDown() override
    {
        server.reset();
        std::error_code ec;
        if (!site.empty())
            fs::remove_all(site, ec);
    }

    void set_mode(console_t& console, int mode)
    {
        pp::filter_info_modify_request_t m;
        m.set_request_id(static_cast<std::uint32_t>(900 + mode));
        m.mutable_action()->mutable_info()->set_mode(static_cast<pd::filter_info_t_modes_e>(mode));
        const std::size_t before = console.count("msg 194");
        console.send(193, m);
        ASSERT_TRUE(console.wait("msg 194", before + 1));
        const auto replies = console.messages<pp::filter_info_modify_reply_t>(194);
        ASSERT_FALSE(replies.empty());
        ASSERT_FALSE(replies.back().has_failed()) << "mode " << mode << " refused";
    }

    warden_env_t env{"zvop", 211};
    std::string site;
    std::unique_ptr<warden_proc_t> server;
};

TEST_F(own_programs_e2e_test, in_ask_to_connect_the_fetch_program_is_not_asked_about_and_the_list_is_fetched)
{
    // A first run puts ask to connect in force while its fetch hangs on a server that
    // takes the connection and says nothing. Killed then, it keeps the mode (stored at
    // once) and nothing of the fetch, so the next run fetches at its start, in ask to
    // connect.
    const std::string quiet_server = "import socket, sys, time\n"
                                     "s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
                                     "s.bind(('0.0.0.0', " +
                                     std::to_string(https_port) +
                                     ")); s.listen(4); print('listening', flush=True)\n"
                                     "c = s.accept(); print('accepted', flush=True); time.sleep(120)\n";
    server = std::make_unique<warden_proc_t>(
        std::vector<std::string>{"ip", "netns", "exec", env.ns_peer(), "python3", "-c", quiet_server},
        std::vector<std::string>{});
    ASSERT_TRUE(server->wait_for("listening", 20'000));
    ASSERT_TRUE(env.start_service(exe)) << env.error();
    {
        auto console = env.local_console(client_exe);
        ASSERT_TRUE(console);
        ASSERT_TRUE(server->wait_for("accepted", 20'000)) << env.service->output();
        set_mode(*console, 4);
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));  // the settings' store
    env.service->signal(SIGKILL);
    env.service->wait_exit();
    env.stop_service();
    server.reset();

    server = std::make_unique<warden_proc_t>(
        std::vector<std::string>{"ip", "netns", "exec", env.ns_peer(), "sh", "-c",
                                 "cd \"$0\" && exec openssl s_server -WWW -accept " + std::to_string(https_port) +
                                     " -cert cert.pem -key key.pem",
                                 site},
        std::vector<std::string>{});
    ASSERT_TRUE(env.start_service(exe)) << env.error();
    auto console = env.local_console(client_exe);
    ASSERT_TRUE(console);
    {
        pp::filter_info_request_t q;
        q.set_request_id(77);
        console->send(190, q);
        ASSERT_TRUE(console->wait("msg 191", 1));
        const auto replies = console->messages<pp::filter_info_reply_t>(191);
        ASSERT_EQ(replies.back().info().mode(), 4) << "the run is not in ask to connect";
    }
    // The server hands out the list (it names each file it serves).
    ASSERT_TRUE(server->wait_for("FILE:suspicious/update.php?v=0", 30'000))
        << server->output() << env.service->output();

    // No program but the fetch program went out: no card at all. Where the service has
    // announced it by then (its flow may end before the device's first pull), it is
    // marked as one of the service's own.
    const std::string fetch_path = wire_path(fs::canonical(fetch_exe).string());
    for (const auto& u : console->messages<pp::app_list_update_t>(102))
        for (const auto& a : u.actions())
            if (a.info().app().path() == fetch_path) {
                EXPECT_NE(a.info().app().type().type() & 16u, 0u) << "not marked as the service's own";
            }
    for (const auto& u : console->messages<pp::blocked_flow_list_update_t>(222))
        EXPECT_EQ(u.actions_size(), 0) << "a card: " << u.ShortDebugString();
    // And the service took it: neither a failed download nor a refused document.
    EXPECT_EQ(env.service->count("list download failed"), 0u) << env.service->output();
    EXPECT_EQ(env.service->count("not a valid list document"), 0u) << env.service->output();
}

}  // namespace
