#pragma once
// Proxy settings as Linux programs take them from their environment: the machine's
// from the system environment file, each signed-in user's from that user's
// environment.d files. Credentials inside a proxy address never leave this facility.
#include <libplatform/logins/logins.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zorvane::libplatform::proxy {

struct proxy_values_t {
    // "http=<address>;https=<address>" for the variables that are set (a single
    // address when both are the same), user name and password removed; empty: none.
    std::string proxy;
    std::string bypass;  // no_proxy as written; empty: none
};

struct user_proxy_t {
    std::uint32_t uid = 0;
    std::string user_name;
    proxy_values_t values;
};

struct user_error_t {
    std::uint32_t uid = 0;
    std::string user_name;
    std::string error;
};

class proxy_source_t {
public:
    virtual ~proxy_source_t() = default;
    // The machine-wide settings. False, with the reason, when they cannot be read
    // (a missing file is no proxy, not a failure).
    virtual bool machine_proxy(proxy_values_t& out, std::string& error) = 0;
    // The users of the active desktop sessions, each once, in uid order. Users whose
    // files cannot be read safely go to `errors`; the others are still read. False
    // when the session list itself cannot be read.
    virtual bool user_proxies(std::vector<user_proxy_t>& out, std::vector<user_error_t>& errors,
                              std::string& error) = 0;
    // The uid of a user name, for records that kept only the name.
    virtual bool uid_of(const std::string& user_name, std::uint32_t& uid) = 0;
};

struct linux_options_t {
    std::string environment_file = "/etc/environment";
    std::shared_ptr<logins::session_source_t> sessions;  // null: logind on the system bus
    // The user's home folder; null: the user database.
    std::function<bool(std::uint32_t uid, std::string& home)> home_of;
    std::function<bool(const std::string& name, std::uint32_t& uid)> uid_of;
};

std::shared_ptr<proxy_source_t> make_system_proxy_source(linux_options_t options = {});

// The parts a test checks on their own.
namespace detail {
// KEY=VALUE lines as the environment files hold them: comments, blank lines, an
// optional "export ", surrounding quotes. Later lines win.
std::vector<std::pair<std::string, std::string>> parse_env_lines(const std::string& text);
// `values` from the variables of one environment (http_proxy before HTTP_PROXY, ...).
proxy_values_t values_from_env(const std::vector<std::pair<std::string, std::string>>& vars);
// The address without "user:password@".
std::string strip_credentials(const std::string& address);
}  // namespace detail

}  // namespace zorvane::libplatform::proxy
