/*
 * Gathers host names with their addresses in blocks and keeps the current period as a linked
 * in-memory cache, with a database storage behind it for the stored periods. A caller takes a
 * block from begin_block, fills it through its add methods and passes it to commit_block. Blocks,
 * cache and update are three separate stores: the first is a container with its own lock, the
 * other two are plain data. Results leave through callbacks: one given to start for updates, one
 * given with each select_hosts call.
 */
#pragma once
// Host names learned for remote addresses, one row per six-hour period, with
// the current period's row in memory.
#include <libcore/log/repeated.h>
#include <main_mng/db_handlers/db_handler.h>
#include <main_mng/db_handlers/common/limits.h>
#include <main_mng/db_handlers/db_storage.h>
#include <libpkt/proto/common/common.pb.h>

#include <libcore/common/cont/lockable_cont.h>
#include <libcore/time/periodic.h>

#include <boost/asio/ip/address.hpp>
#include <mutex>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace zorvane::service::data {

// One name with the addresses seen for it. The map key keeps an address to a single entry under
// this name, while the same address can still appear under other names.
class hostname_hosts_t {
public:
    virtual ~hostname_hosts_t() = default;
    libpkt::data::hostname_t hostname;
    std::map<boost::asio::ip::address, libpkt::data::host_info_t> hosts;
};

}  // namespace zorvane::service::data

namespace zorvane::service::manager::db {

class db_hostnames_t : public db_handler_t {
public:
    using address_t = boost::asio::ip::address;
    using update_callback_t = std::function<void(std::int64_t, libpkt::data::hostname_data_t&)>;
    using hosts_callback_t = std::function<void(unsigned, std::vector<libpkt::data::hostname_data_t>&)>;

    // In seconds, unlike the millisecond intervals: 86400 / 21600 gives four periods a day. With a
    // store interval of 1200 seconds, the timer makes at most about 18 stores in one period.
    static constexpr std::int64_t period_seconds = 21600;
    // The timer writes the cache at most this often.
    static constexpr std::uint64_t store_interval_ms = 1200000;

    // Has no lock of its own, so two threads must not fill the same block at once. Names are keyed
    // by a 64-bit id and carry their own address maps, apart from the block-wide address map.
    class block_t {
    public:
        explicit block_t(std::int64_t time_) : time(time_) {}
        virtual ~block_t() = default;

        void add_name(const libpkt::data::hostname_t& hostname, std::uint64_t id, const libpkt::data::host_info_t& info,
                      const address_t& addr);
        void add_addr(const libpkt::data::host_info_t& info, const address_t& addr);
        void add_host(const address_t& addr);

        std::int64_t time;
        std::map<std::uint64_t, data::hostname_hosts_t> names;
        std::map<address_t, libpkt::data::host_info_t> hosts;
    };

    class name_info_t;

    // One address of the cache, shared between the package's address map and the name it is linked
    // to. It starts as addr_state_new with no name.
    class addr_info_t {
    public:
        enum : std::int32_t { addr_state_new = 0, addr_state_done = 1, addr_state_named = 2 };
        virtual ~addr_info_t() = default;
        std::int32_t state = addr_state_new;
        // Weak because the name already owns its addresses through shared pointers; a shared
        // pointer back would form a cycle that is never freed. It must be locked before use and
        // gives null once the name is gone.
        std::weak_ptr<name_info_t> name;
        address_t addr;
        libpkt::data::host_info_t info;
    };

    class name_info_t {
    public:
        virtual ~name_info_t() = default;
        std::map<address_t, std::shared_ptr<addr_info_t>> addrs;
        libpkt::data::hostname_t hostname;
    };

    // Two indexes over the same objects, by address and by name id. Erasing an address from one
    // map doesn't free it while the other side still holds it, so both links have to be dropped.
    class hostname_package_t {
    public:
        virtual ~hostname_package_t() = default;
        std::map<address_t, std::shared_ptr<addr_info_t>> addrs;
        std::map<std::uint64_t, std::shared_ptr<name_info_t>> names;
        std::int64_t time = 0;
    };

    // Holds names only, with their hosts copied by value, so it shares no objects with the cache
    // and has no place for an address without a name.
    class update_package_t {
    public:
        virtual ~update_package_t() = default;
        std::map<std::uint64_t, data::hostname_hosts_t> names;
        std::int64_t time = 0;
    };

    static db_hostnames_t& instance();

    explicit db_hostnames_t(db_storage_t& storage);
    ~db_hostnames_t() override;

    bool start(const update_callback_t& callback);
    // The pointer comes by non-const reference, so the call can put another block in the caller's
    // variable.
    void begin_block(std::shared_ptr<block_t>& block, const std::int64_t& time);
    void commit_block(std::shared_ptr<block_t>& block);
    void select_hosts(std::int64_t start, std::int64_t stop, std::uint32_t id, const hosts_callback_t& callback);

    void cleanup() override;
    void on_timer() override;
    std::uint64_t next_due_ms(std::uint64_t now) const override;
    void process() override;

    bool is_enabled() const { return enabled; }

private:
    class db_cache_response_t;
    class db_hostnames_response_t;
    using handovers_t = std::vector<std::pair<std::int64_t, libpkt::data::hostname_data_t>>;

    void process_blocks(bool store);
    void load_cache(std::int64_t period, libpkt::data::hostname_data_t& data);
    void add_to_update(const block_t& block, handovers_t& handovers);
    void add_to_cache(block_t& block);
    void flush_update(handovers_t& handovers);
    void prune_cache();
    void merge_names(block_t& block);
    void mark_hosts(const block_t& block);
    void store_cache();
    void store_unstored();
    std::vector<std::uint8_t> pack_cache() const;
    void link_addr(const std::shared_ptr<addr_info_t>& addr, const std::shared_ptr<name_info_t>& name);
    void unlink_addr(const std::shared_ptr<addr_info_t>& addr);
    void select_range(std::int64_t lo, std::int64_t hi, std::uint32_t id, const hosts_callback_t& callback);
    void hand_over(handovers_t& handovers);

    db_storage_t& storage;
    libcore::common::cont::lockable_cont_t<std::vector<std::shared_ptr<block_t>>> blocks;
    std::mutex lock;
    hostname_package_t cache;
    update_package_t update;
    update_callback_t callback;
    libcore::clock::periodic_t check_timer{flush_interval_ms};
    // Every store, whoever makes it, holds the timer's next one off.
    libcore::clock::periodic_t store_timer{store_interval_ms};
    libcore::clock::periodic_t purge_timer{purge_interval_ms};
    // The latest period the cache has held; going back to one at or before it
    // (the clock was set back) adds the cache to that period's stored row.
    std::int64_t high_period = 0;
    bool merge_period = false;
    // The cache has merged blocks that no store has written yet.
    bool unstored = false;
    // Atomic so that is_enabled can read it from another thread without taking the mutex.
    std::atomic<bool> enabled{false};
    bool queue_full = false;
    libcore::log::repeated_t full_log{libcore::log::ERROR};
};

}  // namespace zorvane::service::manager::db
