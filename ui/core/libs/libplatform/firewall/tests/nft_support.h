#pragma once
// What the namespace tests of the nftables backend need of the kernel, and a look at
// the tables present, both through a session of the backend's own.
#include <libplatform/firewall/linux/nft_session.h>

#include <unistd.h>

#include <string>

namespace zorvane::libplatform::firewall::testing {

// nf_tables (a table named `probe_table` made and deleted) and the queue and log
// families of nfnetlink; `why` names what is missing.
inline bool kernel_support(const std::string& probe_table, std::string& why)
{
    lnx::nft_session_t s;
    error_t error;
    if (!s.open(error) || !s.run(R"({"nftables":[{"add":{"table":{"family":"inet","name":")" + probe_table +
                                     R"("}}},)"
                                     R"({"delete":{"table":{"family":"inet","name":")" +
                                     probe_table + R"("}}}]})",
                                 error)) {
        why = "nf_tables: " + error.text();
        return false;
    }
    for (const char* p : {"/proc/net/netfilter/nfnetlink_queue", "/proc/net/netfilter/nfnetlink_log"})
        if (::access(p, F_OK) != 0) {
            why = p;
            return false;
        }
    return true;
}

// True when a table of that name exists in the calling thread's namespace.
inline bool has_table(const std::string& name)
{
    lnx::nft_session_t s;
    error_t error;
    std::string out;
    return s.open(error) && s.run(R"({"nftables":[{"list":{"tables":null}}]})", error, &out) &&
           out.find("\"" + name + "\"") != std::string::npos;
}

}  // namespace zorvane::libplatform::firewall::testing
