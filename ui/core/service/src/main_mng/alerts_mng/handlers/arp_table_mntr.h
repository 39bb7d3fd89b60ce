#pragma once
// Handler 7, ARP spoofing: polls the neighbour table of Ethernet and wireless
// links and alerts when an IP address answers with another hardware address
// than at the last poll. Entries that went stale still count with their last
// address: Linux turns them stale within tens of seconds, and skipping them
// would let a changed address slip through as a departure and an arrival.
// When the network manager has brought up a connection since the last poll (the
// machine joined a network: another one's gateway may well share the address), the
// table read then is a new baseline, not a change; likewise at start when a connection
// profile is up that was not when the table was kept.
#include <main_mng/alerts_mng/handlers/base_handler.h>
#include <main_mng/alerts_mng/handlers/read_failures.h>

#include <libcore/common/cont/lockable_cont.h>
#include <libcore/time/periodic.h>
#include <libplatform/connectivity/networks.h>
#include <libplatform/net/net.h>

#include <boost/asio/ip/address.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace zorvane::service::manager::alerts::handlers {

class arp_table_mntr_t : public base_handler_t {
public:
    using mac_t = std::array<std::uint8_t, 6>;
    using reader_ptr_t = std::shared_ptr<libplatform::net::net_reader_t>;
    using networks_ptr_t = std::shared_ptr<libplatform::connectivity::networks_t>;

    static constexpr int id_k = kind_id<libpkt::alerts::arp_table_mntr_t>();
    static constexpr std::uint32_t importance_k = 5;
    static constexpr std::uint64_t check_interval_ms_k = 10000;
    static constexpr std::uint64_t save_interval_ms_k = 60000;

    class arp_record_t {
    public:
        virtual ~arp_record_t() = default;
        // False for a family other than IPv4 and IPv6. An IPv6 link-local
        // address keeps its interface as the scope id.
        bool set_address(const libplatform::net::neighbour_t& n);
        // Six zero bytes unless exactly six bytes that are not all zero.
        bool set_mac(const std::uint8_t* bytes, std::size_t length);
        boost::asio::ip::address address;
        mac_t mac{};
    };
    struct arp_record_cmp_t {
        bool operator()(const arp_record_t& a, const arp_record_t& b) const { return a.address < b.address; }
    };
    using records_t = std::set<arp_record_t, arp_record_cmp_t>;
    class arp_diff_t {
    public:
        virtual ~arp_diff_t() = default;
        int kind = 0;  // 1 new, 2 gone, 3 another hardware address
        boost::asio::ip::address address;
        mac_t mac{};
        mac_t new_mac{};
    };

    // Null reader or networks: the system's.
    explicit arp_table_mntr_t(std::shared_ptr<base_core_t> core, reader_ptr_t reader = nullptr,
                              networks_ptr_t networks = nullptr);
    ~arp_table_mntr_t() override;

    bool startup() override;
    void shutdown() override;
    void handle(const events::event_ptr_t& event) override;
    void on_timer(const std::uint64_t& now_ms) override;
    void load_cache(const bytes_t& cache) override;

    static void calc_diff(const records_t& old_set, const records_t& new_set, std::vector<arp_diff_t>& diffs);

    // For tests.
    std::size_t held();

private:
    bool read_arp_table(records_t& into);
    // False when no network manager answered; `joined`: a network was joined since the
    // last answer.
    bool ask_networks(bool& joined);
    void check_arp_table();
    void raise_alerts(const std::vector<arp_diff_t>& diffs);
    void raise_arp_alert(const arp_diff_t& diff);
    void save_cache();

    reader_ptr_t reader;
    networks_ptr_t networks;
    // The network manager's activations at the last answer; none before the first.
    std::set<std::string> activations;
    bool activations_known = false;
    // Their connection profiles; those kept with the restored table.
    std::set<std::string> profiles;
    std::set<std::string> kept_profiles;
    libcore::common::cont::lockable_cont_t<records_t> records;
    bool modified = false;
    libcore::clock::periodic_t check_timer{check_interval_ms_k};
    libcore::clock::periodic_t save_timer{save_interval_ms_k};
    read_failures_t failures{
        "zorvane::service::manager::alerts::handlers::arp_table_mntr_t: reading the neighbour table"};
};

}  // namespace zorvane::service::manager::alerts::handlers
