/*
 * Gives each of the service's threads its start, its stop and its repeated cycle. A cycle enters
 * at thread_proc, which picks the work by thread id and then sets how long the thread may sleep.
 * WORKER steps the managers and, on two separate paces, runs their timers and collects DNS
 * replies; the puller thread reads flow records on a one-second grid; DATABASE drives the storage
 * handlers, while STATS drains the traffic storage's queue. The running flag holds back the WORKER
 * timers and the database work until the service is up.
 */
#include <main_mng/main_mng.h>

#include <main_mng/alerts_mng/alerts_mng.h>
#include <main_mng/app_mng/app_mng.h>
#include <main_mng/config_mng/config_mng.h>
#include <main_mng/db_handlers/alerts/db_alerts.h>
#include <main_mng/db_handlers/app_info/db_app_info.h>
#include <main_mng/db_handlers/filter/db_filter.h>
#include <main_mng/db_handlers/hostname/db_hostnames.h>
#include <main_mng/db_handlers/ipnet/db_ipnet.h>
#include <main_mng/db_handlers/modifiers/db_modifiers.h>
#include <main_mng/db_handlers/traffic_stats/db_traffic_storage.h>
#include <main_mng/filter_mng/filter_mng.h>
#include <main_mng/hostname_mng/hostname_mng.h>
#include <main_mng/io_mng/io_mng.h>
#include <main_mng/ipnet_mng/ipnet_mng.h>
#include <main_mng/network_mng/network_mng.h>
#include <main_mng/sessions_mng/sessions_mng.h>

#include <libcore/time/clock.h>
#include <libcore/time_str.h>
#include <libio/io.h>
#include <libproto/dns/chain.h>
#include <libproto/dns/parser.h>

#include <boost/asio/ip/address_v4.hpp>

#include <algorithm>

namespace zorvane::service {

namespace {

namespace mng = service::manager;
namespace db = service::manager::db;
using libcore::threads::thread_info_t;

constexpr std::uint64_t grid_ms = 1000;
// Shorter than the grid step, so that after a restart the puller wakes before the new mark and
// closes in on it in short sleeps.
constexpr std::uint64_t restart_wait_ms = 700;
// Also lets a late puller catch up: if the next mark has already passed, it pulls again after 100
// ms and not after a full second.
constexpr std::uint64_t after_pull_wait_ms = 100;
// STATS has no timer of its own: it runs when a block is queued (on_queued wakes it);
// the wait is only a backstop.
constexpr std::uint32_t stats_idle_ms = 60'000;
// WORKER, HELPER and DATABASE sleep to their next timer and are woken where work is
// posted to them; they still look at least this often, so that work posted where no
// wake was wired waits no longer than the WORKER's own once-a-second timer.
constexpr std::uint64_t posted_backstop_ms = 1000;
// Before the service runs (and after it stopped) the cycles skip their work.
constexpr std::uint32_t not_running_wait_ms = 100;

// The minimum is taken in 64 bits before the cast, so a wait of UINT64_MAX, meaning nothing is
// due, becomes 1000 and is not cut down to an arbitrary 32-bit value.
std::uint32_t capped_wait(std::uint64_t due_ms)
{
    return static_cast<std::uint32_t>(std::min(due_ms, posted_backstop_ms));
}

}  // namespace

// The base class starts first, and if it fails the manager's own start is not tried. For the three
// threads with a start step, that step's result is the result of the whole start.
bool main_mng_t::on_thread_started(thread_info_t& info)
{
    if (!thread_mng_t::on_thread_started(info))
        return false;
    switch (info.id) {
    case worker_k:
        return mng::filter_mng_t::instance().on_worker_started();
    case helper_k:
        return mng::app_mng_t::instance().thread_startup();
    case alerts_k:
        return mng::alerts_mng_t::instance().do_startup();
    default:
        return true;
    }
}

void main_mng_t::on_thread_stopped(thread_info_t& info)
{
    switch (info.id) {
    case worker_k:
        mng::filter_mng_t::instance().on_worker_stopped();
        break;
    case helper_k:
        mng::app_mng_t::instance().thread_cleanup();
        break;
    case alerts_k:
        mng::alerts_mng_t::instance().do_shutdown();
        break;
    default:
        break;
    }
    // The base class stops last, the reverse of the start, so the manager's cleanup runs before
    // the thread's own.
    thread_mng_t::on_thread_stopped(info);
}

bool main_mng_t::thread_proc(thread_info_t& info)
{
    thread_mng_t::thread_proc(info);
    switch (info.id) {
    case worker_k:
        worker_proc();
        // The wait is worked out after the work, from a fresh clock reading, so time spent in the
        // cycle is not slept again.
        info.interval =
            running ? capped_wait(worker_due_ms(worker_pace, libcore::clock::mono_ms())) : not_running_wait_ms;
        break;
    case puller_k:
        // Needs no cap: pace_pull returns at most 700 ms.
        info.interval = static_cast<std::uint32_t>(pull_flows());
        break;
    case helper_k:
        mng::app_mng_t::instance().process();
        info.interval = capped_wait(mng::app_mng_t::instance().next_due_ms(libcore::clock::mono_ms()));
        break;
    case alerts_k:
        mng::alerts_mng_t::instance().on_timer();
        mng::alerts_mng_t::instance().process_events();
        info.interval = static_cast<std::uint32_t>(
            mng::alerts_mng_t::instance().get_core()->next_wait_ms(libcore::clock::mono_ms()));
        break;
    case stats_k:
        db::db_traffic_storage_t::instance().process();
        info.interval = stats_idle_ms;
        break;
    case database_k:
        database_proc();
        info.interval = running ? capped_wait(database_due_ms(libcore::clock::mono_ms())) : not_running_wait_ms;
        break;
    default:
        break;
    }
    return true;
}

void main_mng_t::worker_proc()
{
    // Timers come before the process() calls, so work that a timer step queues for one of them
    // need not wait for the next cycle.
    on_worker_timer();
    mng::hostname_mng_t::instance().process();
    mng::sessions_mng_t::instance().process();
    mng::config_mng_t::instance().notify_changes();
    mng::filter_mng_t::instance().process();
    mng::io_mng_t::instance().process();
    mng::ipnet_mng_t::instance()->process();
}

void main_mng_t::on_worker_timer()
{
    if (!running)
        return;
    bool timer = false;
    bool dns = false;
    pace_worker(worker_pace, timer, dns);
    if (timer) {
        mng::app_mng_t::instance().timer_step();
        mng::network_mng_t::instance().on_timer();
        mng::hostname_mng_t::instance().on_timer();
        mng::sessions_mng_t::instance().on_timer();
        mng::config_mng_t::instance().on_timer();
        mng::filter_mng_t::instance().on_timer();
        mng::io_mng_t::instance().on_timer();
        mng::ipnet_mng_t::instance()->on_timer();
        heap_trimmer.step(libcore::clock::mono_ms());
    }
    if (dns)
        pull_dns();
}

// Both paces are judged against one clock reading. They are independent: a cycle may find both
// due, one, or neither.
void main_mng_t::pace_worker(worker_pace_t& pace, bool& timer, bool& dns)
{
    const std::uint64_t now = libcore::clock::mono_ms();
    timer = pace.timer.due(now);
    dns = pace.dns.due(now);
}

// The nearer of the two decides: 400 ms to the timer and 150 ms to the DNS pull give 150.
std::uint64_t main_mng_t::worker_due_ms(const worker_pace_t& pace, std::uint64_t now)
{
    return std::min(pace.timer.wait_ms(now), pace.dns.wait_ms(now));
}

// Decides whether a flow pull is due and how long to sleep. With a restart at 5000 the mark is
// 6000: the looks at 5700, 5800 and 5900 each find it ahead, and the one at 6000 pulls. When pull
// comes back true the caller must call pulled(), or the same mark stays due.
std::uint64_t main_mng_t::pace_pull(pull_data_params_t& p, std::uint64_t now, std::int64_t t, bool& pull)
{
    pull = false;
    // Zero means no grid has been laid yet. A time before the last mark means the clock went back,
    // and waiting for the old mark could then take arbitrarily long.
    bool restart = p.last_pull_ms == 0 || now < p.last_pull_ms;
    if (!restart) {
        if (now < p.next_pull_ms) {
            const std::uint64_t r = p.next_pull_ms - now;
            // Sleeps in coarse, then fine steps, so a late wake-up does not overshoot the mark:
            // 900 ms ahead sleeps 500, 400 ahead sleeps 100, and 120 ahead sleeps exactly 120.
            if (r > 800)
                return 500;
            if (r > 150)
                return 100;
            return r;
        }
        // The subtraction cannot wrap, as now has reached the mark. A pull 300 ms late still
        // counts for its mark; one 1000 ms late or more drops the missed marks and lays a new
        // grid.
        restart = now - p.next_pull_ms >= grid_ms;
    }
    if (restart) {
        p.last_pull_ms = now;
        p.next_pull_ms = now + grid_ms;
        // The first pull on the new grid comes a second from now, so it is stamped with the next
        // second.
        p.sample_time = t + 1;
        return restart_wait_ms;
    }
    pull = true;
    return after_pull_wait_ms;
}

// Steps from the mark and not from the current time, so lateness does not add up: a pull due at
// 6000 and done at 6030 is followed by one due at 7000. Sample times stay consecutive until the
// grid restarts.
void main_mng_t::pulled(pull_data_params_t& p)
{
    p.last_pull_ms = p.next_pull_ms;
    p.next_pull_ms += grid_ms;
    p.sample_time += 1;
}

std::uint64_t main_mng_t::pull_flows()
{
    bool pull = false;
    const std::uint64_t wait = pace_pull(pull_params, libcore::now_ms(), libcore::clock::wall_seconds(), pull);
    if (!pull)
        return wait;
    // A failed read gives no sample for this second, yet the grid still moves on below, so the
    // next attempt is at the next mark.
    if (libio::get_flows_in_place(pulled_flows) == libio::result_ok)
        mng::app_mng_t::instance().on_driver_flows(pull_params.sample_time, pulled_flows);
    // The records are kept for the next pull; a burst's room goes once pulls are small again.
    if (pulled_flows.capacity() > 4096 && pulled_flows.size() < pulled_flows.capacity() / 8)
        std::vector<libio::flow_info_t>().swap(pulled_flows);
    pulled(pull_params);
    return wait;
}

// Turns raw DNS messages into name and IPv4 address pairs, one for each address found. Messages
// that do not parse, are not responses or carry an error code are skipped without ending the
// batch.
std::vector<main_mng_t::dns_record_t> main_mng_t::dns_records(const std::vector<std::vector<std::uint8_t>>& packets)
{
    std::vector<dns_record_t> records;
    const libproto::dns::parser_t parser;
    // One view and one chain for the batch: each message is read in place.
    libproto::dns::message_view_t reply;
    std::vector<libproto::dns::chain_address_t> answers;
    std::vector<std::string_view> chain;
    for (const auto& packet : packets) {
        // The size is checked before the cast, which would otherwise cut a larger length short.
        if (packet.size() > UINT32_MAX ||
            !parser.parse(packet.data(), static_cast<std::uint32_t>(packet.size()), reply) || !reply.is_response() ||
            reply.rcode() != 0)
            continue;
        // Only the question's own chain: anything else in the answers is what a forged
        // or poisoned reply adds.
        answers.clear();
        libproto::dns::chain_addresses(reply, answers, chain);
        for (auto& answer : answers)
            records.push_back({std::move(answer.name), boost::asio::ip::address_v4(answer.address)});
    }
    return records;
}

void main_mng_t::pull_dns()
{
    std::vector<std::vector<std::uint8_t>> packets;
    if (libio::get_dns_packets(packets) != libio::result_ok)
        return;
    auto records = dns_records(packets);
    if (records.empty())
        return;
    std::vector<mng::hostname_addrs_t> hosts;
    hosts.reserve(records.size());
    // One entry for each record, without merging: a name with two addresses is posted as two
    // entries of one address each.
    for (auto& r : records)
        hosts.emplace_back(std::move(r.name), std::vector<boost::asio::ip::address>{r.address});
    mng::hostname_mng_t::instance().post_hostname_addrs(hosts);
}

// The soonest wait among the handlers. With no handlers it stays UINT64_MAX, which capped_wait
// turns into 1000 ms.
std::uint64_t main_mng_t::database_due_ms(std::uint64_t now)
{
    std::uint64_t due = UINT64_MAX;
    for (const auto* h : database_handlers())
        due = std::min(due, h->next_due_ms(now));
    return due;
}

void main_mng_t::database_proc()
{
    if (!running)
        return;
    const auto handlers = database_handlers();
    // Every handler's timer runs, the traffic storage's too, before any queue is processed; only
    // that storage's process() is left to STATS.
    for (auto* h : handlers)
        h->on_timer();
    for (auto* h : handlers)
        // The traffic storage's queue is written by STATS.
        if (h != &db::db_traffic_storage_t::instance())
            h->process();
}

}  // namespace zorvane::service
