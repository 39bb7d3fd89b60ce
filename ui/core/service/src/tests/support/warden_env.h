#pragma once
// The set-up the end-to-end tests share: ZvWarden of this build in a network namespace of
// its own, with a peer namespace beside it, a fresh root folder for its files, and
// consoles (the session test client) signed in to it.
#include <tests/support/warden_proc.h>

#include <libplatform/testing/netns.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zorvane::service::manager::test {
class client_t;
}

namespace zorvane::service::testing {

using console_t = zorvane::service::manager::test::client_t;

// The ports the service listens on by default.
constexpr std::uint16_t local_port = 26887;
constexpr std::uint16_t main_port = 7007;

// Why this machine cannot run the end-to-end tests; empty when it can. They need root for
// the namespaces and, with `needs_conntrack`, conntrack accounting for the flow device.
std::string cannot_run(bool needs_conntrack = true);

// Namespaces "<tag><pid>a" (the service, 10.<subnet>.0.1) and "<tag><pid>b" (the peer,
// 10.<subnet>.0.2), joined by a veth pair; a root folder made with mkdtemp. All of it,
// and the service, removed at destruction.
class warden_env_t {
public:
    warden_env_t(const std::string& tag, int subnet);
    ~warden_env_t();
    warden_env_t(const warden_env_t&) = delete;
    warden_env_t& operator=(const warden_env_t&) = delete;

    // Makes the root folder (mode `root_mode`), the service's data folder with the type
    // database `storage_db`, and the namespaces, the peer's end the service's resolver; false
    // with error() saying what failed.
    bool create(const std::string& storage_db, unsigned root_mode = 0700);
    // One more address for the peer's end of the link ("10.<subnet>.0.N").
    bool add_peer_address(const std::string& addr);

    // Starts `exe` in the service's namespace, `wrapper` (such as a prlimit command line)
    // before it; true once it has published its local listener's port. Real time,
    // bounded: the port comes from another process.
    bool start_service(const std::string& exe, const std::vector<std::string>& wrapper = {});
    // Stops the service; its exit code (see warden_proc_t::stop), -1 when none runs.
    // Its state file goes too, so that the next start is awaited afresh.
    int stop_service();

    // A console on the local listener, signed in without a password; null when it did
    // not sign in. `took`, when given, is the time from connecting to signed in.
    std::unique_ptr<console_t> local_console(const std::string& client_exe, std::chrono::milliseconds* took = nullptr);
    // A console from the peer's address `from` on the main listener, signed in with
    // `password`; null when refused.
    std::unique_ptr<console_t> remote_console(const std::string& client_exe, const std::string& password,
                                              const std::string& from);

    // Turns the stored password into the form builds of before SCRAM kept: the
    // HMAC-SHA1 verifier of `secret` (what their clients sent: the SHA-1 digest of the
    // password), with a fresh key, and no SCRAM keys. Only while the service is stopped;
    // false with error() when the record cannot be read or written.
    bool keep_password_the_earlier_way(const std::string& secret);
    // The stored service configuration record (zorvane.db, row 1); empty when none.
    std::string stored_config() const;

    const std::string& root() const { return root_; }
    // "<root>/var/lib/Zorvane/service/"
    const std::string& data() const { return data_; }
    // The certificate the service publishes, which local clients trust.
    std::string cert() const { return root_ + "/var/lib/Zorvane/service.crt"; }
    const std::string& ns_service() const { return net.a; }
    const std::string& ns_peer() const { return net.b; }
    std::string service_addr() const { return net.addr_a(); }
    std::string peer_addr() const { return net.addr_b(); }
    // The service's end of the link.
    std::string service_link() const { return net.veth_a(); }
    const std::string& error() const { return error_; }

    std::unique_ptr<warden_proc_t> service;

private:
    libplatform::testing::netns_pair_t net;
    std::string root_;
    std::string data_;
    std::string error_;
    std::vector<std::string> resolvers_;
    bool write_resolvers();
};

// A console of `client_exe` in namespace `ns`, connected to host:port (from `from` when
// named) and signed in with `password`; null when it did not sign in.
std::unique_ptr<console_t> sign_in(const std::string& client_exe, const std::string& cert, const std::string& ns,
                                   const std::string& host, std::uint16_t port, const std::string& password,
                                   const std::string& from = {}, std::chrono::milliseconds* took = nullptr);

// The same for the data folder `data` (ending in '/') of a service that is stopped.
bool keep_password_the_earlier_way(const std::string& data, const std::string& secret, std::string& error);
std::string stored_config(const std::string& data);

}  // namespace zorvane::service::testing
