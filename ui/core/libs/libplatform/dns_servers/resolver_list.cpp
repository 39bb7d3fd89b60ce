/*
 * Keeps the DNS servers whose replies count and decides at each lookup whether the list has to be
 * read anew. Lookups come in through contains(), which uses file_changed() and reread() as the
 * caller's clock demands; nothing runs between calls. No lock is taken, so calls on one list must
 * not overlap.
 */
#include <libplatform/dns_servers/dns_servers.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

namespace zorvane::libplatform::dns_servers {

bool dns_servers_reader_t::read_resolvers(std::vector<dns_server_t>& servers)
{
    servers.clear();
    std::vector<dns_adapter_t> adapters;
    if (!read(adapters))
        return false;
    for (const auto& a : adapters)
        servers.insert(servers.end(), a.servers.begin(), a.servers.end());
    return true;
}

resolver_list_t::resolver_list_t(std::unique_ptr<dns_servers_reader_t> reader, std::string watched)
    : reader_(std::move(reader)), watched_(std::move(watched))
{}

bool resolver_list_t::file_changed()
{
    if (watched_.empty())
        return false;
    struct stat st {};
    // A missing file leaves every field at -1, so its going and its coming back both count as a
    // change.
    stamp_t now;
    if (::stat(watched_.c_str(), &st) == 0)
        now = {static_cast<long long>(st.st_ino), static_cast<long long>(st.st_size),
               static_cast<long long>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
    if (now == stamp_)
        return false;
    stamp_ = now;
    return true;
}

void resolver_list_t::reread(std::uint64_t now_ms)
{
    // Noted before the read is tried, so a failing reader is held to the same periods as a working
    // one.
    read_once_ = true;
    last_read_ms_ = now_ms;
    ++reads_;
    std::vector<dns_server_t> servers;
    if (!reader_ || !reader_->read_resolvers(servers)) {
        ++failed_;
        return;
    }
    for (auto& s : servers)
        if (s.family == 4)
            std::fill(s.addr.begin() + 4, s.addr.end(), 0);
    servers_ = std::move(servers);
}

bool resolver_list_t::contains(int family, const std::uint8_t* addr, std::uint64_t now_ms)
{
    bool due = !read_once_ || now_ms >= last_read_ms_ + refresh_ms;
    if (!due && now_ms >= last_watch_ms_ + watch_ms) {
        last_watch_ms_ = now_ms;
        due = file_changed();
    }
    if (due) {
        // Takes the file's stamp before the first read, so the next watch does not report an
        // unchanged file, while a change made during the read is still seen.
        if (!watched_.empty() && !read_once_)
            file_changed();
        reread(now_ms);
    }
    const std::size_t size = family == 4 ? 4 : 16;
    const auto on_list = [&] {
        return std::any_of(servers_.begin(), servers_.end(), [&](const dns_server_t& s) {
            return s.family == family && std::memcmp(s.addr.data(), addr, size) == 0;
        });
    };
    if (on_list())
        return true;
    // A server added since the last read answers before the next refresh.
    if (now_ms >= last_read_ms_ + miss_reread_ms) {
        // After a read at 1000, a miss reads again from 6000 on. When the list was read just
        // above, this is not reached.
        reread(now_ms);
        return on_list();
    }
    return false;
}

}  // namespace zorvane::libplatform::dns_servers
