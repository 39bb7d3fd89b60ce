/*
 * Turns audit events about blocked connections into flow records, and switches failure auditing on
 * while the firewall's state and mode call for it. A delivered event is rendered, parsed and
 * queued, then on_posted signals that flush_blocked_flows() has a batch to hand over. Separately,
 * filter actions update the remembered firewall state, and a policy context exists for as long as
 * auditing is held on. Shutdown puts the audit policy back before it ends the subscription. The
 * subscription flag and the queue each have their own lock.
 */
#include <main_mng/io_mng/evt_log_mng.h>

#include <libcore/log/log_mng.h>
#include <libcore/text.h>
#include <libplatform/device/records.h>

#include <arpa/inet.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>

namespace zorvane::service::manager::impl {
namespace {

namespace audit = zorvane::libplatform::audit;
namespace log = zorvane::libcore::log;

constexpr const char* startup_fn = "zorvane::service::manager::impl::evt_log_mng_t::startup";
constexpr const char* subscription_callback_fn =
    "zorvane::service::manager::impl::evt_log_mng_t::subscription_callback";
constexpr const char* on_process_event_fn = "zorvane::service::manager::impl::evt_log_mng_t::on_process_event";
constexpr const char* start_auditing_fn = "zorvane::service::manager::impl::evt_log_mng_t::start_auditing";
constexpr const char* stop_auditing_fn = "zorvane::service::manager::impl::evt_log_mng_t::stop_auditing";

using libpkt::data::flow_t;
using libpkt::data::ip_addr_t;

constexpr std::uint32_t firewall_on = 100;
constexpr std::uint32_t mode_block_all = 3;
constexpr std::uint32_t mode_ask_to_connect = 4;

// std::from_chars refuses a leading plus, so it is stripped first. The whole text must be
// consumed: "+6" gives 6, while "6x", "+" and an empty text fail.
bool to_int64(std::string_view s, std::int64_t& out)
{
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size() && !s.empty();
}

// Parsing as unsigned refuses any sign, so "+443" fails here though to_int64() would take it.
// "65535" passes and "65536" fails; out is written on success alone.
bool to_port(std::string_view s, std::uint32_t& out)
{
    std::uint32_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size() || s.empty() || v > 0xFFFF)
        return false;
    out = v;
    return true;
}

bool to_address(const std::string& s, ip_addr_t& out)
{
    std::uint8_t b[16];
    if (::inet_pton(AF_INET, s.c_str(), b) == 1) {
        out.set_family(ip_addr_t::ipv4_k);
        out.set_ipv4(std::uint32_t(b[0]) | (std::uint32_t(b[1]) << 8) | (std::uint32_t(b[2]) << 16) |
                     (std::uint32_t(b[3]) << 24));
        return true;
    }
    if (::inet_pton(AF_INET6, s.c_str(), b) == 1) {
        out.set_family(ip_addr_t::ipv6_k);
        out.set_ipv6(std::string(reinterpret_cast<const char*>(b), 16));
        return true;
    }
    return false;
}

// One data field into the record; false rejects the event.
bool take_field(const audit::data_field_t& f, data::blocked_flow_info_t& rec, bool& known)
{
    flow_t* flow = rec.flow_info.mutable_flow();
    const std::string& n = f.name;
    known = n == "ProcessID" || n == "Application" || n == "Direction" || n == "SourceAddress" || n == "SourcePort" ||
            n == "DestAddress" || n == "DestPort" || n == "Protocol";
    // An unknown name is skipped, not rejected, so extra fields in an event do no harm.
    if (!known)
        return true;
    // A recognised field must carry a value; an empty one rejects the whole event.
    if (f.text.empty())
        return false;
    if (n == "ProcessID") {
        std::int64_t pid = 0;
        if (!to_int64(f.text, pid))
            return false;
        rec.flow_info.set_pid(static_cast<std::uint64_t>(pid));
    } else if (n == "Application") {
        // Stored without a terminator, so it hashes like the same path of a device flow.
        rec.application_path = libcore::str_to_wstr(f.text);
    } else if (n == "Direction") {
        if (f.text == audit::direction_inbound)
            flow->set_direction(flow_t::inbound_k);
        else if (f.text == audit::direction_outbound)
            flow->set_direction(flow_t::outbound_k);
        else
            return false;
    } else if (n == "SourceAddress" || n == "DestAddress") {
        ip_addr_t addr;
        if (!to_address(f.text, addr))
            return false;
        // Source is stored as the local end and destination as the remote end, whatever the
        // direction field says. The fields can therefore arrive in any order.
        auto* ep = n == "SourceAddress" ? flow->mutable_local() : flow->mutable_remote();
        *ep->mutable_host()->mutable_addr() = addr;
    } else if (n == "SourcePort" || n == "DestPort") {
        std::uint32_t port = 0;
        if (!to_port(f.text, port))
            return false;
        (n == "SourcePort" ? flow->mutable_local() : flow->mutable_remote())->set_port(port);
    } else {  // Protocol
        std::int64_t p = 0;
        if (!to_int64(f.text, p))
            return false;
        // These are the IP protocol numbers of TCP and UDP. Any other value, such as 1 for ICMP,
        // rejects the event.
        if (p == 6)
            flow->set_protocol(flow_t::tcp_k);
        else if (p == 17)
            flow->set_protocol(flow_t::udp_k);
        else
            return false;
    }
    return true;
}

}  // namespace

// A null source is tolerated: startup() then fails, and auditing is never started.
evt_log_mng_t::evt_log_mng_t(std::shared_ptr<audit::blocked_source_t> source_) : source(std::move(source_)) {}

// Harmless after an explicit shutdown(), since that leaves no policy context and no subscription
// to undo.
evt_log_mng_t::~evt_log_mng_t() { shutdown(); }

bool evt_log_mng_t::subscribed() const
{
    std::lock_guard<std::mutex> g(subscription_lock);
    return subscription;
}

bool evt_log_mng_t::startup(handlers_t handlers_)
{
    std::lock_guard<std::mutex> g(subscription_lock);
    if (!subscription) {
        // Preset so that the log below has a code to show when there is no source and subscribe()
        // is never called.
        libplatform::error_t error = libplatform::error_t::of(ENOSYS);
        const bool ok =
            source && source->subscribe([this](audit::notify_e a, std::uint32_t e,
                                               audit::event_handle_t ev) { return subscription_callback(a, e, ev); },
                                        error);
        if (!ok) {
            log::logger.log_msg(log::ERROR, "%s: EvtSubscribe() returns error %d", startup_fn, error.code);
            return false;
        }
        subscription = true;
    }
    // Reached on repeated calls too: a second startup() keeps the existing subscription and just
    // replaces the handlers.
    handlers = std::move(handlers_);
    return true;
}

// Error notices are logged and answered with 0, and other kinds that aren't deliveries are
// ignored. Only a delivery can return something else, namely the code of a failed rendering.
std::uint32_t evt_log_mng_t::subscription_callback(audit::notify_e action, std::uint32_t error,
                                                   audit::event_handle_t event)
{
    if (action == audit::notify_e::error) {
        log::logger.log_msg(log::ERROR, "%s: subscription callback received error: %lu", subscription_callback_fn,
                            static_cast<unsigned long>(error));
        return 0;
    }
    if (action != audit::notify_e::deliver)
        return 0;
    // A failed rendering loses that one event; the subscription stays, so later
    // blocked connections still arrive.
    return on_process_event(event);
}

std::uint32_t evt_log_mng_t::on_process_event(audit::event_handle_t event)
{
    audit::blocked_event_t rendered;
    const std::uint32_t r = source->render(event, rendered);
    if (r != 0) {
        if (r == ENOMEM)
            log::logger.log_msg(log::ERROR, "%s: unable to allocate memory", on_process_event_fn);
        log::logger.log_msg(log::ERROR, "%s: EvtRender() failed %d", on_process_event_fn, int(r));
        return r;
    }
    parse_event(rendered);
    return 0;
}

// The record is local and gets queued only after all its fields have parsed, so a rejected event
// leaves nothing half-filled behind.
void evt_log_mng_t::parse_event(const audit::blocked_event_t& event)
{
    if (!is_blocked_connection_event(event))
        return;
    data::blocked_flow_info_t rec;
    if (parse_event_data(event, rec))
        push_blocked_flow(rec);
}

bool evt_log_mng_t::is_blocked_connection_event(const audit::blocked_event_t& event)
{
    return event.event_id == audit::event_blocked;
}

// Stops at the first bad field, leaving the record partly filled, so callers must discard it on
// false. Fields that are absent don't cause a rejection, and if a name occurs twice the later
// value wins.
bool evt_log_mng_t::parse_event_data(const audit::blocked_event_t& event, data::blocked_flow_info_t& record)
{
    if (!event.has_event_data)
        return false;
    for (const auto& f : event.data) {
        if (!f.has_name)
            continue;
        bool known = false;
        if (!take_field(f, record, known))
            return false;
    }
    return true;
}

void evt_log_mng_t::push_blocked_flow(const data::blocked_flow_info_t& record)
{
    {
        // The same object is both the mutex and the list it guards.
        std::lock_guard<std::mutex> g(pending_blocked_flows);
        pending_blocked_flows.push_back(record);
    }
    // Called after the lock is released, so the handler may call flush_blocked_flows() directly
    // without deadlocking.
    if (handlers && handlers->on_posted)
        handlers->on_posted();
}

void evt_log_mng_t::flush_blocked_flows()
{
    std::vector<data::blocked_flow_info_t> taken;
    {
        // The swap keeps the lock short: the handler below runs unlocked, and events arriving
        // meanwhile collect in the emptied list for the next flush.
        std::lock_guard<std::mutex> g(pending_blocked_flows);
        taken.swap(pending_blocked_flows);
    }
    if (!taken.empty() && handlers && handlers->blocked_flows)
        handlers->blocked_flows(taken);
}

// Compares each update with the remembered values, so a repeated state or mode does not touch the
// audit policy. Actions are taken in order, and later ones see what earlier ones stored.
void evt_log_mng_t::on_filter_actions(const std::vector<libpkt::data::filter_action_t>& actions)
{
    for (const auto& a : actions) {
        if (a.action() != libpkt::data::filter_action_t::update_k || !a.has_info())
            continue;
        const auto& info = a.info();
        bool state_changed = false;
        if (info.has_state() && info.state() != firewall_info.state()) {
            firewall_info.set_state(info.state());
            state_changed = true;
        }
        if (info.has_mode() && info.mode() != firewall_info.mode()) {
            // The state was stored just above, so this one call sees both new values. An action
            // that brings state 100 and mode 3 together applies the policy once, and the continue
            // skips the second call.
            firewall_info.set_mode(info.mode());
            apply_policy();
            continue;
        }
        if (state_changed)
            apply_policy();
    }
}

// The context doubles as the "auditing is on" mark. With state 100, going from mode 3 to mode 4
// changes nothing because the context exists; going on to any other mode stops auditing and drops
// it.
void evt_log_mng_t::apply_policy()
{
    const std::uint32_t state = firewall_info.state();
    const std::uint32_t mode = firewall_info.mode();
    if (state == firewall_on && (mode == mode_block_all || mode == mode_ask_to_connect)) {
        if (!policy_ctx) {
            policy_ctx = std::make_shared<policy_ctx_t>();
            if (!start_auditing(*policy_ctx)) {
                // Dropping the context lets the next change of state or mode try again.
                policy_ctx.reset();
                log::logger.log_msg(log::ERROR, "Policy auditing startup failed");
            }
        }
    } else if (policy_ctx) {
        stop_auditing(*policy_ctx);
        policy_ctx.reset();
    }
}

// Returns false only when there is no source or the privilege is refused. Failed policy calls are
// logged but still return true, so the caller keeps the context.
bool evt_log_mng_t::start_auditing(policy_ctx_t& ctx)
{
    if (!source || !source->acquire_privilege()) {
        ctx.saved_setting = 0;
        return false;
    }
    std::uint32_t flags = 0;
    if (!source->query_policy(flags)) {
        log::logger.log_msg(log::ERROR, "%s AuditQuerySystemPolicy() returns false", start_auditing_fn);
        return true;
    }
    // Remembered before any change, because stop_auditing() restores exactly this value.
    ctx.saved_setting = flags;
    // Written only if the failure flag is missing, and the OR keeps the flags already set.
    if (!(flags & libplatform::audit::policy_failure)) {
        if (!source->set_policy(flags | libplatform::audit::policy_failure))
            log::logger.log_msg(log::ERROR, "%s AuditSetSystemPolicy() returns false, error %d", start_auditing_fn,
                                errno);
    }
    return true;
}

void evt_log_mng_t::stop_auditing(policy_ctx_t& ctx)
{
    if (!source || !source->acquire_privilege())
        return;
    std::uint32_t flags = 0;
    if (!source->query_policy(flags)) {
        log::logger.log_msg(log::ERROR, "%s AuditQuerySystemPolicy() returns false", stop_auditing_fn);
        return;
    }
    // If the failure flag was on from the start and nothing else changed the policy, the values
    // match and no write is made.
    if (flags != ctx.saved_setting) {
        if (!source->set_policy(libplatform::audit::policy_none | ctx.saved_setting))
            log::logger.log_msg(log::ERROR, "%s AuditSetSystemPolicy() returns false", stop_auditing_fn);
        ctx.saved_setting = 0;
    }
}

void evt_log_mng_t::shutdown()
{
    // This part needs the source but not the subscription, so it runs before the lock is taken.
    if (policy_ctx) {
        stop_auditing(*policy_ctx);
        policy_ctx.reset();
    }
    std::lock_guard<std::mutex> g(subscription_lock);
    if (subscription) {
        source->unsubscribe();
        subscription = false;
    }
}

}  // namespace zorvane::service::manager::impl
