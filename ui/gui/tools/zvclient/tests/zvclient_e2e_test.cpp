// zvclient against the real ZvWarden in a network namespace: a download from a
// peer namespace shows up with its bytes, its flow and the host name from the
// DNS reply; a local user outside the trusted group is not let in without a password.
#include <tests/support/download_peer.h>
#include <tests/support/warden_env.h>

#include <gui/settings.pb.h>
#include <libinet/server/ssl/fingerprint.h>
#include <libpkt/proto/common/common.pb.h>
#include <model/service_settings_data.h>

#include <gtest/gtest.h>

#include <QString>

#include <pwd.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <fstream>
#include <iterator>
#include <iostream>
#include <sstream>

namespace fs = std::filesystem;
using namespace zorvane::service::testing;

namespace {

const std::string warden_exe = ZV_WARDEN_EXE;
const std::string zvclient_exe = ZV_CLIENT_EXE;
const std::string storage_db = ZV_STORAGE_DB;
constexpr std::uint16_t server_port = 8080;
constexpr std::size_t download_bytes = 3'000'000;
const char* const host_name = "files.zv.test";

void look_up(const std::string& ns) { zorvane::service::testing::look_up(ns, "10.202.0.2", host_name); }

// Held open after the body: the flow of a closed connection ends, and the test looks at
// the flow while it is live.
std::unique_ptr<held_download_t> download(const std::string& ns)
{
    look_up(ns);
    return std::make_unique<held_download_t>(ns, "10.202.0.2", server_port, download_bytes);
}

// Runs a program with its output captured; the exit code and the output.
std::pair<int, std::string> run_captured(const std::vector<std::string>& args, const std::vector<std::string>& env)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return {-1, {}};
    const pid_t pid = ::fork();
    if (pid == 0)
        exec_child(fds[1], args, env);
    ::close(fds[1]);
    std::string out;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n <= 0)
            break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

std::vector<std::vector<std::string>> lines_of(const std::string& out, const std::string& first_word)
{
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string x; words >> x;)
            w.push_back(x);
        if (!w.empty() && w[0] == first_word)
            rows.push_back(w);
    }
    return rows;
}

class zvclient_e2e : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const std::string why = cannot_run(); !why.empty())
            GTEST_SKIP() << why;
        // Other users reach the published certificate through the root folder.
        ASSERT_TRUE(env.create(storage_db, 0755)) << env.error();
        root = env.root();
        ns_service = env.ns_service();
        ns_peer = env.ns_peer();
        // The suspicious-hosts list from an address, so the service's fetch asks the peer's
        // DNS (which answers every name with the peer) for no name of its own.
        std::ofstream(env.data() + "zorvane.conf") << "suspicious_hosts_url=https://127.0.0.1:9\n";
        start_service();
    }

    void start_service() { ASSERT_TRUE(env.start_service(warden_exe)) << env.error(); }

    std::pair<int, std::string> zvclient(const std::vector<std::string>& extra, const std::string& user = {})
    {
        return zvclient_in(ns_service, extra, user);
    }

    std::pair<int, std::string> zvclient_in(const std::string& ns, const std::vector<std::string>& extra,
                                            const std::string& user = {})
    {
        std::vector<std::string> args{"ip", "netns", "exec", ns};
        if (!user.empty())
            args.insert(args.end(), {"setpriv", "--reuid=" + user, "--regid=" + user, "--clear-groups"});
        args.push_back(zvclient_exe);
        args.insert(args.end(), extra.begin(), extra.end());
        const std::string config = root + "/cfg-" + ns + "-" + (user.empty() ? std::string("root") : user);
        fs::create_directories(config);
        ::chmod(config.c_str(), 0777);
        return run_captured(
            args, {"ZORVANE_ROOT=" + root, "XDG_CONFIG_HOME=" + config, "HOME=" + config, "QT_QPA_PLATFORM=offscreen"});
    }

    // Downloads from the peer, then asks zvclient until it shows the host; checks the
    // application, its flow and its bytes, and hands back the output and the app's id.
    void shows_the_download(std::string& out, std::string& app_id)
    {
        const auto held = download(ns_service);
        ASSERT_EQ(held->received(), download_bytes);
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        look_up(ns_service);  // a later second closes the download's last block
        std::this_thread::sleep_for(std::chrono::milliseconds(3000));

        // The service names the host and closes the last one-second block on its own
        // schedule; under load that takes longer, so ask again (and look the name up again,
        // as a program would) until the name is there.
        int code = -1;
        for (int attempt = 0; attempt < 6; ++attempt) {
            std::tie(code, out) = zvclient({"--wait", "4"});
            if (code == 0 && out.find(std::string(" ") + host_name + " 10.202.0.2 ") != std::string::npos)
                break;
            look_up(ns_service);
            std::this_thread::sleep_for(std::chrono::milliseconds(2000));
        }
        ASSERT_EQ(code, 0) << out;

        for (const auto& w : lines_of(out, "app"))
            for (const auto& x : w)
                if (x.find("zvclient_e2e_test") != std::string::npos)
                    app_id = w[1];
        ASSERT_FALSE(app_id.empty()) << out;

        bool flow = false;
        for (const auto& w : lines_of(out, "flow"))
            flow |= w.size() > 5 && w[3] == app_id && w[5] == "10.202.0.2:8080";
        EXPECT_TRUE(flow) << out;

        std::uint64_t bytes = 0;
        for (const auto& w : lines_of(out, "traffic"))
            if (w.size() >= 7 && w[2] == app_id)
                bytes = std::stoull(w[w.size() - 2]) + std::stoull(w[w.size() - 1]);
        EXPECT_GE(bytes, download_bytes * 97 / 100) << out;
        EXPECT_LE(bytes, download_bytes * 103 / 100) << out;
    }

    warden_env_t env{"zvcl", 202};
    std::string root;
    std::string ns_service;
    std::string ns_peer;
};

TEST_F(zvclient_e2e, the_local_client_shows_the_download_its_flow_and_the_host_name)
{
    download_peer_t peer(ns_peer, "10.202.0.2", server_port, download_bytes, true, true);
    ASSERT_TRUE(peer.ok());
    std::string out;
    std::string app_id;
    shows_the_download(out, app_id);
    ASSERT_FALSE(app_id.empty());

    bool named = false;
    for (const auto& w : lines_of(out, "host"))
        named |= w.size() > 4 && w[2] == app_id && w[3] == host_name && w[4] == "10.202.0.2";
    EXPECT_TRUE(named) << out;
}

TEST_F(zvclient_e2e, a_local_user_outside_the_trusted_group_needs_the_password)
{
    // Admitted as remote clients are: refused while remote access is off.
    auto off = zvclient({"--wait", "1"}, "65534");
    EXPECT_NE(off.first, 0) << off.second;
    EXPECT_NE(off.second.find("error 150"), std::string::npos) << off.second;
    ASSERT_EQ(zvclient({"--enable-remote-access", "s3cret-pass"}).first, 0);
    auto none = zvclient({"--wait", "1"}, "65534");
    EXPECT_NE(none.first, 0) << none.second;
    EXPECT_NE(none.second.find("error 101"), std::string::npos) << none.second;
    EXPECT_EQ(none.second.find("\nend"), std::string::npos) << none.second;
    auto with = zvclient({"--password", "s3cret-pass", "--wait", "1"}, "65534");
    EXPECT_EQ(with.first, 0) << with.second;
    EXPECT_NE(with.second.find("\nend"), std::string::npos) << with.second;
}

TEST_F(zvclient_e2e, a_remote_client_signs_in_pins_the_certificate_and_refuses_a_new_one)
{
    ASSERT_EQ(zvclient({"--enable-remote-access", "s3cret-pass"}).first, 0);
    // From the peer namespace, through the main listener.
    const std::vector<std::string> remote{"--remote",   "10.202.0.1",  "--port", "7007",
                                          "--password", "s3cret-pass", "--wait", "1"};
    auto first = zvclient_in(ns_peer, remote);
    EXPECT_EQ(first.first, 3) << first.second;  // not accepted: nothing sent
    EXPECT_NE(first.second.find("certificate-unknown "), std::string::npos) << first.second;

    auto accepted = remote;
    accepted.push_back("--accept-new-certificate");
    auto signedIn = zvclient_in(ns_peer, accepted);
    EXPECT_EQ(signedIn.first, 0) << signedIn.second;
    EXPECT_NE(signedIn.second.find("\nend"), std::string::npos) << signedIn.second;
    auto again = zvclient_in(ns_peer, remote);  // pinned now
    EXPECT_EQ(again.first, 0) << again.second;
    EXPECT_EQ(again.second.find("certificate-unknown"), std::string::npos) << again.second;

    auto wrong = remote;
    wrong[5] = "wrong-pass";
    auto refused = zvclient_in(ns_peer, wrong);
    EXPECT_NE(refused.first, 0) << refused.second;
    EXPECT_NE(refused.second.find("error 101"), std::string::npos) << refused.second;
    // One attempt only: a second would show a second "state 2" (encrypting).
    const auto first2 = refused.second.find("state 2\n");
    EXPECT_EQ(refused.second.find("state 2\n", first2 + 1), std::string::npos) << "retried: " << refused.second;

    // A new key and certificate for the service.
    env.stop_service();
    for (const auto& e : fs::directory_iterator(root + "/var/lib/Zorvane/service"))
        if (e.path().extension() == ".crt" || e.path().extension() == ".key")
            fs::remove(e.path());
    start_service();
    ASSERT_EQ(zvclient({"--wait", "0"}).first, 0);  // the local client trusts the newly published one
    auto changed = zvclient_in(ns_peer, remote);
    EXPECT_EQ(changed.first, 4) << changed.second;
    EXPECT_NE(changed.second.find("certificate-changed "), std::string::npos) << changed.second;
    EXPECT_EQ(changed.second.find("\nend"), std::string::npos) << changed.second;
}

// The client's settings file of a zvclient configuration folder (moved below the
// root folder, as ZORVANE_ROOT moves every path); empty when none.
std::string find_client_conf(const std::string& root, const std::string& folder)
{
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.path().filename() == "client.conf" && e.path().string().find(folder + "/") != std::string::npos)
            return e.path().string();
    return {};
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(zvclient_e2e, a_password_set_before_scram_signs_in_until_it_is_set_again_and_then_only_by_scram)
{
    const std::string old_password = "s3cret-pass", new_password = "n3w-horse-battery";
    const std::string digest = hashRemoteAccessPassword(QString::fromStdString(old_password));
    ASSERT_EQ(zvclient({"--enable-remote-access", old_password}).first, 0);
    // The service as a build of before kept it: the verifier of the digest the clients sent.
    env.stop_service();
    ASSERT_TRUE(env.keep_password_the_earlier_way(digest)) << env.error();
    start_service();

    // The first sign-in pins the certificate; a client.conf of before holds the digest.
    const std::vector<std::string> remote{"--remote", "10.202.0.1", "--port", "7007", "--wait", "1"};
    auto with_password = remote;
    with_password.insert(with_password.end(), {"--password", old_password, "--accept-new-certificate"});
    auto first = zvclient_in(ns_peer, with_password);
    ASSERT_EQ(first.first, 0) << first.second;
    const std::string conf = find_client_conf(root, "/cfg-" + ns_peer + "-root");
    ASSERT_FALSE(conf.empty());
    {
        ZV::Gui::Settings::Settings file;
        ASSERT_TRUE(file.ParseFromString(read_file(conf)));
        ASSERT_EQ(1, file.remote_servers_size());
        // Kept the earlier way, the service gives no key to keep, and the typed password is not written.
        EXPECT_FALSE(file.remote_servers(0).has_scram_salted_password());
        EXPECT_FALSE(file.remote_servers(0).has_entered_password());
        file.mutable_remote_servers(0)->set_password_hash(digest);
        std::ofstream(conf, std::ios::binary | std::ios::trunc) << file.SerializeAsString();
    }
    auto old_file = zvclient_in(ns_peer, remote);
    EXPECT_EQ(old_file.first, 0) << old_file.second;
    EXPECT_NE(old_file.second.find("\nend"), std::string::npos) << old_file.second;
    // A local user outside the trusted group with the password, the earlier way too.
    auto local = zvclient({"--password", old_password, "--wait", "1"}, "65534");
    EXPECT_EQ(local.first, 0) << local.second;

    // Set again (by the trusted local client): kept as SCRAM keys, at least 100,000 rounds.
    ASSERT_EQ(zvclient({"--enable-remote-access", new_password}).first, 0);
    env.stop_service();
    {
        zorvane::libpkt::data::ctrl_service_config_t stored;
        ASSERT_TRUE(stored.ParseFromString(env.stored_config()));
        EXPECT_EQ(0u, stored.password_hmac().ByteSizeLong());
        EXPECT_GE(stored.password_scram().iterations(), 100000u);
        EXPECT_EQ(32u, stored.password_scram().stored_key().size());
        EXPECT_EQ(std::string::npos, read_file(env.data() + "zorvane.db").find(new_password));
    }
    start_service();

    // The digest of before fits no more, nor does the old password.
    auto digest_only = zvclient_in(ns_peer, remote);
    EXPECT_NE(digest_only.first, 0) << digest_only.second;
    EXPECT_NE(digest_only.second.find("error 101"), std::string::npos) << digest_only.second;
    auto old_pw = remote;
    old_pw.insert(old_pw.end(), {"--password", old_password});
    auto refused = zvclient_in(ns_peer, old_pw);
    EXPECT_NE(refused.second.find("error 101"), std::string::npos) << refused.second;

    // The new password signs in; the file then keeps this server's key, and no digest.
    auto new_pw = remote;
    new_pw.insert(new_pw.end(), {"--password", new_password});
    auto signed_in = zvclient_in(ns_peer, new_pw);
    EXPECT_EQ(signed_in.first, 0) << signed_in.second;
    EXPECT_NE(signed_in.second.find("\nend"), std::string::npos) << signed_in.second;
    {
        ZV::Gui::Settings::Settings file;
        ASSERT_TRUE(file.ParseFromString(read_file(conf)));
        ASSERT_EQ(1, file.remote_servers_size());
        const auto& r = file.remote_servers(0);
        EXPECT_FALSE(r.has_password_hash());
        EXPECT_FALSE(r.has_entered_password());
        EXPECT_EQ(32u, r.scram_salted_password().size());
        EXPECT_GE(r.scram_iterations(), 100000u);
        EXPECT_EQ(std::string::npos, read_file(conf).find(new_password));
        EXPECT_EQ(std::string::npos,
                  read_file(conf).find(hashRemoteAccessPassword(QString::fromStdString(new_password))));
    }
    // And that key alone signs in again.
    auto by_key = zvclient_in(ns_peer, remote);
    EXPECT_EQ(by_key.first, 0) << by_key.second;
    EXPECT_NE(by_key.second.find("\nend"), std::string::npos) << by_key.second;
    // A local user outside the trusted group, by SCRAM.
    auto local_new = zvclient({"--password", new_password, "--wait", "1"}, "65534");
    EXPECT_EQ(local_new.first, 0) << local_new.second;
}

}  // namespace
