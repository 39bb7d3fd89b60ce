/*
 * Builds the surroundings of a service under test, runs the service there, and signs clients in to
 * it. The order is create(), then start_service(), then consoles; create() sets the folders and
 * namespaces that the later steps rely on. The published port in the state file tells when a start
 * is complete, and stopping removes that file. Failed set-up steps leave their reason in one
 * shared error text. The stored configuration is read and changed directly in the service's SQLite
 * database, and changes are refused while a service object exists.
 */
#include <tests/support/warden_env.h>

#include <main_mng/network_mng/tests/client_proc.h>

#include <libpkt/proto/network/network.pb.h>
#include <libtools/ssl/hmac.h>

#include <sqlite3.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <system_error>
#include <thread>

namespace zorvane::service::testing {

namespace fs = std::filesystem;

std::string cannot_run(bool needs_conntrack)
{
    if (::geteuid() != 0)
        return "needs root for network namespaces";
    if (needs_conntrack && !fs::exists("/proc/sys/net/netfilter/nf_conntrack_acct"))
        return "needs conntrack accounting for the flow device";
    return {};
}

warden_env_t::warden_env_t(const std::string& tag, int subnet) : net(tag, tag + "v", subnet) {}

// The service ends first, while its namespace and files still exist. The empty check on the name
// matters: without it the path would be /etc/netns/ itself, with the files of other namespaces.
// The error_code overloads keep a filesystem error from throwing out of the destructor.
warden_env_t::~warden_env_t()
{
    stop_service();
    net.remove();
    std::error_code ec;
    if (!net.a.empty())
        fs::remove_all("/etc/netns/" + net.a, ec);
    if (!root_.empty())
        fs::remove_all(root_, ec);
}

bool warden_env_t::create(const std::string& storage_db, unsigned root_mode)
{
    // mkdtemp replaces the XXXXXX in place, so it needs a writable string, and tmpl then holds the
    // real path.
    std::string tmpl = (fs::temp_directory_path() / "zv_warden_XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) {
        error_ = "mkdtemp failed";
        return false;
    }
    // Recorded before the later steps, so that the destructor removes the folder even if one of
    // them fails.
    root_ = tmpl;
    ::chmod(root_.c_str(), root_mode);
    data_ = make_data_folder(root_, storage_db);
    if (!net.create()) {
        error_ = net.error();
        return false;
    }
    resolvers_ = {net.addr_b()};
    return write_resolvers();
}

// The far namespace's addresses are this machine's resolvers: "ip netns exec" shows the
// service the namespace's own resolver file, which is rewritten in place (the file is
// bind-mounted) as addresses are added.
bool warden_env_t::write_resolvers()
{
    const std::string dir = "/etc/netns/" + net.a;
    std::error_code ec;
    fs::create_directories(dir, ec);
    // Truncating keeps the same inode, which the bind mount refers to. A new file renamed over it
    // would leave a running service with the old list.
    std::ofstream out(dir + "/resolv.conf", std::ios::trunc);
    for (const auto& r : resolvers_)
        out << "nameserver " << r << "\n";
    // Output is buffered, so a write error may show only after the flush. The check below also
    // catches a failed open.
    out.flush();
    if (!out) {
        error_ = "cannot write " + dir + "/resolv.conf";
        return false;
    }
    return true;
}

bool warden_env_t::add_peer_address(const std::string& addr)
{
    const std::string ip = libplatform::testing::ip_tool();
    std::string out;
    if (libplatform::testing::run_program({ip, "-n", net.b, "addr", "add", addr + "/24", "dev", net.veth_b()}, &out) !=
        0) {
        error_ = "addr add " + addr + ": " + out;
        return false;
    }
    resolvers_.push_back(addr);
    return write_resolvers();
}

bool warden_env_t::start_service(const std::string& exe, const std::vector<std::string>& wrapper)
{
    // "ip netns exec" mounts a sysfs of the namespace's own, without the cgroup v2
    // hierarchy below it: mounted again, the service runs its eBPF programs as when
    // installed instead of their conntrack fallbacks.
    std::vector<std::string> args{"ip",
                                  "netns",
                                  "exec",
                                  net.a,
                                  "sh",
                                  "-c",
                                  "mount -t cgroup2 none /sys/fs/cgroup 2>/dev/null; exec \"$0\" \"$@\""};
    // The first word added here becomes the shell's $0 and the rest its $@. With the wrapper
    // {"prlimit", "--nofile=64"}, $0 is prlimit and $@ is --nofile=64 and exe; without a wrapper,
    // $0 is exe. The exec replaces the shell, so no shell stays between the signals from stop()
    // and the command.
    args.insert(args.end(), wrapper.begin(), wrapper.end());
    args.push_back(exe);
    // Call stop_service() before starting again: this assignment launches the new process before
    // the old one is destroyed, and a state file left behind would end the wait below at once.
    service = std::make_unique<warden_proc_t>(args, std::vector<std::string>{"ZORVANE_ROOT=" + root_});
    // Ready once the local listener has published its port.
    for (int i = 0; i < 400 && published_local_port(root_) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    // The wait lasts about 10 seconds at most, 400 rounds of 25 ms. After a timeout the port is
    // still 0 and fails the next check, as does any port other than the one local_console()
    // connects to. The service object is kept on failure, so its output can still be read.
    const unsigned port = published_local_port(root_);
    if (port != local_port) {
        error_ = "the service published local port " + std::to_string(port) + ":\n" + service->output();
        return false;
    }
    return true;
}

int warden_env_t::stop_service()
{
    if (!service)
        return -1;
    const int code = service->stop();
    service.reset();
    std::error_code ec;
    // Removed only after the process has ended, so that it cannot write the file again.
    fs::remove(root_ + "/var/lib/Zorvane/state", ec);
    return code;
}

std::unique_ptr<console_t> warden_env_t::local_console(const std::string& client_exe, std::chrono::milliseconds* took)
{
    return sign_in(client_exe, cert(), net.a, "127.0.0.1", local_port, "", {}, took);
}

std::unique_ptr<console_t> warden_env_t::remote_console(const std::string& client_exe, const std::string& password,
                                                        const std::string& from)
{
    return sign_in(client_exe, cert(), net.b, net.addr_a(), main_port, password, from);
}

std::unique_ptr<console_t> sign_in(const std::string& client_exe, const std::string& cert, const std::string& ns,
                                   const std::string& host, std::uint16_t port, const std::string& password,
                                   const std::string& from, std::chrono::milliseconds* took)
{
    // Each early return below destroys the client along with this pointer.
    auto c = std::make_unique<console_t>(client_exe, cert, ns);
    // Once the process answers, its start is not part of the sign-in.
    c->cmd("count");
    if (!c->wait("count "))
        return nullptr;
    const auto t0 = std::chrono::steady_clock::now();
    c->connect(host, port, 2, from);
    if (!c->wait("msg 10"))
        return nullptr;
    // The answer is worked out from the client's state after message 10, so that message has to be
    // awaited first. Message 171 is what counts as signed in, and took is written only then.
    c->send(11, zorvane::service::manager::test::answer(*c, password, cert));
    if (!c->wait("msg 171"))
        return nullptr;
    if (took)
        *took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    return c;
}

// The qualified name is needed: inside the class, the plain one finds this member and not the free
// function.
std::string warden_env_t::stored_config() const { return zorvane::service::testing::stored_config(data_); }

bool warden_env_t::keep_password_the_earlier_way(const std::string& secret)
{
    // Tests the object, not the process: a service that has exited by itself still needs
    // stop_service() first.
    if (service) {
        error_ = "the service still runs";
        return false;
    }
    return zorvane::service::testing::keep_password_the_earlier_way(data_, secret, error_);
}

std::string stored_config(const std::string& data_)
{
    std::string out;
    sqlite3* db = nullptr;
    // Read-only, so a missing database gives an empty result and is not created. The blob is
    // copied into out before the finalize, which ends the life of SQLite's pointer.
    if (sqlite3_open_v2((data_ + "zorvane.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT config FROM config_data WHERE id = 1;", -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            out.assign(static_cast<const char*>(sqlite3_column_blob(st, 0)),
                       static_cast<std::size_t>(sqlite3_column_bytes(st, 0)));
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return out;
}

bool keep_password_the_earlier_way(const std::string& data_, const std::string& secret, std::string& error_)
{
    zorvane::libpkt::data::ctrl_service_config_t config;
    const std::string row = stored_config(data_);
    std::string digest, key;
    // The empty check comes first because an empty string can parse as a message with default
    // fields. Parsing the whole record keeps its other settings when it is written back.
    if (row.empty() || !config.ParseFromString(row) || !zorvane::libtools::ssl::hmac_generate(secret, digest, key)) {
        error_ = "no configuration record to change";
        return false;
    }
    config.clear_password_scram();
    config.mutable_password_hmac()->set_digest(digest);
    config.mutable_password_hmac()->set_key(key);
    const std::string blob = config.SerializeAsString();
    sqlite3* db = nullptr;
    bool ok = sqlite3_open((data_ + "zorvane.db").c_str(), &db) == SQLITE_OK;
    sqlite3_stmt* st = nullptr;
    ok = ok && sqlite3_prepare_v2(db, "UPDATE config_data SET config = ? WHERE id = 1;", -1, &st, nullptr) == SQLITE_OK;
    if (ok) {
        sqlite3_bind_blob(st, 1, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
        // An UPDATE that matches no row also ends in SQLITE_DONE, so the change count is what
        // proves the record was written.
        ok = sqlite3_step(st) == SQLITE_DONE && sqlite3_changes(db) == 1;
    }
    // Reached on failure as well: finalizing a null statement does nothing, and a handle from a
    // failed open still has to be closed.
    sqlite3_finalize(st);
    sqlite3_close(db);
    if (!ok)
        error_ = "the configuration record was not written";
    return ok;
}

}  // namespace zorvane::service::testing
