/*
 * Counts the bytes of flows over a period, local and other traffic apart, and raises an alert when
 * usage nears or reaches the limit. Flow events carry cumulative counters, which update_counters()
 * turns into increments against the values kept in flows. The timer ends the period, saves the
 * cache and checks the level. Steps such as clear_period(), save_cache() and check_level() take no
 * lock and expect the caller to hold the mutex. startup() sets the defaults, so stored settings
 * and cache have to be loaded after it.
 */
#include <main_mng/alerts_mng/handlers/overall_traffic_mntr.h>

#include <libcore/log/log_mng.h>
#include <libcore/time/clock.h>
#include <libpkt/alerts/handler_kinds.h>
#include <libpkt/parse_peer.h>
#include <libpkt/proto/alerts/alerts.pb.h>
#include <libpkt/proto/alerts/cache/cache.pb.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <ctime>
#include <memory>

namespace zorvane::service::manager::alerts::handlers {

namespace pd = libpkt::data;
namespace ps = libpkt::alerts::settings;
using lock_t = std::unique_lock<std::mutex>;

namespace {

constexpr const char* on_flow_evt_fn =
    "zorvane::service::manager::alerts::handlers::overall_traffic_mntr_t::on_flow_evt";
constexpr const char* calc_clear_time_fn =
    "zorvane::service::manager::alerts::handlers::overall_traffic_mntr_t::calc_clear_time";
constexpr const char* load_settings_fn =
    "zorvane::service::manager::alerts::handlers::overall_traffic_mntr_t::load_settings";

// A level of 0, used throughout, means that neither of these two holds.
constexpr int level_reached_k = 1;
constexpr int level_nearing_k = 2;
// The remainder is a signed 64-bit value, so no limit may exceed it.
constexpr std::uint64_t max_limit_k = static_cast<std::uint64_t>(INT64_MAX);

// What a cumulative counter added since it was last seen; a counter that went
// down was restarted, and everything it holds now is new.
std::uint64_t delta(std::uint64_t now, std::uint64_t before) { return now >= before ? now - before : now; }

bool valid_limit(std::uint64_t limit) { return limit != 0 && limit <= max_limit_k; }

bool valid_day(std::uint32_t day) { return day >= 1 && day <= 31; }

bool serialize(const google::protobuf::MessageLite& m, bytes_t& out)
{
    out.resize(m.ByteSizeLong());
    return m.SerializeToArray(out.data(), static_cast<int>(out.size()));
}

}  // namespace

overall_traffic_mntr_t::overall_traffic_mntr_t(std::shared_ptr<base_core_t> core_)
    : base_handler_t(id_k, events::flow_k, std::move(core_))
{
    set_default_settings(settings);
}

overall_traffic_mntr_t::~overall_traffic_mntr_t() = default;

void overall_traffic_mntr_t::set_default_settings(settings_t& s)
{
    s = libpkt::alerts::default_overall_traffic_settings();
}

bool overall_traffic_mntr_t::startup()
{
    set_default_settings(settings);
    // The end depends on the mode and the interval, so it is computed after the defaults are in
    // place.
    calc_clear_time(settings, libcore::clock::wall_seconds(), clear_time);
    set_state(state_off_k);
    return base_handler_t::startup();
}

void overall_traffic_mntr_t::shutdown()
{
    lock_t lock(mutex);
    save_cache();
}

void overall_traffic_mntr_t::handle(const events::event_ptr_t& event)
{
    if (event && event->kind == events::flow_k)
        on_flow_evt(static_cast<const events::flow_evt_t&>(*event));
}

void overall_traffic_mntr_t::on_timer(const std::uint64_t& now_ms)
{
    lock_t lock(mutex);
    // The first tick only opens the window. When it ends, carried entries that no flow has claimed
    // are dropped, so that a later flow with the same addresses and ports does not start from old
    // counters.
    if (carry_until_ms == 0)
        carry_until_ms = now_ms + carry_window_ms_k;
    else if (now_ms >= carry_until_ms && !carried.empty())
        carried.clear();
    // Comes before the save and the level check, so that on a tick where all are due, both see the
    // new period and not the totals of the one that ended. The wall clock is read only when the
    // timer is due.
    if (clear_timer.due(now_ms) && libcore::clock::wall_seconds() >= clear_time)
        clear_period();
    if (save_timer.due(now_ms))
        save_cache();
    if (level_timer.due(now_ms))
        check_level();
}

void overall_traffic_mntr_t::get_default_settings(bytes_t& out)
{
    lock_t lock(mutex);
    serialize(settings, out);
}

void overall_traffic_mntr_t::update_settings(const bytes_t& requested, bytes_t& applied, bytes_t& refused)
{
    lock_t lock(mutex);
    applied.clear();
    refused.clear();
    // The change is made on a copy: a request that cannot be parsed leaves the settings alone, and
    // the old limit is still at hand for the check below.
    settings_t held = settings;
    auto change = libpkt::alerts::apply_overall_traffic_change(held, std::string(requested.begin(), requested.end()));
    if (!change.parsed)
        return;
    // A limit the signed remainder cannot hold is refused like a zero one.
    if (change.accepted.has_limit() && change.accepted.limit() > max_limit_k) {
        change.refused.set_limit(change.accepted.limit());
        change.accepted.clear_limit();
        // The copy already holds the oversized limit, so the old one is put back; correcting only
        // the answer would still let the refused limit take effect.
        held.set_limit(settings.limit());
    }
    settings = held;
    // A new mode starts a fresh period with zeroed counters. A new interval or start day only
    // moves the end and keeps the counts, and does so only if the current mode uses that value.
    if (change.mode_changed) {
        clear_period();
    } else if ((settings.mode() == ps::overall_traffic_settings_t_modes_e_mode_interval_k && change.interval_changed) ||
               (settings.mode() == ps::overall_traffic_settings_t_modes_e_mode_start_day_k &&
                change.start_day_changed)) {
        calc_clear_time(settings, libcore::clock::wall_seconds(), clear_time);
    }
    if (change.accepted.ByteSizeLong() != 0)
        serialize(change.accepted, applied);
    if (change.refused.ByteSizeLong() != 0)
        serialize(change.refused, refused);
}

void overall_traffic_mntr_t::load_settings(const bytes_t& bytes)
{
    if (bytes.empty())
        return;
    settings_t parsed;
    if (!libpkt::parse_peer(parsed, bytes.data(), bytes.size()))
        return;
    // A stored blob may come from an older program or lack fields: what it
    // does not hold, or holds out of range, keeps the handler's default.
    settings_t merged;
    set_default_settings(merged);
    // Taken before the merge, which may overwrite the limit and the day that are needed below as
    // replacements.
    const settings_t defaults = merged;
    // Fields set in the stored blob win; those it lacks keep the defaults already in merged.
    merged.MergeFrom(parsed);
    if (!valid_limit(merged.limit())) {
        libcore::log::logger.log_msg(libcore::log::HINT, "%s: stored limit %llu replaced by %llu", load_settings_fn,
                                     static_cast<unsigned long long>(merged.limit()),
                                     static_cast<unsigned long long>(defaults.limit()));
        merged.set_limit(defaults.limit());
    }
    if (!valid_day(merged.start_day())) {
        libcore::log::logger.log_msg(libcore::log::HINT, "%s: stored start day %u replaced by %u", load_settings_fn,
                                     merged.start_day(), defaults.start_day());
        merged.set_start_day(defaults.start_day());
    }
    // The work above is on locals, so the lock is needed only for the swap.
    lock_t lock(mutex);
    settings.Swap(&merged);
}

void overall_traffic_mntr_t::load_cache(const bytes_t& bytes)
{
    lock_t lock(mutex);
    libpkt::alerts::cache::overall_traffic_cache_t cache;
    if (!libpkt::parse_peer(cache, bytes.data(), bytes.size())) {
        // Written over with sound content at the next save.
        modified = true;
        return;
    }
    local_counters.received = cache.local_counter().bytes_in();
    local_counters.sent = cache.local_counter().bytes_out();
    other_counters.received = cache.other_counter().bytes_in();
    other_counters.sent = cache.other_counter().bytes_out();
    // Without a stored end the one computed at start holds.
    if (cache.has_clear_time())
        clear_time = static_cast<std::int64_t>(cache.clear_time());
    const int stored = static_cast<int>(cache.last_level());
    // A stored number that is neither level counts as 0, so the level is worked out again from the
    // counters.
    level = (stored == level_reached_k || stored == level_nearing_k) ? stored : 0;
    // Both start equal, so an alert already raised before a restart is not raised a second time.
    reported_level = level;
    carried.clear();
    for (const auto& f : cache.open_flows()) {
        const std::string key = flow_key(f.flow());
        // These are the counter values last seen for the flow, not amounts still to be added. If
        // two stored flows have the same key, the later one wins.
        auto& c = carried[key];
        c.key.assign(key);
        c.received = f.bytes_a();
        c.sent = f.bytes_b();
    }
    // Checked at once, so restored counters that call for an alert need not wait for the timer.
    check_level();
}

// Finds the last second of the period's last day in local time. On failure it returns false and
// leaves out at 0.
bool overall_traffic_mntr_t::calc_clear_time(const settings_t& s, std::int64_t now_s, std::int64_t& out)
{
    using namespace std::chrono;
    out = 0;
    const std::time_t now = static_cast<std::time_t>(now_s);
    std::tm local{};
    if (!localtime_r(&now, &local))
        return false;
    // std::tm counts years from 1900 and months from 0, hence the two corrections.
    const year_month_day today{year{local.tm_year + 1900}, month{static_cast<unsigned>(local.tm_mon + 1)},
                               day{static_cast<unsigned>(local.tm_mday)}};
    // sys_days serves only for day arithmetic on the local date; the time zone comes in with
    // mktime() at the end.
    const sys_days today_days{today};
    const unsigned wday = weekday{today_days}.c_encoding();
    auto last_of = [](const year_month_day& ymd) {
        return sys_days{year_month_day_last{ymd.year(), month_day_last{ymd.month()}}};
    };

    sys_days end{};
    if (s.mode() == ps::overall_traffic_settings_t_modes_e_mode_interval_k) {
        switch (s.interval()) {
        case ps::overall_traffic_settings_t_intervals_e_interval_week_k:
            // A week ends on Saturday, as Sunday is 0 here. On a Wednesday, 6 - 3 gives three days
            // ahead; on a Saturday the period ends the same day.
            end = today_days + days{6 - wday};
            break;
        case ps::overall_traffic_settings_t_intervals_e_interval_two_weeks_k:
            // The Saturday after the nearest one: from a Wednesday, 13 - 3 gives ten days ahead.
            end = today_days + days{13 - wday};
            break;
        case ps::overall_traffic_settings_t_intervals_e_interval_month_k:
            end = last_of(today);
            break;
        default:
            libcore::log::logger.log_msg(libcore::log::ERROR, "%s: unknown interval %d", calc_clear_time_fn,
                                         static_cast<int>(s.interval()));
            return false;
        }
    } else if (s.mode() == ps::overall_traffic_settings_t_modes_e_mode_start_day_k) {
        const unsigned n = s.start_day();
        if (!valid_day(n))
            return false;
        // The period ends on the day before the next start day. With start day 15, the 10th gives
        // 10 + (15 - 10 - 1), the 14th of this month; the 20th gives the last of this month plus
        // 14 days, the 14th of the next.
        sys_days d = today_days;
        // On the start day itself a period has just begun, so the search goes on from tomorrow.
        // Without this step neither branch below would move the date and the period would end
        // today.
        if (static_cast<unsigned>(today.day()) == n)
            d += days{1};
        const year_month_day ymd{d};
        const unsigned dom = static_cast<unsigned>(ymd.day());
        if (dom < n)
            d += days{static_cast<int>(n - dom - 1)};
        else if (dom > n)
            d = last_of(ymd) + days{static_cast<int>(n - 1)};
        end = d;
    } else {
        libcore::log::logger.log_msg(libcore::log::ERROR, "%s: unknown mode %d", calc_clear_time_fn,
                                     static_cast<int>(s.mode()));
        return false;
    }

    const year_month_day e{end};
    std::tm last{};
    last.tm_year = static_cast<int>(e.year()) - 1900;
    last.tm_mon = static_cast<int>(static_cast<unsigned>(e.month())) - 1;
    last.tm_mday = static_cast<int>(static_cast<unsigned>(e.day()));
    last.tm_hour = 23;
    last.tm_min = 59;
    last.tm_sec = 59;
    // Lets mktime() work out whether daylight saving time applies on that day, which may differ
    // from today.
    last.tm_isdst = -1;
    const std::time_t t = std::mktime(&last);
    if (t == static_cast<std::time_t>(-1))
        return false;
    out = static_cast<std::int64_t>(t);
    return out != 0;
}

// An IPv4 flow's record fills a map node of 72 bytes, an allocator size class of 80.
static_assert(sizeof(overall_traffic_mntr_t::key_bytes_t) == 40);

// Copies the key bytes rather than the raw array: two objects holding the same pointer would both
// free the string. Self-assignment is skipped because a short key would be copied onto itself,
// which memcpy() does not allow.
overall_traffic_mntr_t::key_bytes_t& overall_traffic_mntr_t::key_bytes_t::operator=(const key_bytes_t& other)
{
    if (this != &other)
        assign(other.view());
    return *this;
}

// Keeps a key of up to inline_max bytes in the array itself and a longer one in a heap string
// whose pointer is stored in that array. size tells which: it is either the length or the marker
// out_of_line. The bytes passed in must not belong to this object.
void overall_traffic_mntr_t::key_bytes_t::assign(std::string_view bytes)
{
    // A long key that follows a long key reuses the string already owned.
    if (size == out_of_line && bytes.size() > inline_max) {
        out()->assign(bytes);
        return;
    }
    release();
    if (bytes.size() <= inline_max) {
        std::memcpy(in, bytes.data(), bytes.size());
        size = static_cast<std::uint8_t>(bytes.size());
    } else {
        // release() has set size to 0 by now, so if this allocation throws, the key is left empty
        // and does not refer to the freed string.
        void* const held = std::make_unique<std::string>(bytes).release();
        // Copied bytewise, as a char array need not be aligned for a pointer; out() reads it back
        // in the same way.
        std::memcpy(in, &held, sizeof held);
        size = out_of_line;
    }
}

// The view points into this object or its string and is valid only until the key is next assigned
// or released.
std::string_view overall_traffic_mntr_t::key_bytes_t::view() const
{
    return size == out_of_line ? std::string_view(*out()) : std::string_view(in, size);
}

// Meaningful only while size is out_of_line; otherwise the array holds key bytes and not a
// pointer.
std::string* overall_traffic_mntr_t::key_bytes_t::out() const
{
    void* held = nullptr;
    std::memcpy(&held, in, sizeof held);
    return static_cast<std::string*>(held);
}

void overall_traffic_mntr_t::key_bytes_t::release()
{
    if (size == out_of_line)
        std::unique_ptr<std::string>{out()}.reset();
    // With size at 0, a second release() frees nothing.
    size = 0;
}

// Builds the key from the protocol and both endpoints only. The flow id is left out, so a flow can
// be matched with its record from an earlier run. The result is itself a serialized flow_t, which
// save_cache() relies on to parse it back.
std::string overall_traffic_mntr_t::flow_key(const pd::flow_t& flow)
{
    pd::flow_t key;
    key.set_protocol(flow.protocol());
    *key.mutable_remote()->mutable_host() = flow.remote().host();
    key.mutable_remote()->set_port(flow.remote().port());
    *key.mutable_local()->mutable_host() = flow.local().host();
    key.mutable_local()->set_port(flow.local().port());
    return key.SerializeAsString();
}

// Zeroes the totals but leaves flows alone, since its entries hold the last values seen and not
// usage. A flow last seen at 900 bytes that then reports 1000 adds 100 to the new period, not
// 1000.
void overall_traffic_mntr_t::clear_period()
{
    calc_clear_time(settings, libcore::clock::wall_seconds(), clear_time);
    local_counters = traffic_counters_t{};
    other_counters = traffic_counters_t{};
    level = 0;
    reported_level = 0;
    modified = true;
}

void overall_traffic_mntr_t::on_flow_evt(const events::flow_evt_t& event)
{
    if (event.actions.empty())
        return;
    lock_t lock(mutex);
    // A flow that moves from the system to its program is closed and added again under
    // its id, with no bytes, then updated with its counters: it goes on from what was
    // counted for it, not from zero.
    std::map<std::uint64_t, flow_info_t> closed;
    for (const auto& action : event.actions) {
        const auto& record = action.info();
        const std::uint64_t key = record.flow().id();
        switch (action.action()) {
        case pd::flow_action_t_action_e_added_k: {
            const auto moved = closed.find(key);
            add_flow(record, moved == closed.end() ? nullptr : &moved->second);
            break;
        }
        case pd::flow_action_t_action_e_updated_k: {
            const auto found = flows.find(key);
            if (found != flows.end())
                update_counters(found->second, record);
            break;
        }
        case pd::flow_action_t_action_e_closed_k: {
            const auto found = flows.find(key);
            if (found != flows.end()) {
                update_counters(found->second, record);
                // Copied after the final update, so that an add under the same id later in this
                // event resumes from the closing values. The copies last for this one event.
                closed[key] = found->second;
                flows.erase(found);
            }
            break;
        }
        default:
            libcore::log::logger.log_msg(libcore::log::ERROR, "%s: unknown action type: %d", on_flow_evt_fn,
                                         static_cast<int>(action.action()));
            break;
        }
    }
    // The buckets stay as many as the most flows ever open: after a burst they would
    // keep megabytes for good.
    if (flows.bucket_count() > 64 && 8 * flows.size() < flows.bucket_count())
        flows.rehash(0);
}

void overall_traffic_mntr_t::add_flow(const pd::flow_info_t& record, const flow_info_t* moved)
{
    const std::uint64_t id = record.flow().id();
    const auto [entry, inserted] = flows.try_emplace(id);
    // An id that is already open keeps its entry and counters, so a repeated add counts nothing.
    if (!inserted)
        return;
    const std::string key = flow_key(record.flow());
    entry->second.key.assign(key);
    // Taking over the last values makes update_counters() count only the difference: 500 seen
    // before the move and 700 in the new record add 200.
    if (moved) {
        entry->second.received = moved->received;
        entry->second.sent = moved->sent;
        // A move carries no bytes of its own: the record's zero is no counter reset.
        if (record.bytes_a() == 0 && record.bytes_b() == 0)
            return;
    }
    // A flow that was open in the last run: its bytes up to then are counted.
    const auto carry = carried.empty() ? carried.end() : carried.find(key);
    if (carry != carried.end()) {
        entry->second.received = carry->second.received;
        entry->second.sent = carry->second.sent;
        // Each carried entry is used once. If it stayed, another flow with the same key would also
        // start from it, and save_cache() would write the flow twice.
        carried.erase(carry);
        modified = true;
    }
    update_counters(entry->second, record);
}

void overall_traffic_mntr_t::update_counters(flow_info_t& entry, const pd::flow_info_t& record)
{
    // Counts bytes_a as received and bytes_b as sent. A counter last seen at 400 that now shows
    // 1000 adds 600; one that now shows 50 was restarted and adds 50.
    const std::uint64_t received = delta(record.bytes_a(), entry.received);
    const std::uint64_t sent = delta(record.bytes_b(), entry.sent);
    // Stored before the early return, so a counter that restarted at 0 is remembered: if 400 is
    // followed by 0 and then 500, all 500 are counted and not just 100.
    entry.received = record.bytes_a();
    entry.sent = record.bytes_b();
    if (received == 0 && sent == 0)
        return;
    auto& counters = (record.flow().type().type() & local_flag_k) ? local_counters : other_counters;
    counters.received += received;
    counters.sent += sent;
    modified = true;
}

std::uint64_t overall_traffic_mntr_t::usage(const traffic_counters_t& c) const
{
    switch (settings.direction()) {
    case ps::overall_traffic_settings_t_directions_e_direction_total_k:
        return c.received + c.sent;
    case ps::overall_traffic_settings_t_directions_e_direction_in_k:
        return c.received;
    case ps::overall_traffic_settings_t_directions_e_direction_out_k:
        return c.sent;
    default:
        return 0;
    }
}

void overall_traffic_mntr_t::check_level()
{
    // Once the limit is reached the level is not worked out again; clear_period() sets it back to
    // 0.
    if (level != level_reached_k) {
        const std::uint64_t limit = settings.limit();
        std::uint64_t used = usage(other_counters);
        if (settings.local_traffic() != ps::overall_traffic_settings_t_states_e_exclude_local_k)
            used += usage(local_counters);
        int next = 0;
        // This test comes first so that the subtraction in the next branch cannot wrap below zero.
        // Nearing means that at most a quarter is left: with a limit of 1000, 749 used leaves 251
        // and gives no level, 750 gives nearing and 1000 gives reached.
        if (used >= limit)
            next = level_reached_k;
        else if (limit - used <= (limit >> 2))
            next = level_nearing_k;
        // The level only rises here. If changed settings bring usage back under the threshold, a
        // nearing level stays.
        if (next != 0 && next != level) {
            level = next;
            modified = true;
        }
    }
    // When the engine refuses the alert, reported_level stays behind level, so the next check
    // tries again.
    if (level != 0 && level != reported_level &&
        raise_level_alert(settings.local_traffic(), settings.direction(), settings.limit(), level)) {
        reported_level = level;
        modified = true;
    }
}

// The settings enums are passed as numbers and cast to the alert's own enum types, so the values
// of both must match.
bool overall_traffic_mntr_t::raise_level_alert(int local_traffic, int direction, std::uint64_t limit, int new_level)
{
    auto payload = std::make_shared<libpkt::alerts::overall_traffic_mntr_t>();
    payload->set_limit(limit);
    payload->set_local_traffic(static_cast<libpkt::alerts::overall_traffic_mntr_t_states_e>(local_traffic));
    payload->set_direction(static_cast<libpkt::alerts::overall_traffic_mntr_t_directions_e>(direction));
    payload->set_level(static_cast<libpkt::alerts::overall_traffic_mntr_t_levels_e>(new_level));
    return core->raise_alert(id_k, importance_k, 0, payload);
}

void overall_traffic_mntr_t::save_cache()
{
    if (!modified)
        return;
    libpkt::alerts::cache::overall_traffic_cache_t cache;
    cache.mutable_local_counter()->set_bytes_in(local_counters.received);
    cache.mutable_local_counter()->set_bytes_out(local_counters.sent);
    cache.mutable_other_counter()->set_bytes_in(other_counters.received);
    cache.mutable_other_counter()->set_bytes_out(other_counters.sent);
    cache.set_clear_time(static_cast<std::uint64_t>(clear_time));
    // Saves the level that was reported, not the one reached, so an alert the engine refused is
    // tried again after a restart.
    cache.set_last_level(static_cast<std::uint32_t>(reported_level));
    auto add_open = [&cache](const flow_info_t& f) {
        auto* o = cache.add_open_flows();
        const std::string_view key = f.key.view();
        if (!o->mutable_flow()->ParseFromArray(key.data(), static_cast<int>(key.size())))
            o->clear_flow();
        o->set_bytes_a(f.received);
        o->set_bytes_b(f.sent);
    };
    for (const auto& [id, f] : flows)
        add_open(f);
    // Flows carried from the last run and not yet seen again are saved too; otherwise another
    // restart within the window would lose them and count their earlier bytes twice.
    for (const auto& [key, f] : carried)
        add_open(f);
    bytes_t bytes;
    if (serialize(cache, bytes))
        core->store_cache(id_k, bytes);
    modified = false;
}

// This getter and the ones below return copies made under the mutex, so none of them may be called
// by code that already holds it.
int overall_traffic_mntr_t::get_level()
{
    lock_t lock(mutex);
    return level;
}

std::int64_t overall_traffic_mntr_t::get_clear_time()
{
    lock_t lock(mutex);
    return clear_time;
}

std::size_t overall_traffic_mntr_t::flow_buckets()
{
    lock_t lock(mutex);
    return flows.bucket_count();
}

overall_traffic_mntr_t::traffic_counters_t overall_traffic_mntr_t::get_counters(bool local)
{
    lock_t lock(mutex);
    return local ? local_counters : other_counters;
}

overall_traffic_mntr_t::settings_t overall_traffic_mntr_t::get_settings()
{
    lock_t lock(mutex);
    return settings;
}

}  // namespace zorvane::service::manager::alerts::handlers
