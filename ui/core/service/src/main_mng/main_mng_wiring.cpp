// What each manager reaches of the others without the main manager's routing: the
// data the clients ask for, look-ups and stores. Every slot calls the process-wide
// instance.
#include <main_mng/main_mng.h>

#include <main_mng/alerts_mng/alerts_mng.h>
#include <main_mng/alerts_mng/handlers/monitor_settings.h>
#include <main_mng/app_mng/app_mng.h>
#include <main_mng/config_mng/config_mng.h>
#include <main_mng/db_handlers/alerts/db_alerts.h>
#include <main_mng/db_handlers/app_info/db_app_info.h>
#include <main_mng/db_handlers/hostname/db_hostnames.h>
#include <main_mng/db_handlers/modifiers/db_modifiers.h>
#include <main_mng/db_handlers/traffic_stats/db_traffic_storage.h>
#include <main_mng/filter_mng/filter_mng.h>
#include <main_mng/hostname_mng/hostname_mng.h>
#include <main_mng/io_mng/io_mng.h>
#include <main_mng/ipnet_mng/ipnet_mng.h>
#include <main_mng/network_mng/network_mng.h>
#include <main_mng/sessions_mng/sessions_mng.h>
#include <tools/typer/data_typer.h>

namespace zorvane::service {

namespace {

namespace mng = service::manager;
namespace db = service::manager::db;
namespace pd = libpkt::data;

using p_t = mng::providers_t;

// The configuration manager.
void fill_configuration(p_t& p)
{
    // The configuration id is fixed here, so the client-session manager asks for the service
    // configuration without naming it.
    p.get_service_config = [](pd::ctrl_service_config_t& c) {
        return mng::config_mng_t::instance().get_config(mng::config_mng_t::service_config_id, c);
    };
    p.get_data_folder = [] { return mng::config_mng_t::instance().get_data_folder(); };
    p.get_service_settings = [](std::uint32_t id, const p_t::settings_done_t& done) {
        mng::config_mng_t::instance().get_service_settings(id, done);
    };
    p.modify_service_settings = [](std::uint32_t id, const pd::ctrl_service_settings_t& s,
                                   const p_t::settings_done_t& done) {
        mng::config_mng_t::instance().modify_service_settings(id, s, done);
    };
}

// The applications and their flows.
void fill_applications(p_t& p)
{
    // The list is read from the application database, while changes to it go through the
    // application manager in the next slot. The request id travels with the callback in both.
    p.request_app_list = [](std::uint32_t id, const p_t::list_done_t<pd::application_info_t>& done) {
        db::db_app_info_t::instance().request_data(id, done);
    };
    p.post_app_modify = [](std::uint32_t id, std::vector<pd::application_action_t>& actions,
                           const p_t::change_done_t<pd::application_action_t>& done) {
        mng::app_mng_t::instance().post_modify_request(id, actions, done);
    };
    // Flows are asked of the application manager and not of a database handler, unlike the
    // application list.
    p.post_flows_info_request = [](std::uint32_t id, const p_t::list_done_t<pd::flow_info_t>& done) {
        mng::app_mng_t::instance().post_flows_info_request(id, done);
    };
}

// The stored traffic, host names, alerts and modifiers; the alert handlers' state.
void fill_stores(p_t& p)
{
    // Adapts the storage's typed answer to the plain rows the client-session manager knows, so
    // that manager needs no storage types. The callback is captured by copy, as the query may
    // outlive this call and a reference could dangle by then.
    p.select_traffic = [](std::int64_t from, std::int64_t to, std::uint32_t mask, std::uint32_t id,
                          const p_t::traffic_done_t& done, std::uint64_t sent_after) {
        db::db_traffic_storage_t::instance().select_data(
            from, to, mask, id,
            [done](std::uint32_t value, db::db_traffic_storage_t::types_e type,
                   std::vector<db::db_traffic_storage_t::traffic_data_t>& rows) {
                // Only the time and the data block of each row are passed on. The blocks are
                // moved, so the storage's rows must not be read after this loop.
                std::vector<mng::traffic_row_t> out;
                out.reserve(rows.size());
                for (auto& r : rows)
                    out.push_back({r._time, std::move(r._data)});
                done(value, static_cast<std::uint32_t>(type), out);
            },
            sent_after);
    };
    p.live_traffic_seq = [] { return db::db_traffic_storage_t::instance().published_seq(); };
    p.delete_traffic = [](std::int64_t time) { db::db_traffic_storage_t::instance().delete_data(time); };
    p.select_hosts = [](std::int64_t from, std::int64_t to, std::uint32_t id,
                        const p_t::list_done_t<pd::hostname_data_t>& done) {
        db::db_hostnames_t::instance().select_hosts(from, to, id, done);
    };
    p.select_alerts = [](std::int64_t from, std::int64_t to, std::uint32_t id,
                         const p_t::list_done_t<pd::alert_data_t>& done) {
        db::db_alerts_t::instance().select_alerts(from, to, id, done);
    };
    // Changes to alerts are applied by the database handler directly, and the alerts engine is not
    // called from here.
    p.apply_alert_actions = [](std::uint32_t id, std::vector<pd::alert_data_action_t>& actions,
                               const p_t::change_done_t<pd::alert_data_action_t>& done) {
        db::db_alerts_t::instance().apply_alert_actions(id, actions, done);
    };
    // Handler states are read from the database, but updates to them go to the alerts engine
    // through post_handler_update. A change to how they are stored has to keep both sides in step.
    p.select_handlers = [](std::uint32_t id, std::int32_t handler,
                           const p_t::list_done_t<pd::alert_handler_info_t>& done) {
        db::db_alerts_t::instance().select_handlers(id, handler, done);
    };
    p.delete_alerts_before = [](std::int64_t time) { db::db_alerts_t::instance().delete_alerts_before(time); };
    p.post_handler_update = [](std::uint32_t id, std::vector<pd::alert_handler_action_t>& actions,
                               const p_t::change_done_t<pd::alert_handler_action_t>& done) {
        mng::alerts_mng_t::instance().post_state_update(id, actions, done);
    };
    // The modifiers store takes signed ids and masks, so both are cast on the way in and the id is
    // cast back in the answer. The bits survive the round trip: id 4294967295 goes in as -1 and
    // comes back as 4294967295.
    p.select_modifiers = [](std::uint32_t id, std::int64_t from, std::int64_t to, std::uint32_t mask,
                            const p_t::list_done_t<pd::traffic_modifier_t>& done) {
        db::db_modifiers_t::instance().select_modifiers(
            static_cast<std::int32_t>(id), from, to, static_cast<std::int32_t>(mask),
            [done](std::int32_t value, std::vector<pd::traffic_modifier_t>& rows) {
                done(static_cast<std::uint32_t>(value), rows);
            });
    };
    p.delete_modifiers = [](std::int64_t time) { db::db_modifiers_t::instance().delete_modifiers(time); };
}

// The firewall rules manager.
void fill_firewall(p_t& p)
{
    p.post_filter_info_request = [](std::uint32_t id,
                                    const std::function<void(std::uint32_t, pd::filter_info_t&)>& done) {
        mng::filter_mng_t::instance().post_filter_info_request(id, done);
    };
    // Unlike the application and alert changes, the actions are moved into the filter manager, so
    // the caller must not count on the vector's contents after the call.
    p.post_filter_update_request = [](std::uint32_t id, std::vector<pd::filter_action_t>& actions,
                                      const p_t::change_done_t<pd::filter_action_t>& done) {
        mng::filter_mng_t::instance().post_filter_update_request(id, std::move(actions), done);
    };
    p.post_rules_list_request = [](std::uint32_t id, const p_t::list_done_t<pd::filter_rule_t>& done) {
        mng::filter_mng_t::instance().post_rules_list_request(id, done);
    };
    // The rule actions are moved as well, under the same condition for the caller.
    p.post_rules_update_request = [](std::uint32_t id, std::vector<pd::filter_rule_action_t>& actions,
                                     const p_t::change_done_t<pd::filter_rule_action_t>& done) {
        mng::filter_mng_t::instance().post_rules_update_request(id, std::move(actions), done);
    };
}

// The local network and the protocol names.
void fill_network(p_t& p)
{
    p.post_network_info_request = [](std::uint32_t id, const p_t::network_done_t& done) {
        mng::ipnet_mng_t::instance()->post_network_info_request(id, done);
    };
    // The one request in this group without an id: the callback gets just the list, so a caller
    // that has to match answers to requests must capture what it needs in the callback.
    p.get_protocols = [](const std::function<void(std::vector<pd::protocol_t>&)>& done) {
        tools::data_typer_t::instance().get_protocols(done);
    };
}

// The terminal-sessions manager.
void fill_terminal_sessions(p_t& p)
{
    // Session ids are unsigned on the client side and signed in the terminal-session manager. Each
    // slot of this group that takes one casts it the same way, so a given session has the same
    // value in all of them.
    p.auth_by_cookie = [](std::uint64_t cookie, std::uint32_t sid, std::uint32_t uid) {
        return mng::sessions_mng_t::instance().auth_by_cookie(cookie, static_cast<std::int32_t>(sid), uid);
    };
    p.set_terminal_idle = [](std::uint32_t sid, bool idle) {
        mng::sessions_mng_t::instance().set_terminal_idle(static_cast<std::int32_t>(sid), idle);
    };
    // One request gives two results through the output parameters, and the caller owns both
    // objects.
    p.process_modifier = [](const pd::traffic_modifier_t& request, pd::traffic_modifier_t& announcement,
                            pd::traffic_modifier_t& echo) {
        mng::sessions_mng_t::instance().process_modifier(request, announcement, echo);
    };
    p.remove_client = [](std::uint32_t sid) {
        mng::sessions_mng_t::instance().remove_client(static_cast<std::int32_t>(sid));
    };
}

// The groups fill separate slots, so their order is free. A new slot in providers_t has to be set
// in one of them, or it reaches the client-session manager unset.
mng::providers_t network_providers()
{
    p_t p;
    fill_configuration(p);
    fill_applications(p);
    fill_stores(p);
    fill_firewall(p);
    fill_network(p);
    fill_terminal_sessions(p);
    return p;
}

}  // namespace

// The slots capture no manager and look up the instance when they are called, so wiring does not
// depend on which manager is ready first. The calls they make must still wait until the target
// manager can serve them.
void main_mng_t::wire_managers()
{
    auto& network = mng::network_mng_t::instance();
    mng::network_mng_t::links_t net_links;
    // Results arrive as an rvalue but are passed on as a named variable, so nothing is moved at
    // this point.
    net_links.post_addr_hostnames = [](std::vector<libsess::addr_hostnames_t>&& results) {
        mng::hostname_mng_t::instance().post_addr_hostnames(results);
    };
    network.set_links(net_links);
    network.set_providers(network_providers());

    // The opposite direction to post_addr_hostnames above: the host-name manager asks for an
    // address to be looked up through the client-session manager, and names for addresses come
    // back to it through that link.
    mng::hostname_mng_t::instance().set_name_lookup(
        [](const boost::asio::ip::address& addr) { mng::network_mng_t::instance().request_name_lookup(addr); });

    mng::sessions_mng_t::links_t sess_links;
    // Gives the terminal-session manager a way to save a modifier without knowing the database
    // handler. The clients later read the stored ones through select_modifiers.
    sess_links.store_modifier = [](const pd::traffic_modifier_t& m) { db::db_modifiers_t::instance().add_modifier(m); };
    sess_links.send_idlmntr_settings_update = [](const pd::ctrl_service_config_t& c) {
        mng::network_mng_t::instance().send_idlmntr_settings_update(c);
    };
    mng::sessions_mng_t::instance().set_links(sess_links);
}

void main_mng_t::wire_audit_source()
{
    // Without a source from the filter manager, the I/O manager is left as it was. Otherwise it
    // takes the source over by move.
    if (auto source = mng::filter_mng_t::instance().blocked_source())
        mng::io_mng_t::instance().use_source(std::move(source));
}

void main_mng_t::apply_monitor_settings()
{
    auto cfg = mng::config_mng_t::instance().get_main_config();
    // Starts from the type's own defaults. Most settings replace a default only when the
    // configuration gives a value, and with no configuration at all the defaults are what gets
    // applied.
    mng::alerts::handlers::monitor_settings_t m;
    if (cfg) {
        if (!cfg->suspicious_hosts_url.empty())
            m.suspicious_hosts_url = cfg->suspicious_hosts_url;
        // Copied even when empty, unlike its neighbours, so an empty value in the configuration
        // replaces the default here.
        m.suspicious_hosts_ca_file = cfg->suspicious_hosts_ca_file;
        if (!cfg->hosts_folder.empty())
            m.hosts_folder = cfg->hosts_folder;
        if (!cfg->hosts_files.empty()) {
            // A configured list replaces the default names and does not add to them. If none of
            // its entries passes the check below, the list stays empty and the defaults do not
            // return.
            m.hosts_files.clear();
            std::size_t pos = 0;
            // Splits at commas. For "a,b" the position goes 0, 2, 4: "a" ends at 1, "b" ends at
            // the string's size 3, and 4 ends the loop. With "a," the last round starts at the
            // size itself, where substr still gives an empty string, which is dropped. Spaces are
            // not trimmed, so "a, b" gives a second name that begins with a space.
            while (pos <= cfg->hosts_files.size()) {
                auto end = cfg->hosts_files.find(',', pos);
                if (end == std::string::npos)
                    end = cfg->hosts_files.size();
                const std::string name = cfg->hosts_files.substr(pos, end - pos);
                // Names inside the folder only.
                if (!name.empty() && name.find('/') == std::string::npos && name != "." && name != "..")
                    m.hosts_files.push_back(name);
                // Stepping past the comma, or past the end for the last name, moves the position
                // on in every round and so ends the loop.
                pos = end + 1;
            }
        }
        if (!cfg->environment_file.empty())
            m.environment_file = cfg->environment_file;
    }
    // Reached with or without a configuration, so the monitors get one complete set of settings in
    // a single call.
    mng::alerts::handlers::set_monitor_settings(m);
}

}  // namespace zorvane::service
