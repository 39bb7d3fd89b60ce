#pragma once
// Proxy settings as Linux programs take them: the machine's from the system environment
// files, each signed-in user's from that user's environment.d files, GNOME's settings
// (the user's dconf database) and KDE's (kioslaverc). Credentials inside a proxy address
// never leave this facility.
#include <libplatform/error.h>
#include <libplatform/logins/logins.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zorvane::libplatform::proxy {

struct proxy_values_t {
    // "http=<address>;https=<address>" for the servers that are set (a single address
    // when all are the same), user name and password removed; empty: none. A user's
    // environment comes bare, GNOME's after "gnome: ", KDE's after "kde: ".
    std::string proxy;
    std::string bypass;  // the hosts that go direct, as written; empty: none
};

struct user_proxy_t {
    std::uint32_t uid = 0;
    std::string user_name;
    proxy_values_t values;
};

struct user_error_t {
    std::uint32_t uid = 0;
    std::string user_name;
    error_t error;
};

class proxy_source_t {
public:
    virtual ~proxy_source_t() = default;
    // The machine-wide settings. False, with the reason, when they cannot be read
    // (a missing file is no proxy, not a failure).
    virtual bool machine_proxy(proxy_values_t& out, error_t& error) = 0;
    // The users of the active desktop sessions, each once, in uid order. Users whose
    // files cannot be read safely go to `errors`; the others are still read. False
    // when the session list itself cannot be read.
    virtual bool user_proxies(std::vector<user_proxy_t>& out, std::vector<user_error_t>& errors, error_t& error) = 0;
};

// What one user's files may amount to; more is refused, not read in part (a setting
// hidden past a cap would otherwise go unseen).
struct user_caps_t {
    std::size_t env_files = 32;                            // *.conf files of one environment.d folder
    std::size_t text_file_bytes = std::size_t{64} * 1024;  // one environment.d file or kioslaverc
    std::size_t text_bytes = std::size_t{256} * 1024;      // all of one user's text files together
    std::size_t text_lines = 8192;                         // all of one user's text files together
    std::size_t dconf_bytes = std::size_t{8} * 1024 * 1024;
};

struct linux_options_t {
    std::string environment_file = "/etc/environment";
    std::string environment_dir = "/etc/environment.d";
    std::shared_ptr<logins::session_source_t> sessions;  // null: logind on the system bus
    // The user's home folder; null: the user database.
    std::function<bool(std::uint32_t uid, std::string& home)> home_of;
    user_caps_t caps;
};

std::shared_ptr<proxy_source_t> make_system_proxy_source(linux_options_t options = {});

// The parts a test checks on their own.
namespace detail {
// KEY=VALUE lines as the environment files hold them: comments, blank lines, an
// optional "export ", surrounding quotes. Later lines win.
std::vector<std::pair<std::string, std::string>> parse_env_lines(std::string_view text);
// `values` from the variables of one environment (http_proxy before HTTP_PROXY, ...).
proxy_values_t values_from_env(const std::vector<std::pair<std::string, std::string>>& vars);
// The address without "user:password@".
std::string strip_credentials(const std::string& address);
// GNOME's proxy settings (org.gnome.system.proxy) from the bytes of a dconf database.
// False, with the reason, when the bytes are not a database or a value is malformed.
bool gnome_values(std::string_view db, proxy_values_t& out, error_t& error);
// KDE's proxy settings from the text of a kioslaverc. False, with the reason, when the
// text is not a configuration file.
bool kde_values(std::string_view text, proxy_values_t& out, error_t& error);
}  // namespace detail

}  // namespace zorvane::libplatform::proxy
