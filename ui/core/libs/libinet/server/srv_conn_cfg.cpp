/*
 * Registers the listener settings and keeps the allowed addresses in two forms: text for the
 * settings and a set for checking peers. on_load parses the text into the set and on_save writes
 * the set back, so a change to the set reaches the text only through on_save. is_addr_allowed
 * reads just the switch and the set, and compares both sides through normalize_addr.
 */
#include <libinet/server/srv_conn_cfg.h>

#include <libcore/settings/param_value.h>
#include <libcore/settings/params_cont.h>

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>

#include <vector>

namespace zorvane::libinet::server {

void srv_conn_cfg_t::add_params(libcore::settings::params_cont_t& params)
{
    using namespace libcore::settings;
    using port_param_t = param_value_t<std::uint16_t, params::policies::port_policy_t<std::uint16_t>>;
    conn_cfg_t::add_params(params);
    params.add(param_value_t<std::uint32_t>("backlog", &backlog, 5));
    params.add(port_param_t("port_range_low", &port_range_low, 7000));
    params.add(port_param_t("port_range_high", &port_range_high, 8000));
    params.add(param_value_t<bool>("port_range_select", &port_range_select, true));
    params.add(param_value_t<std::string>("allowed_addrs_list", &allowed_addrs_list, ""));
    params.add(param_value_t<bool>("enable_allowed_addrs_list", &enable_allowed_addrs_list, false));
}

void srv_conn_cfg_t::on_load()
{
    if (allowed_addrs_list.empty())
        return;
    std::vector<std::string> tokens;
    // Each separator splits by itself, so the "; " written by on_save yields an empty token
    // between two addresses; it parses as neither kind and is skipped.
    boost::algorithm::split(tokens, allowed_addrs_list, boost::algorithm::is_any_of(",; "));
    std::set<boost::asio::ip::address> addrs;
    for (const auto& token : tokens) {
        boost::system::error_code ec;
        auto v4 = boost::asio::ip::make_address_v4(token, ec);
        if (!ec) {
            addrs.insert(v4);
            continue;
        }
        auto v6 = boost::asio::ip::make_address_v6(token, ec);
        if (!ec)
            addrs.insert(v6);
    }
    allowed_addrs = std::move(addrs);
}

void srv_conn_cfg_t::on_save()
{
    std::string text;
    for (const auto& addr : allowed_addrs) {
        boost::system::error_code ec;
        std::string one = addr.to_string(ec);
        if (ec || one.empty())
            continue;
        if (!text.empty())
            text += "; ";
        text += one;
    }
    allowed_addrs_list = std::move(text);
}

bool srv_conn_cfg_t::is_addr_allowed(const boost::asio::ip::address& addr) const
{
    if (!enable_allowed_addrs_list)
        return true;
    // The set holds addresses as they were written, so a direct find could miss a mapped entry;
    // both sides are normalized and the set is walked instead.
    const auto peer = normalize_addr(addr);
    for (const auto& allowed : allowed_addrs)
        if (normalize_addr(allowed) == peer)
            return true;
    return false;
}

boost::asio::ip::address normalize_addr(const boost::asio::ip::address& addr)
{
    if (addr.is_v6() && addr.to_v6().is_v4_mapped())
        return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, addr.to_v6());
    return addr;
}

}  // namespace zorvane::libinet::server
