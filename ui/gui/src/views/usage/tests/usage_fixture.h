#pragma once
// The local connection's store signed in on a recording sink and filled as a service fills it:
// application names, and traffic records of one 600-second slot each.
#include "../../info/tests/info_fixture.h"

#include <libpkt/proto/network/network.pb.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace usage_test {

struct UtcZone {
    UtcZone()
    {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
};

struct Traffic {
    std::uint32_t app;
    std::string host;  // "10.0.0.1"
    std::uint64_t in = 0;
    std::uint64_t out = 0;
    std::uint32_t type = 3;  // traffic type; 0x1000 marks local traffic
};

// The info popups' store, with the usage lists' records.
struct LocalStore : info_test::LocalStore {
    // Applications by id and name; an empty name gives a record with neither name nor path.
    bool apps(const std::vector<std::pair<std::uint32_t, std::u16string>>& list);
    // One record of the 600-second series at `time` (a multiple of 600).
    bool traffic(std::int64_t time, const std::vector<Traffic>& records);
};

}  // namespace usage_test
