// KDE keeps its proxy settings in the [Proxy Settings] group of kioslaverc. The file is
// written by KDE's configuration library, so a line that is neither a group, an entry nor
// a comment means the file is not one.
#include <libplatform/proxy/proxy.h>
#include <libplatform/proxy/linux/servers.h>

#include <libcore/text.h>

namespace zorvane::libplatform::proxy::detail {

namespace {

enum proxy_type_e { none_k = 0, manual_k = 1, script_k = 2, detect_k = 3, environment_k = 4 };

// "http://host 8080", as KDE writes a server, becomes "http://host:8080".
std::string server(std::string s)
{
    const auto space = s.rfind(' ');
    if (space != std::string::npos)
        s = libcore::trim(std::string_view(s).substr(0, space)) + ":" +
            libcore::trim(std::string_view(s).substr(space + 1));
    return strip_credentials(s);
}

}  // namespace

bool kde_values(std::string_view text, proxy_values_t& out, error_t& error)
{
    out = {};
    if (text.find('\0') != std::string_view::npos) {
        error = {"not a text file", 0};
        return false;
    }
    bool in_proxy = false;
    std::string type_text, http, https, ftp, socks, no_proxy;
    std::size_t pos = 0, line_no = 0;
    while (pos < text.size()) {
        auto end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string line = libcore::trim(text.substr(pos, end - pos));
        pos = end + 1;
        ++line_no;
        if (line.empty() || line[0] == '#')
            continue;
        if (line[0] == '[') {
            if (line.back() != ']') {
                error = {"line " + std::to_string(line_no) + " is not a group or an entry", 0};
                return false;
            }
            // "[Proxy Settings][$i]" is the group made immutable.
            in_proxy = line.rfind("[Proxy Settings]", 0) == 0 && (line.size() == 16 || line.compare(16, 2, "[$") == 0);
            continue;
        }
        const auto eq = line.find('=');
        if (eq == std::string::npos || eq == 0) {
            error = {"line " + std::to_string(line_no) + " is not a group or an entry", 0};
            return false;
        }
        if (!in_proxy)
            continue;
        std::string key = libcore::trim(std::string_view(line).substr(0, eq));
        // "key[$e]" carries flags and stays the key; "key[de]" is a translation, not used.
        if (const auto bracket = key.find('['); bracket != std::string::npos) {
            if (key.compare(bracket, 2, "[$") != 0)
                continue;
            key = libcore::trim(std::string_view(key).substr(0, bracket));
        }
        std::string value = libcore::trim(std::string_view(line).substr(eq + 1));
        if (key == "ProxyType")
            type_text = value;
        else if (key == "httpProxy")
            http = value;
        else if (key == "httpsProxy")
            https = value;
        else if (key == "ftpProxy")
            ftp = value;
        else if (key == "socksProxy")
            socks = value;
        else if (key == "NoProxyFor")
            no_proxy = value;
    }
    int type = none_k;
    if (!type_text.empty()) {
        if (type_text.size() != 1 || type_text[0] < '0' || type_text[0] > '4') {
            error = {"ProxyType " + type_text + " is not a known type", 0};
            return false;
        }
        type = type_text[0] - '0';
    }
    // A script or detection on the network is automatic configuration: not compared.
    if (type != manual_k && type != environment_k)
        return true;
    out.proxy = lnx::format_servers(
        {{"http", server(http)}, {"https", server(https)}, {"ftp", server(ftp)}, {"socks", server(socks)}});
    // The environment type names the variables that hold the servers.
    if (type == environment_k && !out.proxy.empty())
        out.proxy = "variables " + out.proxy;
    out.bypass = no_proxy;
    return true;
}

}  // namespace zorvane::libplatform::proxy::detail
