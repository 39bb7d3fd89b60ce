// The packet types the proxy hands to a store, and what it does with the rest.
#include "flows_data.h"
#include "hostnames_data.h"
#include "wire.h"

#include <libpkt/types/pkt_type.h>

#include <gtest/gtest.h>

#include <set>

namespace pp = zorvane::libpkt::proto;
namespace pt = zorvane::libpkt::types;

namespace {

TEST(Dispatch, EveryTypeTheProgramTakesHasOneHandlerAndNoOtherHasAny)
{
    const std::set<std::uint32_t> handled = {101, 102, 104, 111, 112, 121, 122, 131, 132, 141, 142, 151, 152, 161, 162,
                                             164, 170, 171, 181, 182, 191, 192, 194, 201, 202, 204, 212, 222, 231, 232};
    for (const auto& info : pt::all_pkt_types()) {
        SCOPED_TRACE(info.name);
        EXPECT_EQ(CDataProxy::takesPacket(info.type), handled.count(info.type) == 1);
        // Nothing the program cannot parse is dispatched.
        if (CDataProxy::takesPacket(info.type)) {
            EXPECT_TRUE(pt::is_accepted_by(pt::receiver_e::console_k, info.type));
        }
    }
    for (std::uint32_t type : {0u, 100u, 144u, 154u, 9999u})
        EXPECT_FALSE(CDataProxy::takesPacket(type)) << type;
}

// The session layer builds the class of the packet type; another class under the
// type lands in no store.
TEST(Dispatch, AMessageOfAnotherClassThanItsTypeChangesNothing)
{
    wire::Signed s;
    pp::hostname_data_reply_t names;
    auto* n = names.add_data()->add_names();
    n->mutable_hostname()->set_name("wrong.example");
    *n->add_hosts()->mutable_host()->mutable_addr() = wire::v4("10.0.0.1");
    s.proxy->onMessage(s.sink, names, 131);
    EXPECT_EQ(s.proxy->flows()->count(), 0u);

    pp::flow_list_reply_t flows;
    flows.add_flows()->mutable_flow()->set_id(1);
    s.proxy->onMessage(s.sink, flows, 121);
    EXPECT_FALSE(s.proxy->hostnames()->hostname(IpAdress(wire::v4("10.0.0.1"))));
    s.proxy->onMessage(s.sink, flows, 131);
    EXPECT_EQ(s.proxy->flows()->count(), 1u);
}

}  // namespace
