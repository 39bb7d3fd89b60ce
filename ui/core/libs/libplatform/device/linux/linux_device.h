/*
 * Declares the Linux device_t, which holds its conntrack access, local addresses, owner look-up,
 * DNS capture and flow table by value, so that they live exactly as long as the device. The thread
 * annotations make lock_ the guard of lock_fd, and a caller of lock_device or close_locked must
 * already hold it.
 */
#pragma once
#include <libcore/threads/mutex.h>
#include <libplatform/error.h>
#include <libplatform/device/device.h>
#include <libplatform/device/linux/conntrack.h>
#include <libplatform/device/linux/dns_capture.h>
#include <libplatform/device/linux/flow_table.h>
#include <libplatform/device/linux/owners.h>
#include <libplatform/os/local_addrs.h>
#include <libplatform/os/sock_diag.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace zorvane::libplatform::socket_owners {
// Forward declarations are enough for the unique_ptr and vector members below, but the constructor
// and destructor need the complete types, so both are only declared here and must be defined where
// those types are known.
class socket_owners_t;
struct socket_owner_t;
struct socket_counts_t;
}  // namespace zorvane::libplatform::socket_owners

namespace zorvane::libplatform::device::lnx {

class linux_device_t : public device_t {
public:
    explicit linux_device_t(const linux_options_t& options);
    ~linux_device_t() override;

    bool open(error_t& error) override;
    void close() override;
    bool is_open() const override;
    bool control(std::uint32_t code, std::uint8_t* out, std::uint32_t size, std::uint32_t& returned,
                 error_t& error) override;
    void stopping() override;

private:
    bool open_device(error_t& error);
    bool request(std::uint32_t code, std::uint8_t* out, std::uint32_t size, std::uint32_t& returned, error_t& error);
    bool lock_device(error_t& error) REQUIRES(lock_);
    bool pull_flows(std::uint8_t* out, std::uint32_t size, std::uint32_t& returned, error_t& error);
    void close_locked() REQUIRES(lock_);
    void start_socket_owners();
    void take_socket_owners();
    void count_by_sockets();
    void count_old_sockets();
    void report_unowned();

    linux_options_t options_;
    // Being mutable, it can also be taken in a const method such as is_open.
    mutable libcore::threads::mutex_t lock_;
    // Empty is -1 because 0 is a valid descriptor.
    int lock_fd GUARDED_BY(lock_) = -1;
    conntrack_t conntrack_;
    os::local_addrs_t addrs_;
    owners_t owners_;
    dns_capture_t dns_;
    flow_table_t flows_;
    // Members are destroyed in reverse order, so this object goes before flows_, owners_ and
    // conntrack_; keep that in mind when moving it.
    std::unique_ptr<socket_owners::socket_owners_t> sockets;
    std::vector<socket_owners::socket_owner_t> taken_;
    std::vector<owner_report_t> reports_;
    // TCP flows counted by their sockets; off after a read failed.
    bool counting_ = false;
    // The stopped device's counts were asked for (once per open).
    bool start_asked_ = false;
    os::sock_diag_t old_diag_;
    // Open while sockets from before the open are counted: their last counters at close.
    os::sock_diag_closes_t old_closes_;
    std::vector<os::diag_socket_t> closed_, closed_before_;
    bool closes_refused_ = false;  // once per open: the log says it once
    std::vector<socket_owners::socket_counts_t> counts_;
    std::vector<ct_key_t> counted_keys_;
    std::uint64_t next_report_ms = 0;
    std::uint64_t dropped_seen = 0;
    unowned_counts_t unowned;
};

}  // namespace zorvane::libplatform::device::lnx
