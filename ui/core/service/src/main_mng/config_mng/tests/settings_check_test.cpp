/*
 * Table-driven checks that refuse_bad_ports splits a listener's port settings: accepted values
 * stay in the request, refused ones go to a second message, and the return value tells whether
 * anything was refused. One helper turns each row into protobuf messages, which are compared in
 * serialised form. A separate test covers a request that has no listener.
 */
#include <main_mng/config_mng/settings_check.h>

#include <gtest/gtest.h>

#include <optional>

using namespace zorvane::service::manager;
namespace pd = zorvane::libpkt::data;

namespace {

// An empty optional leaves the protobuf field unset, while 0 is set explicitly; the port zero row
// expects that 0 to be refused.
struct ports_t {
    std::optional<std::uint32_t> port, high, low;
};

pd::ctrl_service_settings_t with_ports(const ports_t& p)
{
    pd::ctrl_service_settings_t s;
    // This creates the submessage even when no port follows, so with_ports() never yields a
    // message without a listener.
    auto* m = s.mutable_main_listener();
    if (p.port)
        m->set_port(*p.port);
    if (p.high)
        m->set_high_port(*p.high);
    if (p.low)
        m->set_low_port(*p.low);
    return s;
}

struct case_t {
    const char* what;
    ports_t request;
    ports_t kept;     // what stays in the request
    ports_t refused;  // what goes into failed
};

}  // namespace

TEST(refuse_bad_ports, out_of_range_values_and_inverted_ranges)
{
    // Stored range is 7000..8000.
    const case_t cases[] = {
        {"good port", {7100, {}, {}}, {7100, {}, {}}, {}},
        {"port zero", {0u, {}, {}}, {}, {0u, {}, {}}},
        {"port above 65535", {70000u, {}, {}}, {}, {70000u, {}, {}}},
        {"largest port", {65535u, {}, {}}, {65535u, {}, {}}, {}},
        {"good range", {{}, 9000u, 8500u}, {{}, 9000u, 8500u}, {}},
        {"equal bounds", {{}, 7500u, 7500u}, {{}, 7500u, 7500u}, {}},
        {"low above high", {{}, 7000u, 8000u}, {}, {{}, 7000u, 8000u}},
        {"high alone below stored low", {{}, 6000u, {}}, {}, {{}, 6000u, {}}},
        {"low alone above stored high", {{}, {}, 9000u}, {}, {{}, {}, 9000u}},
        {"bound zero", {{}, 8000u, 0u}, {}, {{}, 8000u, 0u}},
        {"good port, bad range", {7100u, 100u, 200000u}, {7100u, {}, {}}, {{}, 100u, 200000u}},
    };
    // A lone bound is judged against the other stored one: high 6000 is below the stored low 7000,
    // and low 9000 is above the stored high 8000, so both are refused.
    pd::ctrl_service_settings_t stored = with_ports({7007u, 8000u, 7000u});
    for (const auto& c : cases) {
        pd::ctrl_service_settings_t request = with_ports(c.request);
        pd::ctrl_service_settings_t failed;
        const bool refused = refuse_bad_ports(stored, request, failed);
        const pd::ctrl_service_settings_t kept = with_ports(c.kept);
        EXPECT_EQ(kept.main_listener().SerializeAsString(), request.main_listener().SerializeAsString()) << c.what;
        const bool any_refused = c.refused.port || c.refused.high || c.refused.low;
        EXPECT_EQ(any_refused, refused) << c.what;
        if (any_refused)
            EXPECT_EQ(with_ports(c.refused).SerializeAsString(), failed.SerializeAsString()) << c.what;
        else
            EXPECT_FALSE(failed.has_main_listener()) << c.what;
    }
}

TEST(refuse_bad_ports, request_without_listener_is_left_alone)
{
    pd::ctrl_service_settings_t stored;
    pd::ctrl_service_settings_t request;
    request.set_idle_timeout(10);
    pd::ctrl_service_settings_t failed;
    EXPECT_FALSE(refuse_bad_ports(stored, request, failed));
    EXPECT_FALSE(request.has_main_listener());
    // Even an empty listener in failed would take up bytes here.
    EXPECT_EQ(0u, failed.ByteSizeLong());
}
