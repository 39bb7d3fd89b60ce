/*
 * Keeps the register of processes, their flows and applications, fed by batches of device records,
 * and queues its changes as actions for the callbacks. on_driver_flows finds or makes a record's
 * process, application and flow, works out the bytes moved since the flow's last record and adds
 * them to a storage block. `lock` guards the register, while the action queues have locks of their
 * own. process, the helper pass, resolves applications outside the register's lock, ends idle
 * flows and hands the queues over. startup has to come first, as it supplies the callbacks and the
 * resolver.
 */
#include <main_mng/app_mng/app_mng.h>

#include <libplatform/device/records.h>

#include <main_mng/app_mng/flow_records.h>

#include <libplatform/folders/folders.h>
#include <libcore/log/log_mng.h>
#include <libcore/text.h>
#include <libcore/time/clock.h>
#include <tools/geoip_resolver.h>
#include <tools/typer/data_typer.h>

#include <algorithm>
#include <utility>
#include <cassert>

namespace zorvane::service::manager {

using libcore::log::logger;
namespace pkt = libpkt::data;

namespace {

constexpr const char* find_or_add_app_fn = "zorvane::service::manager::app_mng_t::find_or_add_app";

// Bits of one mask, combined freely: a new application not yet resolved is 0x101, and one of the
// service's own programs 0x111.
constexpr std::uint32_t type_unresolved = 0x1;
constexpr std::uint32_t type_system = 0x2;
constexpr std::uint32_t type_own_program = 0x10;
constexpr std::uint32_t type_new_app = 0x100;

// Beside the service's executable: never asked about, blocked or alerted about.
const char* const own_programs[] = {"ZvWarden", "Zorvane", "ZvPresence", "ZvFetch"};

bool is_system(const pkt::application_info_t& info) { return (info.app().type().type() & type_system) != 0; }

// A key is the application's only when the path (and system-ness) match too: two
// paths may share a hash, and a collision must not hand over another program's
// identity and rules.
bool same_identity(const pkt::application_info_t& a, const pkt::application_info_t& b)
{
    return a.nt_path() == b.nt_path() && is_system(a) == is_system(b);
}

}  // namespace

app_mng_t& app_mng_t::instance()
{
    static app_mng_t manager;
    return manager;
}

app_mng_t::app_mng_t() : app_mng_t(make_db_stores(), flows::read_process_start_time) {}

app_mng_t::app_mng_t(std::shared_ptr<app_stores_t> stores_, start_time_reader_t start_time)
    : stores(std::move(stores_)), start_time_of(std::move(start_time))
{}

app_mng_t::~app_mng_t() = default;

bool app_mng_t::startup(const std::shared_ptr<complete_handlers_t>& callbacks_)
{
    return startup(callbacks_, std::make_shared<app_resolver_t>());
}

// The callbacks of the first start are kept on later ones, while the resolver is replaced each
// time. The check worker is opened again because a stop leaves it refusing jobs.
bool app_mng_t::startup(const std::shared_ptr<complete_handlers_t>& callbacks_,
                        std::shared_ptr<app_resolver_t> resolver_)
{
    assert(nullptr != callbacks_);
    if (!callbacks)
        callbacks = callbacks_;
    resolver = std::move(resolver_);
    checks.open();
    return true;
}

bool app_mng_t::thread_startup() { return resolver ? resolver->startup() : false; }

void app_mng_t::thread_cleanup() {}

void app_mng_t::timer_step() {}

// ---- driver batches

app_mng_t::found_process_t app_mng_t::find_or_add_process(std::uint64_t pid, std::uint64_t flow_id,
                                                          const std::u16string& path)
{
    // Keys sort by pid, then by start time, so these two bounds enclose every entry of the pid,
    // whatever its start time. The result is the entry, whether it was made here, and the flow
    // when it was already known.
    auto first = processes.lower_bound(process_key_t{pid, 0});
    auto last = processes.upper_bound(process_key_t{pid, UINT64_MAX});
    // A known flow stays with the process it started in.
    for (auto it = first; it != last; ++it) {
        if (auto f = it->second->flows.find(flow_id); f != it->second->flows.end())
            return {it, false, &f->second};
    }
    // One process runs one program: the device names each connection by the program
    // that made it, so a process that ran another program since (its start time stays),
    // or a pid another process has by the time it is read, is another entry.
    const std::string program = libcore::wstr_to_le_bytes(path);
    // The system's entry and a process without an application fit any path; otherwise the
    // application's stored path must be the record's.
    const auto runs = [&](const process_info_t& p) {
        return pid == flows::system_process_id || !p.app || p.app->info.nt_path() == program;
    };
    // The system's start time is fixed at 0, so it has the one key that take_unowned_flow looks
    // up.
    const std::uint64_t start = pid == flows::system_process_id ? 0 : start_time_in_batch(pid);
    if (start == 0) {
        // The process is gone or unreadable: the latest one seen under the pid.
        for (auto it = last; it != first;) {
            --it;
            if (runs(*it->second))
                return {it, false, nullptr};
        }
    }
    // The start time is the first key tried, and an entry with another program moves the search on
    // by one. If pid 50 started at 1000 and ran A, then B, A stays at (50, 1000) and B gets (50,
    // 1001). The loop ends at the first entry that fits or the first free key.
    std::uint64_t key = start;
    for (auto found = processes.find(process_key_t{pid, key}); found != processes.end();
         found = processes.find(process_key_t{pid, ++key})) {
        if (runs(*found->second))
            return {found, false, nullptr};
    }
    auto process = std::make_shared<process_info_t>();
    process->id = pid;
    // The true start time is kept here, even where the key had to move past it.
    process->start_time = start;
    auto it = processes.emplace(process_key_t{pid, key}, std::move(process)).first;
    return {it, true, nullptr};
}

// Reads a pid's start time once per batch for the pids it remembers, so their records in a batch
// agree on it. An unreadable start, 0, is remembered as well. on_driver_flows empties the list
// before each batch.
std::uint64_t app_mng_t::start_time_in_batch(std::uint64_t pid)
{
    for (const auto& [p, start] : batch_starts)
        if (p == pid)
            return start;
    const std::uint64_t start = start_time_of(pid);
    // A batch rarely names more than a few programs; past that, reading again is
    // cheaper than a longer walk.
    if (batch_starts.size() < 64)
        batch_starts.emplace_back(pid, start);
    return start;
}

// Builds the record an application would have under `key`, without looking anything up. The
// system's has a type but no path, and that empty path is what keeps it out of queue_resolve.
pkt::application_info_t app_mng_t::create_app(std::uint64_t pid, const std::u16string& path, std::uint64_t key)
{
    pkt::application_info_t info;
    auto* app = info.mutable_app();
    if (pid == flows::system_process_id) {
        app->mutable_type()->set_type(type_system);
        return info;
    }
    const std::string bytes = libcore::wstr_to_le_bytes(path);
    info.set_nt_path(bytes);
    // The key being probed, which is the path's hash only if no collision moved it on.
    // store_applications finds the map entry again by this value.
    info.set_nt_path_hash(key);
    app->set_filename(libcore::wstr_to_le_bytes(flows::file_name(path)));
    app->set_path(bytes);
    std::uint32_t type = type_new_app | type_unresolved;
    app->set_last_seen_timestamp(static_cast<std::uint32_t>(libcore::clock::wall_seconds()));
    const std::string utf8 = libcore::wstr_to_str(path);
    const std::string dir = libplatform::folders::get_module_dir(true);
    // The whole path must match, so a program of the same name in another directory gets no such
    // mark. An empty directory is ruled out, as a bare name would then match.
    for (const char* name : own_programs) {
        if (!dir.empty() && utf8 == dir + name)
            type |= type_own_program;
    }
    app->mutable_type()->set_type(type);
    return info;
}

// Looks for the application under its path's key in memory, then in the stores, and moves to the
// next key when another program holds this one. With a hash of 500 taken by another path, 501 is
// tried, up to max_key_probes steps further. Null means that every key tried was taken. `is_new`
// is set only when the stores did not know the application; with `keep` false the entry is not
// added to the map.
std::shared_ptr<app_mng_t::app_info_t> app_mng_t::find_or_add_app(std::uint64_t pid, const std::u16string& path,
                                                                  bool keep, bool& is_new)
{
    is_new = false;
    std::uint64_t key = pid == flows::system_process_id ? flows::make_path_key(u"") : flows::make_path_key(path);
    for (int probe = 0; probe <= max_key_probes; ++probe, ++key) {
        pkt::application_info_t wanted = create_app(pid, path, key);
        auto found = apps.find(key);
        if (found != apps.end()) {
            if (same_identity(found->second->info, wanted))
                return found->second;
            continue;
        }
        // A copy goes to the stores, because for a known key it comes back as the stored record;
        // `wanted` stays as it was to compare it with.
        pkt::application_info_t stored = wanted;
        const bool known = stores->add_app(stored);
        if (known && !same_identity(stored, wanted))
            continue;
        auto entry = std::make_shared<app_info_t>();
        entry->info = std::move(stored);
        // A record stored before its program was known as one of ours.
        auto* type = entry->info.mutable_app()->mutable_type();
        type->set_type(type->type() | (wanted.app().type().type() & type_own_program));
        is_new = !known;
        if (keep)
            apps.emplace(key, entry);
        return entry;
    }
    logger.log_msg(libcore::log::ERROR, "%s: no free key for an application path", find_or_add_app_fn);
    return nullptr;
}

// Holds the flow as serialized bytes, much smaller than a live message when there are thousands.
// The two counters are taken out and kept as plain fields, so new counts don't mean serializing
// the flow again. A message without counters is stored directly, which saves the copy.
void app_mng_t::flow_info_t::keep(const pkt::flow_info_t& info)
{
    const auto store = [this](const pkt::flow_info_t& m) {
        wire_size = static_cast<std::uint32_t>(m.ByteSizeLong());
        wire = std::make_unique_for_overwrite<char[]>(wire_size);
        m.SerializeToArray(wire.get(), static_cast<int>(wire_size));
    };
    if (!info.has_bytes_a() && !info.has_bytes_b()) {
        store(info);
        return;
    }
    pkt::flow_info_t bare = info;
    bare.clear_bytes_a();
    bare.clear_bytes_b();
    store(bare);
    set_counters(info.bytes_a(), info.bytes_b());
}

// Parsing clears `to` first, so a message used for another flow before can be filled again.
void app_mng_t::flow_info_t::fill(pkt::flow_info_t& to) const
{
    // Made by keep from a whole message: it parses.
    to.ParseFromArray(wire.get(), static_cast<int>(wire_size));
    if (counted) {
        to.set_bytes_a(bytes_a);
        to.set_bytes_b(bytes_b);
    }
}

// Returns the one shared message, so the reference holds the flow's content only until the next
// call or the next find_or_add_flow. The caller must hold `lock` and copy what it wants to keep.
const pkt::flow_info_t& app_mng_t::message_of(const flow_info_t& flow)
{
    flow.fill(flow_message);
    return flow_message;
}

// True only for a flow made here, and then `flow_message` still holds it in full, region and type
// included, for the caller to announce. The process must have its application id by now, as it is
// written into the flow.
bool app_mng_t::find_or_add_flow(process_info_t& process, const libio::flow_info_t& rec, flow_info_t*& flow)
{
    const auto [found, added] = process.flows.try_emplace(rec.flow_id);
    flow = &found->second;
    if (!added)
        return false;
    flow_message = flows::make_flow_info(rec, process.id, process.info.app_id());
    auto* f = flow_message.mutable_flow();
    if (f->remote().host().has_addr())
        tools::geoip_resolver_t::instance().resolve_ip(f->remote().host().addr(),
                                                       *f->mutable_remote()->mutable_region());
    if (process.app)
        tools::data_typer_t::instance().type_flow(*f, process.app->info);
    flow->keep(flow_message);
    return true;
}

// Announces the flow as closed, then forgets it; the message has to be built before the entry
// goes. Outside a batch the last flow ends the process at once, and `process` is no longer valid
// afterwards. `drop_app` asks for the application to leave the map too.
void app_mng_t::close_flow(process_map_t::iterator process, std::uint64_t flow_id, bool drop_app)
{
    auto& p = *process->second;
    auto found = p.flows.find(flow_id);
    if (found == p.flows.end())
        return;
    push_flow_action(pkt::flow_action_t::closed_k, message_of(found->second));
    p.flows.erase(found);
    if (!p.flows.empty())
        return;
    if (batching) {
        // Ended when the batch is done: a program whose short connections each end
        // before its next one starts stays one process for the batch, instead of
        // being made again (and its application looked up and resolved) per connection.
        auto e = std::find_if(emptied.begin(), emptied.end(), [&](const auto& x) { return x.first == process->first; });
        if (e == emptied.end())
            emptied.emplace_back(process->first, drop_app);
        else
            e->second = e->second || drop_app;
        return;
    }
    end_process(process, drop_app);
}

// The removal is queued while the process's info still exists. `app` is copied before the erase,
// so the application outlives its process long enough to be compared below.
void app_mng_t::end_process(process_map_t::iterator process, bool drop_app)
{
    auto& p = *process->second;
    push_process_action(pkt::process_action_t::removed_k, p.info);
    auto app = p.app;
    processes.erase(process);
    if (drop_app && app) {
        // The map entry is the last holder once the process is gone.
        for (auto it = apps.begin(); it != apps.end(); ++it) {
            if (it->second == app) {
                // Another running process with the same application would hold a third reference,
                // and then the entry stays.
                if (it->second.use_count() == 2)  // the map's and `app`
                    apps.erase(it);
                break;
            }
        }
    }
}

namespace {

// What the device counted of the record's connection, stored with the rows of its bytes.
db::db_traffic_storage_t::flow_count_t source_count(const libio::flow_info_t& rec)
{
    db::db_traffic_storage_t::flow_count_t c;
    c.l4 = rec.ip_protocol;
    c.family = rec.address_family;
    std::copy(rec.local_address.begin(), rec.local_address.end(), c.local.begin());
    std::copy(rec.remote_address.begin(), rec.remote_address.end(), c.remote.begin());
    c.local_port = rec.local_port;
    c.remote_port = rec.remote_port;
    // The device's counts travel in the record's reserved bytes, and `known` tells whether they
    // are there.
    const auto counts = libplatform::device::read_source_counts(rec.reserved);
    c.sent = counts.sent;
    c.received = counts.received;
    c.socket = counts.socket;
    c.ct_id = counts.ct_id;
    // A record without its counts leaves nothing to take up: the row goes.
    c.ended = rec.flow_state == 2 || !counts.known;
    return c;
}

}  // namespace

// Takes one batch: each record is matched to its process and flow, its counters become deltas for
// the block, and ended flows are closed. Processes left empty are ended after the last record,
// then the block goes to the stores. All of the register's work is done under one hold of `lock`.
void app_mng_t::on_driver_flows(std::int64_t time, const std::vector<libio::flow_info_t>& records)
{
    if (records.empty()) {
        // Nothing moved: the spare messages a burst left (thousands of flows added at
        // once) wait for nothing while the flows are idle.
        release_spare_actions();
        return;
    }
    std::shared_ptr<app_stores_t::block_t> block;
    stores->begin_block(block, time);
    if (!block)
        return;
    block->_counts.reserve(records.size());

    bool whole_updates = true;
    // Asked once, so that a batch has one kind of update throughout, and before `lock` is taken,
    // so the two locks are not held together here.
    if (callbacks) {
        std::unique_lock<std::mutex> lk(callbacks->lock);
        if (callbacks->whole_flow_updates)
            whole_updates = callbacks->whole_flow_updates();
    }
    const std::uint64_t now_ms = libcore::clock::mono_ms();
    {
        // From here on, queued flow actions only note that a wake is owed, and the batch gives a
        // single one at its end.
        std::unique_lock<std::mutex> lk(flow_actions);
        flow_wake_held = true;
    }
    // Let go however the batch ends.
    struct wake_hold_t {
        app_mng_t& mng;
        ~wake_hold_t() { mng.release_flow_wake(); }
    } hold{*this};
    // Declared after `hold`, so it is released first: the wake at the batch's end runs without the
    // register's lock.
    std::unique_lock<std::mutex> lk(lock);
    batch_starts.clear();
    emptied.clear();
    batching = true;
    if (batch_actions.empty()) {
        std::lock_guard<std::mutex> g(spare_lock);
        batch_actions.swap(spare_actions);
    }
    for (const auto& rec : records) {
        // An owner whose executable is not known stays the system's: an application
        // without a path names no program, and no rule could be made for it.
        const std::uint64_t pid = rec.application_path.empty() ? flows::system_process_id : rec.process_id;
        // The device names a flow's owner once it has found it (an accepted connection
        // has no owner while it waits in the queue); until then the flow was the
        // system's. It moves to its process with the counters seen so far, so that it
        // is listed once and its bytes are not counted again.
        std::optional<std::pair<std::uint64_t, std::uint64_t>> moved;
        // Taken out before the new owner is handled, so clients see the flow closed under the
        // system and then added under its process.
        if (pid != flows::system_process_id)
            moved = take_unowned_flow(rec.flow_id);
        auto [process_it, created, known] = find_or_add_process(pid, rec.flow_id, rec.application_path);
        auto& process = *process_it->second;
        if (created) {
            bool is_new = false;
            auto app = find_or_add_app(pid, rec.application_path, true, is_new);
            if (!app) {
                // The process has not been announced yet, so it can be taken back without a
                // removal action. The record is passed over.
                processes.erase(process_it);
                continue;
            }
            if (is_new)
                push_app_action(pkt::application_action_t::added_k, app->info);
            process.app = app;
            process.info.set_pid(pid);
            process.info.set_app_id(app->info.app().id());
            push_process_action(pkt::process_action_t::added_k, process.info);
            // Asked for each new process, also when its application is already known.
            queue_resolve(app->info);
        }

        // Nearly every record is a known flow's: the look-up above found it.
        flow_info_t* flow = known;
        bool carried = false;
        if (!flow && find_or_add_flow(process, rec, flow)) {
            push_flow_action(pkt::flow_action_t::added_k, flow_message);
            if (moved && (moved->first != 0 || moved->second != 0)) {
                // If the system's flow had counted 5,000 received bytes and this record says
                // 6,000, the delta below is 1,000, not 6,000.
                flow->set_counters(moved->first, moved->second);
                carried = true;
            }
        }
        // Set by every record of the flow, also one without new bytes, so expire_stale ends only
        // flows the device no longer reports.
        flow->last_seen_ms = now_ms;

        // The counters are running totals, subtracted modulo 2^32, so a wrap still gives the right
        // step: from 4,294,967,290 to 10 is 16 bytes.
        const std::uint32_t delta_a =
            static_cast<std::uint32_t>(rec.bytes_received) - static_cast<std::uint32_t>(flow->bytes_a);
        const std::uint32_t delta_b =
            static_cast<std::uint32_t>(rec.bytes_sent) - static_cast<std::uint32_t>(flow->bytes_b);
        if (delta_a != 0 || delta_b != 0) {
            // The totals are stored before the message is built, so clients get the new totals
            // while the block gets the deltas.
            flow->set_counters(rec.bytes_received, rec.bytes_sent);
            const auto& info = message_of(*flow);
            block->add_sample(info.flow(), process.app->info, delta_a, delta_b);
            push_flow_update(info, whole_updates);
        } else if (carried) {
            // The close under the system took the counters from the clients' list.
            push_flow_update(message_of(*flow), whole_updates);
        }

        // Added also when no bytes moved, so a connection's end reaches the stores even if its
        // last record brings nothing else.
        block->_counts.push_back(source_count(rec));

        if (rec.flow_state == 2) {
            // close_flow erases the entry this points to. `created` is passed on so that a process
            // made and ended by the same record does not leave its application in memory.
            flow = nullptr;
            close_flow(process_it, rec.flow_id, created);
        }
    }
    batching = false;
    for (const auto& [key, drop_app] : emptied) {
        // Looked up again by key, and ended only if still empty: a later record of the batch may
        // have given the process a new flow.
        auto it = processes.find(key);
        if (it != processes.end() && it->second->flows.empty())
            end_process(it, drop_app);
    }
    {
        std::unique_lock<std::mutex> lk(flow_actions);
        // The queue's size now is the room queue_flow_action reserves after the next hand-over.
        last_flow_actions = flow_actions.size();
    }
    if (store_flag)
        stores->insert_block(block);
    else
        stores->update_block(block);
}

// Ends the hold and gives the owed wake, if there is one. The flag is cleared under the queue's
// lock, but on_posted is called outside it, so the woken side can take the queue.
void app_mng_t::release_flow_wake()
{
    bool wake = false;
    {
        std::unique_lock<std::mutex> lk(flow_actions);
        flow_wake_held = false;
        wake = std::exchange(flow_wake_owed, false);
    }
    if (wake && on_posted)
        on_posted();
}

// Closes the flow under the system and returns its counters, received first, or nothing if the
// system does not have it. They are copied before close_flow erases the flow.
std::optional<std::pair<std::uint64_t, std::uint64_t>> app_mng_t::take_unowned_flow(std::uint64_t flow_id)
{
    auto system = processes.find(process_key_t{flows::system_process_id, 0});
    if (system == processes.end())
        return std::nullopt;
    auto found = system->second->flows.find(flow_id);
    if (found == system->second->flows.end())
        return std::nullopt;
    const std::pair<std::uint64_t, std::uint64_t> counters{found->second.bytes_a, found->second.bytes_b};
    close_flow(system, flow_id, false);
    return counters;
}

void app_mng_t::expire_stale()
{
    const std::uint64_t now = libcore::clock::mono_ms();
    if (now < next_expiry_ms)
        return;
    // Set before the work, so that the next pass comes a full interval after this one.
    next_expiry_ms = now + expiry_interval_ms;
    std::unique_lock<std::mutex> lk(lock);
    for (auto process = processes.begin(); process != processes.end();) {
        // Taken first, because closing the last stale flow may erase the process this iterator
        // stands on.
        auto next = std::next(process);
        // The ids are collected before any flow is closed, since closing erases from the map being
        // walked. A process goes only with its last flow, so it is still there for each id in the
        // list.
        std::vector<std::uint64_t> stale;
        for (const auto& [id, flow] : process->second->flows) {
            if (now - flow.last_seen_ms >= flow_idle_limit_ms)
                stale.push_back(id);
        }
        for (const auto id : stale)
            close_flow(process, id, false);  // erases the process with its last flow
        process = next;
    }
}

// ---- blocked connections and modifiers

void app_mng_t::on_blocked_flows(std::vector<data::blocked_flow_info_t>& records)
{
    std::unique_lock<std::mutex> lk(lock);
    for (auto& rec : records) {
        const std::uint64_t pid = rec.flow_info.pid();
        // Without an owner or a path no program can be named, so such a record is left out.
        if (pid == flows::system_process_id || rec.application_path.empty())
            continue;
        pkt::flow_info_t flow = rec.flow_info;
        bool is_new = false;
        // Not kept in the map: no process holds this application here, so nothing would drop it
        // again. The next blocked connection finds it in the stores.
        auto app = find_or_add_app(pid, rec.application_path, false, is_new);
        if (!app)
            continue;
        if (is_new) {
            queue_resolve(app->info);
            push_app_action(pkt::application_action_t::added_k, app->info);
        }
        flow.set_app_id(app->info.app().id());
        auto* f = flow.mutable_flow();
        auto* host = f->mutable_remote()->mutable_host();
        // Makes the address present, if empty, so the queued message has the field either way.
        if (!host->has_addr())
            host->mutable_addr();
        tools::geoip_resolver_t::instance().resolve_ip(host->addr(), *f->mutable_remote()->mutable_region());
        tools::data_typer_t::instance().type_flow(*f, app->info);
        push_blocked_flow_action(flow);
    }
}

void app_mng_t::on_traffic_modifier(const pkt::traffic_modifier_t& modifier)
{
    if (modifier.type() != pkt::traffic_modifier_t::incognito_k)
        return;
    std::unique_lock<std::mutex> lk(lock);
    store_flag = modifier.stop() == 0;
}

// ---- helper pass

void app_mng_t::queue_resolve(const pkt::application_info_t& info)
{
    // The system's application has no path, so there is no program to resolve.
    if (info.nt_path().empty())
        return;
    app_resolve_request_t request;
    request.path = libcore::le_bytes_to_wstr(info.nt_path());
    request.info = info;
    post_to(resolve_queue, std::move(request));
}

// Takes the waiting requests and resolves them without the register's lock, as that may be slow
// and batches must go on meanwhile. The lock is taken only to write the results back.
void app_mng_t::store_applications()
{
    std::vector<app_resolve_request_t> queued;
    {
        std::unique_lock<std::mutex> lk(resolve_queue);
        queued.swap(resolve_queue);
    }
    // The queue has been emptied by now, so requests do not pile up while there is no resolver.
    if (!resolver)
        return;
    std::vector<pkt::application_info_t> resolved;
    for (auto& request : queued) {
        if (resolver->resolve_app(request))
            resolved.push_back(std::move(request.info));
    }
    if (resolved.empty())
        return;
    std::unique_lock<std::mutex> lk(lock);
    for (const auto& info : resolved) {
        push_app_action(pkt::application_action_t::changed_k, info);
        // The entry may have been dropped while it was being resolved, or never kept. Clients and
        // stores get the result in either case, and the map only where the same application is
        // still under the key.
        auto found = apps.find(info.nt_path_hash());
        if (found != apps.end() && same_identity(found->second->info, info))
            found->second->info = info;
        stores->update_app(info);
    }
}

// Milliseconds until expire_stale has work again: with the next expiry at 5,000 and `now` at 2,000
// it is 3,000, and 0 once it is due.
std::uint64_t app_mng_t::next_due_ms(std::uint64_t now) const
{
    return next_expiry_ms > now ? next_expiry_ms - now : 0;
}

// What the first steps queue is handed over in the same pass. Applications go before processes and
// processes before flows, so whoever receives them meets an application before the entries that
// carry its id.
void app_mng_t::process()
{
    store_applications();
    process_requests();
    expire_stale();
    hand_over(app_actions, &complete_handlers_t::on_app_actions);
    hand_over(process_actions, &complete_handlers_t::on_process_actions);
    hand_over(flow_actions, &complete_handlers_t::on_flow_actions);
    hand_over(blocked_flow_actions, &complete_handlers_t::on_blocked_flow_actions);
}

// Swaps the queue out under its own lock and calls back after releasing it, so producers don't
// wait for the callback. The callback gets the vector itself and may take its contents. Without
// callbacks the actions are discarded, which keeps the queue from growing.
template <typename A>
void app_mng_t::hand_over(libcore::common::cont::lockable_cont_t<std::vector<A>>& queue,
                          std::function<void(std::vector<A>&)> complete_handlers_t::*callback)
{
    std::vector<A> taken;
    {
        std::unique_lock<std::mutex> lk(queue);
        taken.swap(queue);
    }
    if (taken.empty() || !callbacks)
        return;
    std::unique_lock<std::mutex> lk(callbacks->lock);
    auto& fn = (*callbacks).*callback;
    if (fn)
        fn(taken);
}

void app_mng_t::push_app_action(pkt::application_action_t_action_e action, const pkt::application_info_t& info)
{
    pkt::application_action_t msg;
    msg.set_action(action);
    *msg.mutable_info() = info;
    post_to(app_actions, std::move(msg));
}

void app_mng_t::push_process_action(pkt::process_action_t_action_e action, const pkt::process_info_t& info)
{
    pkt::process_action_t msg;
    msg.set_action(action);
    *msg.mutable_info() = info;
    post_to(process_actions, std::move(msg));
}

namespace {
// Spare actions kept for the next batches: about a second's updates at a few thousand flows.
constexpr std::size_t spare_actions_max = 4096;
}  // namespace

// Takes back used messages so that later batches can fill them again. An empty store swaps the
// whole vector in; otherwise messages are moved over until the limit. With 3,000 held and 2,000
// returned, 1,096 are kept and the rest are freed with `used`.
void app_mng_t::recycle_flow_actions(std::vector<pkt::flow_action_t>&& used)
{
    std::lock_guard<std::mutex> g(spare_lock);
    if (spare_actions.empty() && used.size() <= spare_actions_max) {
        spare_actions.swap(used);
        return;
    }
    for (auto& a : used) {
        if (spare_actions.size() >= spare_actions_max)
            break;
        spare_actions.push_back(std::move(a));
    }
}

void app_mng_t::release_spare_actions()
{
    // Declared before the locks, so the messages are freed after both are released. The locks are
    // taken one after the other, as on_driver_flows takes `spare_lock` while holding `lock` and
    // the reverse nesting could deadlock.
    std::vector<pkt::flow_action_t> spare, left;
    {
        std::lock_guard<std::mutex> g(spare_lock);
        spare.swap(spare_actions);
    }
    std::unique_lock<std::mutex> lk(lock);
    left.swap(batch_actions);
}

// The two parts are counted under separate locks, so a batch starting in between can make the sum
// inexact.
std::size_t app_mng_t::spare_flow_actions()
{
    std::size_t n = 0;
    {
        std::lock_guard<std::mutex> g(spare_lock);
        n = spare_actions.size();
    }
    std::unique_lock<std::mutex> lk(lock);
    return n + batch_actions.size();
}

pkt::flow_action_t app_mng_t::new_flow_action()
{
    // The batch's spares are for use under `lock` during a batch; otherwise a fresh message is
    // made.
    if (!batching || batch_actions.empty())
        return {};
    pkt::flow_action_t msg(std::move(batch_actions.back()));
    batch_actions.pop_back();
    // Clear keeps the sub-messages and the strings' room: filling them again allocates nothing.
    msg.Clear();
    return msg;
}

void app_mng_t::push_flow_action(pkt::flow_action_t_action_e action, const pkt::flow_info_t& info)
{
    pkt::flow_action_t msg = new_flow_action();
    msg.set_action(action);
    *msg.mutable_info() = info;
    queue_flow_action(std::move(msg));
}

void app_mng_t::push_flow_action(pkt::flow_action_t_action_e action, pkt::flow_info_t&& info)
{
    pkt::flow_action_t msg = new_flow_action();
    msg.set_action(action);
    *msg.mutable_info() = std::move(info);
    queue_flow_action(std::move(msg));
}

// Tells the short updates of push_flow_update from whole ones by the local end, which the short
// form leaves out.
bool app_mng_t::counters_only(const pkt::flow_action_t& action)
{
    return action.action() == pkt::flow_action_t::updated_k && !action.info().flow().has_local();
}

// A whole update repeats the entire flow. The short form has what identifies it, the two totals
// and the type if set, so the receiver must already know the flow from its added action.
void app_mng_t::push_flow_update(const pkt::flow_info_t& info, bool whole)
{
    if (whole) {
        push_flow_action(pkt::flow_action_t::updated_k, info);
        return;
    }
    pkt::flow_action_t msg = new_flow_action();
    msg.set_action(pkt::flow_action_t::updated_k);
    auto* to = msg.mutable_info();
    to->set_pid(info.pid());
    to->set_app_id(info.app_id());
    to->set_bytes_a(info.bytes_a());
    to->set_bytes_b(info.bytes_b());
    auto* f = to->mutable_flow();
    f->set_id(info.flow().id());
    if (info.flow().has_type())
        *f->mutable_type() = info.flow().type();
    queue_flow_action(std::move(msg));
}

// Wakes the receiver only when the queue goes from empty to filled, since one hand-over takes
// everything. During a batch even that is put off: 500 updates lead to one wake from
// release_flow_wake.
void app_mng_t::queue_flow_action(pkt::flow_action_t&& msg)
{
    bool first = false;
    {
        std::unique_lock<std::mutex> lk(flow_actions);
        // Each hand-over takes the queue's storage along: room for as many as the last
        // pull left saves growing it again step by step (thousands at churn).
        if (flow_actions.capacity() == 0)
            flow_actions.reserve(last_flow_actions);
        first = flow_actions.empty();
        if (first && flow_wake_held) {
            flow_wake_owed = true;
            first = false;
        }
        flow_actions.push_back(std::move(msg));
    }
    // Per batch, not per item, as post_to.
    if (first && on_posted)
        on_posted();
}

void app_mng_t::push_blocked_flow_action(const pkt::flow_info_t& info)
{
    pkt::blocked_flow_action_t msg;
    msg.set_action(pkt::blocked_flow_action_t::blocked_k);
    *msg.mutable_info() = info;
    post_to(blocked_flow_actions, std::move(msg));
}

// ---- what the register holds

std::size_t app_mng_t::process_count()
{
    std::unique_lock<std::mutex> lk(lock);
    return processes.size();
}

std::size_t app_mng_t::app_count()
{
    std::unique_lock<std::mutex> lk(lock);
    return apps.size();
}

// Flows are held by their processes, so the total is summed over them under the lock at each call.
std::size_t app_mng_t::flow_count()
{
    std::unique_lock<std::mutex> lk(lock);
    std::size_t n = 0;
    for (const auto& [key, process] : processes)
        n += process->flows.size();
    return n;
}

bool app_mng_t::storage_flag()
{
    std::unique_lock<std::mutex> lk(lock);
    return store_flag;
}

}  // namespace zorvane::service::manager
