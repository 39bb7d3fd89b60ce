/*
 * Turns environment-style text into the proxy and bypass strings. parse_env_lines yields one pair
 * for each name, values_from_env picks the proxy variables from those pairs and removes user names
 * and passwords, and format_servers joins the servers into one string.
 */
#include <libplatform/proxy/proxy.h>
#include <libplatform/proxy/linux/servers.h>

#include <unordered_map>

namespace zorvane::libplatform::proxy {

namespace lnx {

std::string format_servers(const std::vector<std::pair<std::string, std::string>>& servers)
{
    std::vector<const std::pair<std::string, std::string>*> set;
    for (const auto& s : servers)
        if (!s.second.empty())
            set.push_back(&s);
    // One address shared by several schemes is written bare: a:1 for both http and https gives
    // "a:1". Different ones give "http=a:1;https=b:2", and a single server keeps its scheme, as in
    // "https=b:2".
    bool same = set.size() > 1;
    for (const auto* s : set)
        same = same && s->second == set.front()->second;
    if (same)
        return set.front()->second;
    std::string out;
    for (const auto* s : set) {
        if (!out.empty())
            out += ';';
        out += s->first + "=" + s->second;
    }
    return out;
}

}  // namespace lnx

namespace detail {

namespace {

std::string_view trimmed(std::string_view s)
{
    const auto b = s.find_first_not_of(" \t\r");
    if (b == std::string_view::npos)
        return {};
    return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

}  // namespace

std::vector<std::pair<std::string, std::string>> parse_env_lines(std::string_view text)
{
    std::vector<std::pair<std::string, std::string>> out;
    // Where each name sits in `out`: a file of many names costs one look-up a line.
    std::unordered_map<std::string_view, std::size_t> index;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        auto end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = trimmed(text.substr(pos, end - pos));
        pos = end + 1;
        if (line.empty() || line[0] == '#')
            continue;
        if (line.substr(0, 7) == "export ")
            line = trimmed(line.substr(7));
        const auto eq = line.find('=');
        if (eq == std::string_view::npos || eq == 0)
            continue;
        // Never empty: the line is trimmed and its first character is not '='.
        const std::string_view key = trimmed(line.substr(0, eq));
        std::string_view value = trimmed(line.substr(eq + 1));
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        // The names point into `text`, which outlives the index.
        const auto [it, added] = index.try_emplace(key, out.size());
        if (added)
            out.emplace_back(std::string(key), std::string(value));
        else
            out[it->second].second.assign(value);
    }
    return out;
}

std::string strip_credentials(const std::string& address)
{
    const auto scheme = address.find("://");
    const std::size_t start = scheme == std::string::npos ? 0 : scheme + 3;
    auto stop = address.find('/', start);
    if (stop == std::string::npos)
        stop = address.size();
    const auto at = address.rfind('@', stop);
    if (at == std::string::npos || at < start)
        return address;
    return address.substr(0, start) + address.substr(at + 1);
}

proxy_values_t values_from_env(const std::vector<std::pair<std::string, std::string>>& vars)
{
    // The lower-case name wins wherever it stands, even with an empty value, so "http_proxy="
    // switches off a set HTTP_PROXY. Among upper-case entries the first non-empty one counts.
    auto get = [&](const char* lower, const char* upper) {
        std::string v;
        for (const auto& [k, val] : vars)
            if (k == upper && v.empty())
                v = val;
        for (const auto& [k, val] : vars)
            if (k == lower)
                v = val;
        return strip_credentials(v);
    };
    proxy_values_t out;
    out.proxy =
        lnx::format_servers({{"http", get("http_proxy", "HTTP_PROXY")}, {"https", get("https_proxy", "HTTPS_PROXY")}});
    out.bypass = get("no_proxy", "NO_PROXY");
    return out;
}

}  // namespace detail
}  // namespace zorvane::libplatform::proxy
