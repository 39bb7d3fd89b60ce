#pragma once
// One libnftables context for JSON batches, and the queue rule, which is written
// through libnftnl: the kernel's own queue expression where it has one, the
// xtables NFQUEUE target otherwise. Both talk to the network namespace of the
// thread that opened them.
#include <cstdint>
#include <string>

struct nft_ctx;

namespace zorvane::libplatform::firewall::lnx {

class nft_session_t {
public:
    nft_session_t() = default;
    ~nft_session_t();
    nft_session_t(const nft_session_t&) = delete;
    nft_session_t& operator=(const nft_session_t&) = delete;

    bool open(std::string& error);
    void close();
    // Runs one batch; false with nftables' message in `error`. `output` gets what
    // the batch lists.
    bool run(const std::string& json, std::string& error, std::string* output = nullptr);

    // Appends `queue num <queue> bypass` to the regular chain `chain` of the inet table.
    static bool add_queue_rule(const std::string& table, const std::string& chain, std::uint16_t queue,
                               std::string& error);

private:
    nft_ctx* _ctx = nullptr;
};

}  // namespace zorvane::libplatform::firewall::lnx
