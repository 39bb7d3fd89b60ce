#pragma once
// Switches conntrack on for the device: the project's nftables table (a `ct state`
// rule makes the kernel track the namespace) and the accounting sysctl. The value
// found before is kept in the runtime folder, so a crashed run's change is undone.
#include <libplatform/device/registration.h>

#include <string>

namespace zorvane::libplatform::device::lnx {

inline constexpr const char* table_name = "zorvane_ct";

class conntrack_setup_t : public registration_t {
public:
    explicit conntrack_setup_t(const linux_options_t& options) : options_(options) {}
    ~conntrack_setup_t() override;

    bool start(error_t& error) override;
    void stop() override;

    // Runs one JSON batch through libnftables; false with nft's message in `message`.
    static bool run_nft(const std::string& json, std::string& message);

private:
    std::string saved_path() const;

    linux_options_t options_;
    bool active_ = false;
    std::string saved_acct;
};

}  // namespace zorvane::libplatform::device::lnx
