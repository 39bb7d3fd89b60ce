#pragma once
// Host names of the remote addresses that applications talk to, learned from
// captured DNS answers and from reverse look-ups, and the flows that go to
// each name. Changes go to the host-name store in blocks; the flows filed
// under each name go to the alerts engine after every worker step.
#include <main_mng/alerts_mng/data/hostname_flows.h>
#include <main_mng/db_handlers/hostname/db_hostnames.h>
#include <main_mng/hostname_mng/flow_index.h>
#include <main_mng/hostname_mng/hostname_addrs.h>
#include <main_mng/hostname_mng/lru_cache.h>

#include <libcore/common/cont/lockable_cont.h>
#include <libcore/time/periodic.h>
#include <libpkt/proto/common/common.pb.h>
#include <libsess/events/addr_hostnames.h>

#include <boost/asio/ip/address.hpp>
#include <boost/intrusive/list.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zorvane::service::manager {

class hostname_mng_t {
public:
    using address_t = boost::asio::ip::address;
    using block_t = db::db_hostnames_t::block_t;
    using block_ptr_t = std::shared_ptr<block_t>;
    using addr_hostnames_t = libsess::addr_hostnames_t;
    using hostname_flows_map_t = std::map<std::uint64_t, data::hostname_flows_t>;

    class name_info_t;
    class addr_info_t;

    // One tracked flow, in one block with its flow's wire form: after a burst of short
    // connections there are hundreds of thousands of them waiting for the purge, and
    // idle ones live as long as their connection. A record with a string of the bytes
    // in two maps took four blocks, 320 bytes a flow; this takes one of 128.
    class flow_info_t final {
    public:
        using list_hook_t =
            boost::intrusive::list_member_hook<boost::intrusive::link_mode<boost::intrusive::normal_link>>;

        // A record with `flow` (a flow's wire form) as its own.
        static std::unique_ptr<flow_info_t> make(std::uint64_t id, std::uint64_t process_id, std::int32_t app_id,
                                                 const libpkt::data::flow_t& flow);
        ~flow_info_t() = default;
        flow_info_t(const flow_info_t&) = delete;
        flow_info_t& operator=(const flow_info_t&) = delete;
        static void operator delete(void* p) { ::operator delete(p); }

        std::uint64_t process_id = 0;
        std::uint64_t id = 0;
        // The entry of the flow's remote address, which keeps it in its open or closed
        // flows: an address with flows never leaves the cache, so it outlives them.
        addr_info_t* addr = nullptr;
        flow_info_t* next_by_id = nullptr;  // the manager's index
        list_hook_t in_addr;
        std::int32_t app_id = -1;
        std::uint32_t closed : 1 = 0;
        std::uint32_t flow_size : 31 = 0;

        // The flow as it was tracked.
        std::string_view flow() const { return {reinterpret_cast<const char*>(this + 1), flow_size}; }
        // The record as a report files it (the flow, process id and application id).
        data::shared_flow_info_t filed() const;

    private:
        struct trailing_t {
            std::size_t bytes;
        };
        flow_info_t() = default;
        static void* operator new(std::size_t base, trailing_t t) { return ::operator new(base + t.bytes); }
    };

    using flow_list_t = boost::intrusive::list<
        flow_info_t, boost::intrusive::member_hook<flow_info_t, flow_info_t::list_hook_t, &flow_info_t::in_addr>,
        boost::intrusive::constant_time_size<true>>;

    class addr_info_t {
    public:
        virtual ~addr_info_t() = default;
        address_t addr;
        libpkt::data::host_info_t host;
        boost::weak_ptr<name_info_t> name;
        // The address's flows that are not closed, and those closed and kept until the
        // purge; the manager's index owns them.
        flow_list_t open_flows;
        flow_list_t closed_flows;
        // 0 nothing known of its name yet, 1 linked to a name, 2 a look-up found none.
        std::int32_t state = 0;
    };

    class name_info_t {
    public:
        virtual ~name_info_t() = default;
        std::map<address_t, boost::shared_ptr<addr_info_t>> addrs;
        std::uint64_t hash = 0;
        // 1 created from a reverse look-up, 2 from a DNS reply.
        std::int32_t flags = 0;
        libpkt::data::hostname_t hostname;
        std::string name;
    };

    class resolved_host_info_t {
    public:
        virtual ~resolved_host_info_t() = default;
        std::vector<addr_hostnames_t> addr_hostnames;
        std::vector<hostname_addrs_t> hostname_addrs;
        // 1 reverse look-up results, 2 DNS reply results.
        std::int32_t flags = 0;
    };

    // What the manager keeps of one flow action: a new flow with the record its
    // reports file, or the id of a closed flow.
    struct flow_change_t {
        bool closed = false;
        std::uint64_t id = 0;
        std::uint64_t process_id = 0;
        std::int32_t app_id = -1;
        data::shared_flow_info_t info;  // new flows only
    };

    class flow_event_t {
    public:
        virtual ~flow_event_t() = default;
        std::int32_t kind = 0;  // 1: flow actions
        std::vector<flow_change_t> changes;
    };

    class complete_handlers_t {
    public:
        virtual ~complete_handlers_t() = default;
        // With a report the manager no longer holds: the receiver may take it over.
        std::function<void(hostname_flows_map_t&)> on_hostname_flows;
    };

    // What the manager calls outside itself. The service's instance uses the
    // host-name store and the GeoIP database; the main manager sets the
    // look-up request; tests put recorders everywhere.
    class links_t {
    public:
        std::function<void(const address_t&)> request_name_lookup;
        std::function<void(block_ptr_t&, std::int64_t)> begin_block;
        std::function<void(block_ptr_t&)> commit_block;
        std::function<void(const address_t&, libpkt::data::region_t&)> resolve_region;
    };

    class limits_t {
    public:
        // Address entries kept at most; a name lives only while it has an
        // address, so this bounds the names too.
        std::size_t max_addrs = 131072;
        // Entries looked at to make room for a new address.
        std::size_t evict_probes = 16;
        // A look-up that has not come back by then is given up: the address
        // counts as unnamed.
        std::uint64_t lookup_timeout_ms = 120000;
        // An address whose look-up found no name is asked again no sooner: every
        // flow to a resolver that refuses reverse look-ups would ask again, the
        // look-up itself being one.
        std::uint64_t unnamed_retry_ms = 3'600'000;
    };

    static constexpr std::int64_t addr_max_age_s = 900;
    static constexpr std::uint64_t sweep_interval_ms = 60000;

    static hostname_mng_t& instance();
    // The links of the service: the host-name store and GeoIP, no look-ups yet.
    static links_t service_links();

    // The service's links and limits.
    hostname_mng_t();
    explicit hostname_mng_t(links_t links);
    hostname_mng_t(links_t links, limits_t limits);
    virtual ~hostname_mng_t();
    hostname_mng_t(const hostname_mng_t&) = delete;
    hostname_mng_t& operator=(const hostname_mng_t&) = delete;

    // Before the worker runs.
    void set_name_lookup(std::function<void(const address_t&)> request);

    bool startup(boost::shared_ptr<complete_handlers_t> handlers);
    // The last drain at shut-down, after the last worker call.
    void stop();
    // Alias of stop, as the other managers name their stop hook.
    void cleanup() { stop(); }

    // Called when work for process is posted, from the posting thread; set before
    // the posting threads start.
    std::function<void()> on_posted;

    // Any thread.
    void post_hostname_addrs(std::vector<hostname_addrs_t>& results);
    void post_addr_hostnames(std::vector<addr_hostnames_t>& results);
    void post_flow_actions(const std::vector<libpkt::data::flow_action_t>& actions);
    // The same, and a new flow that closes later in the batch takes its record from its
    // close action, whose flow keeps only its id (the counters, pid and application
    // stay): for the caller whose closed flows need no more, and whose flows keep the
    // record they were added with.
    void take_flow_actions(std::vector<libpkt::data::flow_action_t>& actions);

    // WORKER.
    void process();
    void on_timer();

    static std::uint64_t hostname_hash(const std::string& name);

    // What the manager holds now (WORKER, or tests between calls).
    std::size_t addr_count() const { return addr_cache.size(); }
    std::size_t name_count() const { return name_cache.size(); }
    std::size_t flow_count() const { return flows.size(); }
    std::size_t pending_count() const { return pending_lookups.size(); }
    const addr_info_t* find_addr(const address_t& addr) const;
    const name_info_t* find_name(std::uint64_t hash) const;

private:
    using addr_ptr_t = boost::shared_ptr<addr_info_t>;
    using name_ptr_t = boost::shared_ptr<name_info_t>;
    using flow_map_t = flow_index_t<flow_info_t>;

    // Store block frame: false when the store is not ready (the batch is dropped).
    bool open_block(block_ptr_t& block);
    void close_block(block_ptr_t& block);

    void process_resolved_hosts();
    void process_addr_hostnames(std::vector<addr_hostnames_t>& results, block_t& block);
    void apply_addr_hostnames(addr_hostnames_t& result, block_t& block);
    void apply_hostname_addrs(hostname_addrs_t& result, block_t& block);
    void link_name(const addr_ptr_t& entry, const name_ptr_t& name);
    name_ptr_t unlink_name(const addr_ptr_t& entry);
    void store_address(const addr_ptr_t& entry, block_t& block);
    void report_address_flows(const addr_ptr_t& entry);
    data::hostname_flows_t& report_entry(const addr_info_t& entry);
    static void update_flow_hosts(const flow_list_t& flows, std::vector<data::filed_flows_t::value_type>& out);

    void process_flow_events();
    void process_flow_actions(const std::vector<flow_change_t>& changes, block_t& block);
    void track_flow(const flow_change_t& change, block_t& block);
    void close_flow(std::uint64_t flow_id, block_t& block);
    void report_flow_host(const flow_info_t& record, const data::shared_flow_info_t& info);

    // The flow actions' changes queued for the worker; `taken` gives, for each action, a
    // flow record to take over instead of copying it (or null).
    void post_flow_changes(const std::vector<libpkt::data::flow_action_t>& actions,
                           const std::vector<libpkt::data::flow_t*>& taken);

    void report_hostname_flows();
    bool can_expire_addr(std::int64_t time, addr_ptr_t& entry);
    void purge_flows();
    void expire_lookups(std::uint64_t now);
    void found_no_name(const address_t& addr);
    // Room for one more address; false when every entry looked at is held by flows.
    bool make_addr_room();

    libcore::common::cont::lockable_cont_t<std::vector<boost::shared_ptr<flow_event_t>>> flow_events;
    libcore::common::cont::lockable_cont_t<std::vector<boost::shared_ptr<resolved_host_info_t>>> resolved_hosts;
    lru_cache_t<address_t, addr_ptr_t> addr_cache;
    lru_cache_t<std::uint64_t, name_ptr_t> name_cache;
    flow_map_t flows;
    // Address -> when its look-up was asked (monotonic ms).
    std::map<address_t, std::uint64_t> pending_lookups;
    // Address -> when its look-up found no name (monotonic ms), kept past its entry's
    // expiry until it may be asked again.
    std::map<address_t, std::uint64_t> unnamed_since;
    libcore::clock::periodic_t expiry_timer{sweep_interval_ms};
    libcore::clock::periodic_t purge_timer{sweep_interval_ms};
    boost::shared_ptr<complete_handlers_t> handlers;
    hostname_flows_map_t hostname_flows;
    links_t links;
    limits_t limits;
};

}  // namespace zorvane::service::manager
