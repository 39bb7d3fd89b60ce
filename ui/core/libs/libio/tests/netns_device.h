#pragma once
// The Linux device opened from inside namespace a of a namespace pair the test makes,
// closed and removed again in reverse order.
#include <libio/io.h>
#include <libplatform/device/device.h>
#include <libplatform/device/registration.h>
#include <libplatform/testing/netns.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

namespace zorvane::libio::testing {

class netns_device_t {
public:
    netns_device_t() = default;
    netns_device_t(const netns_device_t&) = delete;
    netns_device_t& operator=(const netns_device_t&) = delete;
    ~netns_device_t()
    {
        if (!closed_)
            close();
    }

    // Why the device cannot be tried here (no ip program, no conntrack); empty when it can.
    static std::string missing()
    {
        if (!libplatform::testing::have_program("ip"))
            return "needs the ip program (iproute2) to make network namespaces";
        if (::access("/proc/sys/net/netfilter/nf_conntrack_acct", F_OK) != 0)
            return "this kernel has no conntrack (module nf_conntrack not loaded)";
        return {};
    }

    // A runtime folder made from `runtime_template` (ending in XXXXXX), namespaces
    // "<tag>a" and "<tag>b", and the calling thread moved into a.
    bool enter(std::string runtime_template, const std::string& tag)
    {
        if (!::mkdtemp(runtime_template.data()))
            return false;
        runtime = runtime_template;
        // Process events come only in the initial namespace, where the test starts.
        home_ns = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        ns = std::make_unique<libplatform::testing::netns_pair_t>(tag);
        if (!ns->create())
            return false;
        inside = std::make_unique<libplatform::testing::in_netns_t>(ns->a);
        return inside->ok;
    }

    // The device's set-up, then the device opened through the library.
    bool open(std::uint32_t& error)
    {
        libplatform::device::linux_options_t opt;
        opt.runtime_dir = runtime;
        opt.socket_owners = socket_owners;
        opt.tcp_counts_from_sockets = tcp_counts_from_sockets;
        // The far namespace is the resolver: its replies name addresses.
        opt.dns_resolvers_from_resolved = false;
        opt.dns_resolv_conf = runtime + "/resolv.conf";
        std::ofstream(opt.dns_resolv_conf) << "nameserver " << ns->addr_b() << "\n";
        if (home_ns >= 0)
            opt.process_events_netns = "/proc/self/fd/" + std::to_string(home_ns);
        reg = libplatform::device::make_linux_registration(opt);
        libplatform::error_t failed;
        if (!reg->start(failed)) {
            error = static_cast<std::uint32_t>(failed.code);
            return false;
        }
        use_device(libplatform::device::make_linux_device(opt));
        return open_driver(error);
    }

    // Once; the destructor does it when the test did not.
    void close()
    {
        closed_ = true;
        close_driver();
        use_device(nullptr);
        if (reg)
            reg->stop();
        reg.reset();
        inside.reset();
        ns.reset();
        if (home_ns >= 0)
            ::close(home_ns);
        home_ns = -1;
        if (!runtime.empty()) {
            ::unlink((runtime + "/zvcallout.lock").c_str());
            ::rmdir(runtime.c_str());
            runtime.clear();
        }
    }

    // Where the device takes socket owners from (the device's setting).
    std::string socket_owners = "auto";
    bool tcp_counts_from_sockets = true;
    std::string runtime;
    std::unique_ptr<libplatform::testing::netns_pair_t> ns;
    std::unique_ptr<libplatform::testing::in_netns_t> inside;
    std::unique_ptr<libplatform::device::registration_t> reg;

private:
    bool closed_ = false;
    int home_ns = -1;
};

}  // namespace zorvane::libio::testing
