// GNOME keeps its proxy settings under /system/proxy/ of the user's dconf database; only
// the values set differ from the schema's defaults, so those defaults are known here.
#include <libplatform/proxy/proxy.h>
#include <libplatform/proxy/linux/gvdb.h>
#include <libplatform/proxy/linux/servers.h>

namespace zorvane::libplatform::proxy::detail {

namespace {

constexpr std::size_t max_bypass_entries = 4096;

struct reader_t {
    const lnx::gvdb_t& db;
    error_t& error;

    // False only when the stored entry is broken; an absent key keeps `out`.
    bool string(const std::string& key, std::string& out) const
    {
        std::string_view type, data;
        bool malformed = false;
        if (!db.lookup(key, type, data, malformed))
            return !fail_if(malformed, key);
        return !fail_if(type != "s" || !lnx::gv_string(data, out), key);
    }
    bool int32(const std::string& key, std::int32_t& out) const
    {
        std::string_view type, data;
        bool malformed = false;
        if (!db.lookup(key, type, data, malformed))
            return !fail_if(malformed, key);
        return !fail_if(type != "i" || !lnx::gv_int32(data, out), key);
    }
    bool strings(const std::string& key, std::vector<std::string>& out) const
    {
        std::string_view type, data;
        bool malformed = false;
        if (!db.lookup(key, type, data, malformed))
            return !fail_if(malformed, key);
        return !fail_if(type != "as" || !lnx::gv_string_array(data, out, max_bypass_entries), key);
    }
    bool fail_if(bool bad, const std::string& key) const
    {
        if (bad)
            error = {"the value of " + key + " is malformed", 0};
        return bad;
    }
};

}  // namespace

bool gnome_values(std::string_view bytes, proxy_values_t& out, error_t& error)
{
    out = {};
    lnx::gvdb_t db;
    if (!db.open(bytes, error))
        return false;
    const reader_t r{db, error};
    const std::string base = "/system/proxy/";
    std::string mode = "none";
    if (!r.string(base + "mode", mode))
        return false;
    // Automatic configuration is not compared: only manual servers are a proxy string.
    if (mode != "manual")
        return true;
    std::vector<std::pair<std::string, std::string>> servers;
    for (const auto& [scheme, default_port] : {std::pair{"http", 8080}, {"https", 0}, {"ftp", 0}, {"socks", 0}}) {
        std::string host;
        std::int32_t port = default_port;
        if (!r.string(base + scheme + "/host", host) || !r.int32(base + scheme + "/port", port))
            return false;
        // A server is in use when it has a host and a port.
        if (!host.empty() && port != 0)
            servers.emplace_back(scheme, strip_credentials(host) + ":" + std::to_string(port));
    }
    std::vector<std::string> ignore{"localhost", "127.0.0.0/8", "::1"};
    if (!r.strings(base + "ignore-hosts", ignore))
        return false;
    out.proxy = lnx::format_servers(servers);
    for (const auto& h : ignore)
        out.bypass += (out.bypass.empty() ? "" : ",") + h;
    return true;
}

}  // namespace zorvane::libplatform::proxy::detail
