#pragma once
// A scriptable connection for tests: the next checks answer what was set, or fail.
#include <libcore/threads/mutex.h>
#include <libplatform/connectivity/connectivity.h>
#include <libplatform/connectivity/networks.h>

namespace zorvane::libplatform::connectivity {

class fake_connectivity_t : public connectivity_t {
public:
    bool check(bool& connected) override;

    void set(bool connected);
    void fail(bool fail);
    int checks() const;

private:
    mutable libcore::threads::mutex_t mutex_;
    bool connected_ GUARDED_BY(mutex_) = true;
    bool fail_ GUARDED_BY(mutex_) = false;
    int checks_ GUARDED_BY(mutex_) = 0;
};

// Scriptable joined networks: what `set` gave, or no manager; the questions are counted.
class fake_networks_t : public networks_t {
public:
    bool joined(std::vector<network_t>& out) override;

    void set(std::vector<network_t> networks);
    void fail(bool fail);
    int asks() const;

private:
    mutable libcore::threads::mutex_t mutex_;
    std::vector<network_t> networks_ GUARDED_BY(mutex_);
    bool fail_ GUARDED_BY(mutex_) = false;
    int asks_ GUARDED_BY(mutex_) = 0;
};

}  // namespace zorvane::libplatform::connectivity
