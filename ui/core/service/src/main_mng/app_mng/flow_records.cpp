/*
 * Converts driver flow records to protocol records and reads process start times from /proc.
 * make_flow_info builds the whole flow and uses set_address for both ends; read_process_start_time
 * fetches the text that parse_stat_start_time takes apart. The functions share no state.
 */
#include <main_mng/app_mng/flow_records.h>

#include <tools/fnv1a.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace zorvane::service::manager::flows {

std::uint64_t make_path_key(const std::u16string& path) { return tools::fnv1a_hash64(path, tools::fnv1a_basis64); }

std::u16string file_name(const std::u16string& path)
{
    const auto slash = path.find_last_of(u'/');
    // "/usr/bin/cat" gives "cat"; a path ending in a slash gives an empty name.
    return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

bool set_address(libpkt::data::ip_addr_t& addr, std::uint16_t family, const std::uint8_t* bytes)
{
    if (family == 2) {
        addr.set_family(libpkt::data::ip_addr_t::ipv4_k);
        addr.set_ipv4(static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
                      (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24));
        return true;
    }
    // The record's family value for IPv6 is 23, not Linux's AF_INET6, which is 10. The caller must
    // supply 16 readable bytes.
    if (family == 23) {
        addr.set_family(libpkt::data::ip_addr_t::ipv6_k);
        addr.set_ipv6(std::string(reinterpret_cast<const char*>(bytes), 16));
        return true;
    }
    return false;
}

libpkt::data::flow_info_t make_flow_info(const libio::flow_info_t& rec, std::uint64_t process_id, std::uint32_t app_id)
{
    libpkt::data::flow_info_t info;
    info.set_pid(process_id);
    info.set_app_id(app_id);
    auto* flow = info.mutable_flow();
    flow->set_id(rec.flow_id);
    flow->set_direction(rec.direction == 1 ? libpkt::data::flow_t::inbound_k : libpkt::data::flow_t::outbound_k);
    // Other protocols leave the field unset.
    if (rec.ip_protocol == 6)
        flow->set_protocol(libpkt::data::flow_t::tcp_k);
    else if (rec.ip_protocol == 17)
        flow->set_protocol(libpkt::data::flow_t::udp_k);

    auto* remote = flow->mutable_remote();
    remote->set_port(rec.remote_port);
    libpkt::data::ip_addr_t addr;
    // With an unknown family the host stays unset while the port is still filled in.
    if (set_address(addr, rec.address_family, rec.remote_address.data()))
        *remote->mutable_host()->mutable_addr() = addr;
    auto* local = flow->mutable_local();
    local->set_port(rec.local_port);
    if (set_address(addr, rec.address_family, rec.local_address.data()))
        *local->mutable_host()->mutable_addr() = addr;
    return info;
}

std::uint64_t parse_stat_start_time(const std::string& stat)
{
    // The command name in field 2 may hold spaces and parentheses: count from its
    // last closing parenthesis, which field 3 follows.
    const auto close = stat.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream rest(stat.substr(close + 1));
    std::string field;
    // The first word after the parenthesis is field 3, so 20 words are read and the last one left
    // in field is number 22. A shorter text gives 0.
    for (int index = 3; index <= 22; ++index) {
        if (!(rest >> field))
            return 0;
    }
    char* end = nullptr;
    const unsigned long long value = std::strtoull(field.c_str(), &end, 10);
    // The word must be a number to its end; "12x" gives 0.
    if (end == field.c_str() || *end != '\0')
        return 0;
    return value;
}

std::uint64_t read_process_start_time(std::uint64_t pid)
{
    if (pid == 0)
        return 0;
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    if (!file)
        return 0;
    // Files in /proc report a size of 0, so the text is read until the stream ends.
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return parse_stat_start_time(text);
}

}  // namespace zorvane::service::manager::flows
