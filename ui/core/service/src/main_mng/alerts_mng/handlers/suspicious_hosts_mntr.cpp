/*
 * Turns host events into alerts by looking up each host's name id in a map built from a downloaded
 * JSON list. The timer drives the list's life: a due check starts a fetch thread, a later pass
 * joins it and swaps a newer list in, and a changed list is stored. The fetch thread writes only
 * its own result fields, while the held list is read and changed under its lock. After a restart
 * the map is rebuilt from the stored text, so text, revision and names have to stay in step.
 */
#include <main_mng/alerts_mng/handlers/suspicious_hosts_mntr.h>
#include <main_mng/alerts_mng/handlers/monitor_settings.h>

#include <libcore/log/log_mng.h>
#include <libcore/time/clock.h>
#include <libpkt/data/hostname.h>
#include <libpkt/parse_peer.h>
#include <libpkt/proto/alerts/alerts.pb.h>
#include <libpkt/proto/alerts/cache/cache.pb.h>
#include <libplatform/folders/folders.h>

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include <algorithm>
#include <cstring>

namespace zorvane::service::manager::alerts::handlers {

namespace {

// Inside the fetch thread's lambda __func__ would read operator(), so the log lines name the
// method through this constant.
constexpr const char* check_update_fn =
    "zorvane::service::manager::alerts::handlers::suspicious_hosts_mntr_t::check_update";

std::uint32_t wall_now() { return static_cast<std::uint32_t>(libcore::clock::wall_seconds()); }

// A revision is a decimal number that fits 64 bits; anything else refuses the list.
bool parse_revision(const rapidjson::Value& v, std::uint64_t& out)
{
    // A JSON number is refused as well: the revision has to arrive as a string, which keeps all 64
    // bits exact.
    if (!v.IsString())
        return false;
    const char* s = v.GetString();
    const std::size_t n = v.GetStringLength();
    // The largest 64-bit value, 18446744073709551615, has 20 digits, so a longer string is refused
    // even if it only has leading zeros.
    if (n == 0 || n > 20)
        return false;
    std::uint64_t r = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (s[i] < '0' || s[i] > '9')
            return false;
        const std::uint64_t d = static_cast<std::uint64_t>(s[i] - '0');
        // Tested before multiplying, because unsigned overflow would wrap silently. For
        // 18446744073709551616 the last digit is 6, the limit is 1844674407370955160 and r is
        // already 1844674407370955161, so the number is refused; with a last digit of 5 it still
        // fits.
        if (r > (UINT64_MAX - d) / 10)
            return false;
        r = r * 10 + d;
    }
    out = r;
    return true;
}

}  // namespace

// The stored time is the first moment at which an alert is allowed again. An expired entry is
// erased on the way, so asking also changes the map and needs the list's lock.
bool suspicious_hosts_mntr_t::notification_t::is_suppressed(std::uint32_t app_id, std::uint64_t now)
{
    auto it = until.find(app_id);
    if (it == until.end())
        return false;
    if (now < it->second)
        return true;
    until.erase(it);
    return false;
}

void suspicious_hosts_mntr_t::name_info_t::set_name(const std::string& name)
{
    key = libpkt::data::hostname_name_id(name);
}

// Exchanges the map and text by swapping their internals, so replacing a list of many names under
// the lock costs no copy. A new field has to be added here, or it would stay behind with the old
// list.
void suspicious_hosts_mntr_t::cache_data_t::swap(cache_data_t& other)
{
    std::swap(revision, other.revision);
    std::swap(next_update, other.next_update);
    names.swap(other.names);
    text.swap(other.text);
    std::swap(modified, other.modified);
}

// Delegates with a null fetcher and fills it in afterwards; check_update starts nothing while the
// fetcher is null.
suspicious_hosts_mntr_t::suspicious_hosts_mntr_t(std::shared_ptr<base_core_t> core_)
    : suspicious_hosts_mntr_t(std::move(core_), nullptr, monitor_settings().suspicious_hosts_url)
{
    curl_fetcher_cfg_t cfg;
    cfg.ca_file = monitor_settings().suspicious_hosts_ca_file;
    fetcher = make_helper_fetcher(libplatform::folders::executable_dir() + "/" + fetch_program_name, cfg);
}

suspicious_hosts_mntr_t::suspicious_hosts_mntr_t(std::shared_ptr<base_core_t> core_,
                                                 std::shared_ptr<list_fetcher_t> fetcher_, std::string base_url_)
    : base_handler_t(id_k, events::host_k, std::move(core_)), fetcher(std::move(fetcher_)),
      base_url(std::move(base_url_))
{
    // check_update appends a path that begins with a slash, so trailing ones are cut here: a base
    // ending in two slashes loses both.
    while (!base_url.empty() && base_url.back() == '/')
        base_url.pop_back();
}

// The thread uses this object's members, and destroying a joinable std::thread ends the process,
// so it must be joined first.
suspicious_hosts_mntr_t::~suspicious_hosts_mntr_t() { stop_fetch(); }

// The thread is stopped before the lock is taken. A result that no timer pass has collected is
// dropped: next_update is then still the old time, so the list is due again after the next start.
void suspicious_hosts_mntr_t::shutdown()
{
    stop_fetch();
    std::lock_guard<decltype(cache)> g(cache);
    save_cache();
}

void suspicious_hosts_mntr_t::stop_fetch()
{
    // The fetcher was given a reference to this flag, so it is raised before the join; the join
    // then lasts until the fetch returns.
    fetch_abort = true;
    if (fetch_thread.joinable())
        fetch_thread.join();
}

std::uint64_t suspicious_hosts_mntr_t::held_revision()
{
    std::lock_guard<decltype(cache)> g(cache);
    return cache.value.revision;
}

void suspicious_hosts_mntr_t::handle(const events::event_ptr_t& event)
{
    // The kind is the only proof of the event's real type, so it has to be tested before the
    // static_cast.
    if (!event || event->kind != events::host_k)
        return;
    on_host_evt(static_cast<const events::host_evt_t&>(*event));
}

void suspicious_hosts_mntr_t::on_timer(const std::uint64_t& now)
{
    // Runs first and outside the lock, since it takes the lock itself; joining the finished thread
    // here also lets check_update below start another.
    collect_fetch();
    if (!check_timer.pending(now) && !save_timer.pending(now) && !purge_timer.pending(now))
        return;
    std::lock_guard<decltype(cache)> g(cache);
    if (check_timer.due(now)) {
        check_update();
        // Hourly, or sooner when a retry after a failure is due before that.
        const std::uint32_t t = wall_now();
        // check_update needs the time to be past next_update, hence the extra second: with
        // next_update 300 seconds ahead the wait is 301 seconds, well under the hourly period. A
        // time already passed gives one second.
        const std::uint64_t wait_s = cache.value.next_update > t ? cache.value.next_update - t + 1 : 1;
        check_timer.restart(now, std::min<std::uint64_t>(check_timer.period(), wait_s * 1000));
    }
    if (save_timer.due(now))
        save_cache();
    // The suppression times were made with mono_ms, so the purge compares them with that clock and
    // not with the timer's argument.
    if (purge_timer.due(now))
        purge_notifications(libcore::clock::mono_ms());
}

// Starts the fetch thread when the list is due; the caller holds the list's lock.
void suspicious_hosts_mntr_t::check_update()
{
    // A joinable thread is one that runs or whose result is not collected yet; assigning over it
    // would end the process.
    if (fetch_thread.joinable() || !fetcher)
        return;
    if (wall_now() <= cache.value.next_update)
        return;
    // Built while the caller holds the lock and captured by value, so the thread never reads the
    // held list.
    const std::string url = base_url + "/suspicious/update.php?v=" + std::to_string(cache.value.revision);
    // Both flags are reset before the thread exists; doing it later could wipe out its finished
    // mark or a stop request.
    fetch_done = false;
    fetch_abort = false;
    fetch_thread = std::thread([this, url] {
        cache_data_t fresh;
        fetch_result_t r = fetcher->fetch(url, fetch_abort);
        bool ok = false;
        if (!r.ok)
            libcore::log::logger.log_msg(libcore::log::HINT, "%s: list download failed: %s", check_update_fn,
                                         r.error.c_str());
        else if (r.code != 200 || r.body.empty())
            libcore::log::logger.log_msg(libcore::log::HINT, "%s: list download answered %ld with %zu bytes",
                                         check_update_fn, r.code, r.body.size());
        else {
            fresh.text = std::move(r.body);
            ok = parse_list(fresh);
            if (!ok)
                libcore::log::logger.log_msg(libcore::log::HINT, "%s: the downloaded list is not a valid list document",
                                             check_update_fn);
        }
        // The result is written before fetch_done is set. collect_fetch reads these plain fields
        // only after seeing that flag and joining, so they need no lock.
        fetched.swap(fresh);
        fetch_ok = ok;
        fetch_done = true;
    });
}

// Takes over a finished fetch: the new list replaces the held one only when its
// revision is newer; a failure is tried again after a growing delay.
void suspicious_hosts_mntr_t::collect_fetch()
{
    if (!fetch_thread.joinable() || !fetch_done.load())
        return;
    // The thread has set its flag as its last step, so this join hardly waits.
    fetch_thread.join();
    std::lock_guard<decltype(cache)> g(cache);
    auto& held = cache.value;
    // An answer with the same or a lower revision still counts as a success and moves the next
    // check a day on; only the list stays. Swapping in a new list also drops the old suppression
    // times, as they live in the name entries.
    if (fetch_ok && fetched.revision > held.revision) {
        fetched.next_update = held.next_update;
        held.swap(fetched);
    }
    const std::uint32_t t = wall_now();
    if (fetch_ok) {
        held.next_update = t + day_s;
        retry_s = first_retry_s;
    } else {
        held.next_update = t + retry_s;
        // The delays run 300, 600, 1200 seconds and so on to 76800; the next doubling would be
        // 153600 and is capped at 86400.
        retry_s = std::min(retry_s * 2, day_s);
    }
    // Set even when the list stayed the same, because next_update is stored too.
    held.modified = true;
    fetched = cache_data_t{};
    // The next timer pass checks again at the time now due.
    check_timer.reset();
}

// Builds the names in a local map and touches the output only at the end, which is what keeps a
// refused document without effect. It takes no lock, so it can run on the fetch thread with data
// of its own.
bool suspicious_hosts_mntr_t::parse_list(cache_data_t& data)
{
    rapidjson::Document doc;
    // Iterative: a deeply nested document cannot exhaust the stack.
    doc.Parse<rapidjson::kParseIterativeFlag>(data.text.data(), data.text.size());
    if (doc.HasParseError() || !doc.IsObject())
        return false;
    std::uint64_t revision = 0;
    // Read through a const view: both iterators of one type, or C++20 finds == ambiguous.
    const rapidjson::Value& root = doc;
    auto rev = root.FindMember("revision");
    // A missing or null revision leaves 0, which is accepted as an empty list: the levels are then
    // not even looked at.
    if (rev != root.MemberEnd() && !rev->value.IsNull() && !parse_revision(rev->value, revision))
        return false;
    std::map<std::uint64_t, std::shared_ptr<name_info_t>> names;
    if (revision != 0) {
        // Read from low to high, so a name listed twice ends with the higher level: one found
        // under low and high gets 3.
        const std::pair<const char*, int> levels[] = {{"low", 1}, {"medium", 2}, {"high", 3}};
        for (const auto& [member, level] : levels) {
            auto m = root.FindMember(member);
            if (m == root.MemberEnd())
                continue;
            if (!m->value.IsObject())
                return false;
            for (auto it = m->value.MemberBegin(); it != m->value.MemberEnd(); ++it) {
                auto info = std::make_shared<name_info_t>();
                info->level = level;
                const char* s = it->name.GetString();
                // JSON strings may contain a null character; the name is cut at the first one.
                info->set_name(std::string(s, ::strnlen(s, it->name.GetStringLength())));
                if (info->key != 0)
                    names[info->key] = std::move(info);
                // Tested after each insertion, so the map never grows past the limit by more than
                // one. Names with equal keys count once.
                if (names.size() > max_names)
                    return false;
            }
        }
    }
    data.revision = revision;
    data.names.swap(names);
    return true;
}

// The caller holds the list's lock. Revision and names are not stored, since load_cache gets both
// back by parsing the text.
void suspicious_hosts_mntr_t::save_cache()
{
    auto& c = cache.value;
    if (!c.modified)
        return;
    libpkt::alerts::cache::suspicious_hosts_cache_t msg;
    msg.set_next_update(c.next_update);
    msg.set_list(c.text);
    bytes_t bytes(msg.ByteSizeLong());
    if (msg.SerializeToArray(bytes.data(), static_cast<int>(bytes.size())))
        core->store_cache(id_k, bytes);
    c.modified = false;
}

void suspicious_hosts_mntr_t::load_cache(const bytes_t& bytes)
{
    if (bytes.empty())
        return;
    libpkt::alerts::cache::suspicious_hosts_cache_t msg;
    if (!libpkt::parse_peer(msg, bytes.data(), bytes.size()))
        return;
    std::lock_guard<decltype(cache)> g(cache);
    auto& c = cache.value;
    c.text = msg.list();
    // A text that no longer parses gives revision 0 and no names, so the next request asks with
    // revision 0 and any valid newer list replaces it.
    if (!c.text.empty() && !parse_list(c)) {
        c.revision = 0;
        c.names.clear();
    }
    c.next_update = msg.next_update();
    c.modified = false;
}

void suspicious_hosts_mntr_t::purge_notifications(std::uint64_t now)
{
    for (auto& [key, info] : cache.value.names) {
        auto& until = info->notification.until;
        for (auto it = until.begin(); it != until.end();)
            it = it->second <= now ? until.erase(it) : std::next(it);
    }
}

void suspicious_hosts_mntr_t::on_host_evt(const events::host_evt_t& event)
{
    std::lock_guard<decltype(cache)> g(cache);
    // Suppression runs on the monotonic clock, so a clock set back does not silence it.
    const std::uint64_t now = libcore::clock::mono_ms();
    for (const auto& [key, host] : event.hosts) {
        if (host.hostname.name_id() == 0)
            continue;
        // The event's own map key is used for the search, so it has to be the same kind of id that
        // set_name computes.
        auto it = cache.value.names.find(key);
        if (it == cache.value.names.end())
            continue;
        auto& info = *it->second;
        for (const auto& [flow_key, shared] : host.flows) {
            if (!shared)
                continue;
            const auto& flow = *shared;
            if (flow.pid() == 1)
                continue;
            const std::uint32_t app = flow.app_id();
            if (info.notification.is_suppressed(app, now))
                continue;
            // With now at 100000, flows of this application to this name stay quiet up to 129999
            // and alert again at 130000. Set before raising, so further flows in the same event
            // are held back too.
            info.notification.until[app] = now + 30000;
            raise_host_alert(info.level, host.hostname, flow);
        }
    }
}

void suspicious_hosts_mntr_t::raise_host_alert(std::int32_t level, const libpkt::data::hostname_t& host,
                                               const libpkt::data::flow_info_t& flow)
{
    auto payload = std::make_shared<libpkt::alerts::suspicious_hosts_mntr_t>();
    // A level outside the enum is left unset; the alert is raised all the same.
    if (libpkt::alerts::suspicious_hosts_mntr_t_levels_e_IsValid(level))
        payload->set_level(static_cast<libpkt::alerts::suspicious_hosts_mntr_t_levels_e>(level));
    payload->set_app_id(flow.app_id());
    *payload->mutable_remote() = flow.flow().remote();
    payload->add_hosts(host.name());
    core->raise_alert(id_k, importance_k, 0, payload);
}

}  // namespace zorvane::service::manager::alerts::handlers
