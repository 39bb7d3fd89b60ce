#pragma once
// Scriptable adapters and servers for tests: the next reads return what was
// set, or fail; the number of reads is counted.
#include <libcore/threads/mutex.h>
#include <libplatform/dns_servers/dns_servers.h>

namespace zorvane::libplatform::dns_servers {

class fake_dns_servers_t : public dns_servers_reader_t {
public:
    bool read(std::vector<dns_adapter_t>& adapters) override;

    void set(std::vector<dns_adapter_t> adapters);
    void fail(bool fail);
    int reads() const;

private:
    mutable libcore::threads::mutex_t mutex_;
    std::vector<dns_adapter_t> adapters_ GUARDED_BY(mutex_);
    bool fail_ GUARDED_BY(mutex_) = false;
    int reads_ GUARDED_BY(mutex_) = 0;
};

}  // namespace zorvane::libplatform::dns_servers
