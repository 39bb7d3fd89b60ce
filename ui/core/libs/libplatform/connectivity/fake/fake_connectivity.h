#pragma once
// A scriptable connection for tests: the next checks answer what was set, or fail.
#include <libplatform/connectivity/connectivity.h>

#include <mutex>

namespace zorvane::libplatform::connectivity {

class fake_connectivity_t : public connectivity_t {
public:
    bool check(bool& connected) override;

    void set(bool connected);
    void fail(bool fail);
    int checks() const;

private:
    mutable std::mutex mutex_;
    bool connected_ = true;
    bool fail_ = false;
    int checks_ = 0;
};

}  // namespace zorvane::libplatform::connectivity
