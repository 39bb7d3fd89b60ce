#include <main_mng/alerts_mng/handlers/proxy_mntr.h>
#include <main_mng/alerts_mng/handlers/monitor_settings.h>

#include <libcore/log/log_mng.h>
#include <libcore/text.h>
#include <libpkt/parse_peer.h>
#include <libpkt/proto/alerts/alerts.pb.h>
#include <libpkt/proto/alerts/cache/cache.pb.h>

namespace zorvane::service::manager::alerts::handlers {

namespace {

constexpr const char* fn_default = "zorvane::service::manager::alerts::handlers::proxy_mntr_t::check_default_proxy";
constexpr const char* fn_users = "zorvane::service::manager::alerts::handlers::proxy_mntr_t::check_users_proxy";

std::u16string wide(const std::string& s)
{
    return libcore::str_to_wstr(s);
}

}  // namespace

void proxy_mntr_t::usr_proxy_params_t::set_user(const std::u16string& name, std::uint32_t uid)
{
    user = name;
    key = wide(std::to_string(uid));
}

proxy_mntr_t::proxy_mntr_t(std::shared_ptr<base_core_t> core_)
    : proxy_mntr_t(std::move(core_), [] {
          libplatform::proxy::linux_options_t opt;
          opt.environment_file = monitor_settings().environment_file;
          return libplatform::proxy::make_system_proxy_source(opt);
      }())
{
}

proxy_mntr_t::proxy_mntr_t(std::shared_ptr<base_core_t> core_,
                           std::shared_ptr<libplatform::proxy::proxy_source_t> source_)
    : base_handler_t(id_k, 0, std::move(core_)), source(std::move(source_))
{
}

proxy_mntr_t::~proxy_mntr_t() = default;

void proxy_mntr_t::shutdown()
{
    save_cache();
}

void proxy_mntr_t::handle(const events::event_ptr_t&) {}

void proxy_mntr_t::on_timer(const std::uint64_t& now)
{
    if (now >= next_check_ms) {
        check_default_proxy();
        check_users_proxy();
        next_check_ms = now + 2000;
    }
    if (now >= next_save_ms) {
        save_cache();
        next_save_ms = now + 60000;
    }
}

void proxy_mntr_t::check_default_proxy()
{
    libplatform::proxy::proxy_values_t v;
    std::string error;
    if (!source->machine_proxy(v, error)) {
        if (!machine_failing)
            libcore::log::logger.log_msg(libcore::log::ERROR, "%s: %s", fn_default, error.c_str());
        machine_failing = true;
        return;
    }
    if (machine_failing)
        libcore::log::logger.log_msg(libcore::log::HINT, "%s: the machine's proxy settings are readable again",
                                     fn_default);
    machine_failing = false;
    proxy_params_t read;
    read.proxy = wide(v.proxy);
    read.bypass = wide(v.bypass);
    update_default_proxy(read);
}

void proxy_mntr_t::update_default_proxy(const proxy_params_t& read)
{
    std::uint32_t mask = 0;
    if (read.proxy != machine.proxy)
        mask |= 1;
    if (read.bypass != machine.bypass)
        mask |= 2;
    if (mask == 0)
        return;
    raise_proxy_alert({}, mask);
    machine.proxy = read.proxy;
    machine.bypass = read.bypass;
    modified = true;
}

void proxy_mntr_t::check_users_proxy()
{
    std::vector<libplatform::proxy::user_proxy_t> read;
    std::vector<libplatform::proxy::user_error_t> errors;
    std::string error;
    if (!source->user_proxies(read, errors, error)) {
        if (!sessions_failing)
            libcore::log::logger.log_msg(libcore::log::ERROR, "%s: %s", fn_users, error.c_str());
        sessions_failing = true;
        return;
    }
    sessions_failing = false;
    std::set<std::uint32_t> failing;
    for (const auto& e : errors) {
        failing.insert(e.uid);
        if (!failing_users.count(e.uid))
            libcore::log::logger.log_msg(libcore::log::ERROR, "%s: settings of user %s (uid %u) not read: %s", fn_users,
                                         e.user_name.c_str(), e.uid, e.error.c_str());
    }
    failing_users.swap(failing);
    for (const auto& u : read) {
        usr_proxy_params_t rec;
        rec.set_user(wide(u.user_name), u.uid);
        rec.params.proxy = wide(u.values.proxy);
        rec.params.bypass = wide(u.values.bypass);
        update_user_proxy(rec);
    }
}

void proxy_mntr_t::update_user_proxy(const usr_proxy_params_t& read)
{
    auto it = users.find(read.key);
    if (it == users.end()) {
        // The first values seen for a user are what the user had; nothing changed.
        users.emplace(read.key, read);
        modified = true;
        return;
    }
    std::uint32_t mask = 0;
    if (read.params.proxy != it->second.params.proxy)
        mask |= 4;
    if (read.params.bypass != it->second.params.bypass)
        mask |= 8;
    if (mask == 0)
        return;
    raise_proxy_alert(read.user, mask);
    it->second = read;
    modified = true;
}

void proxy_mntr_t::raise_proxy_alert(const std::u16string& user, std::uint32_t mask)
{
    auto payload = std::make_shared<libpkt::alerts::proxy_mntr_t>();
    payload->set_changes(mask);
    if (!user.empty())
        payload->set_user_name(libcore::wstr_to_le_bytes(user));
    core->raise_alert(id_k, importance_k, 0, payload);
}

void proxy_mntr_t::save_cache()
{
    if (!modified)
        return;
    libpkt::alerts::cache::proxy_cache_t msg;
    msg.mutable_system()->set_proxy(libcore::wstr_to_le_bytes(machine.proxy));
    msg.mutable_system()->set_bypass(libcore::wstr_to_le_bytes(machine.bypass));
    for (const auto& [key, u] : users) {
        auto* e = msg.add_users();
        e->set_proxy(libcore::wstr_to_le_bytes(u.params.proxy));
        e->set_bypass(libcore::wstr_to_le_bytes(u.params.bypass));
        e->set_user_name(libcore::wstr_to_le_bytes(u.user));
    }
    bytes_t bytes(msg.ByteSizeLong());
    if (msg.SerializeToArray(bytes.data(), static_cast<int>(bytes.size())))
        core->store_cache(id_k, bytes);
    modified = false;
}

void proxy_mntr_t::load_cache(const bytes_t& bytes)
{
    libpkt::alerts::cache::proxy_cache_t msg;
    if (!libpkt::parse_peer(msg, bytes.data(), bytes.size()))
        return;
    if (msg.has_system()) {
        machine.proxy = libcore::le_bytes_to_wstr(msg.system().proxy());
        machine.bypass = libcore::le_bytes_to_wstr(msg.system().bypass());
    }
    for (const auto& e : msg.users()) {
        // The cache keeps names; the uid is looked up again (a removed user is dropped).
        const std::u16string name = libcore::le_bytes_to_wstr(e.user_name());
        std::uint32_t uid = 0;
        if (!source->uid_of(libcore::wstr_to_str(name), uid))
            continue;
        usr_proxy_params_t rec;
        rec.set_user(name, uid);
        rec.params.proxy = libcore::le_bytes_to_wstr(e.proxy());
        rec.params.bypass = libcore::le_bytes_to_wstr(e.bypass());
        users[rec.key] = rec;
    }
}

}  // namespace zorvane::service::manager::alerts::handlers
