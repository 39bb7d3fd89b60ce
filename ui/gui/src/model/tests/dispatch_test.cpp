// The packet types the proxy hands to a store, and what it does with the rest.
#include "apps_data.h"
#include "firewall_data.h"
#include "flows_data.h"
#include "hostnames_data.h"
#include "network_data.h"
#include "service_settings_data.h"
#include "wire.h"

#include <libpkt/types/pkt_type.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>

namespace pd = zorvane::libpkt::data;
namespace pp = zorvane::libpkt::proto;
namespace pt = zorvane::libpkt::types;

namespace {

// Walks the table of packet types and compares takesPacket() with the list below in both
// directions: a listed type without a handler fails, and so does a handler for a type not listed.
// Adding or dropping a handler means changing the list too.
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
    // These numbers are tried whether or not all_pkt_types() lists them, so the lookup also has to
    // refuse 0, numbers between the handled ones and one far above them.
    for (std::uint32_t type : {0u, 100u, 144u, 154u, 9999u})
        EXPECT_FALSE(CDataProxy::takesPacket(type)) << type;
}

// The session layer builds the class of the packet type; another class under the
// type lands in no store.
TEST(Dispatch, AMessageOfAnotherClassThanItsTypeChangesNothing)
{
    // The test calls onMessage() directly because it has to pass a message class and a packet type
    // that disagree.
    wire::Signed s;
    pp::hostname_data_reply_t names;
    auto* n = names.add_data()->add_names();
    n->mutable_hostname()->set_name("wrong.example");
    *n->add_hosts()->mutable_host()->mutable_addr() = wire::v4("10.0.0.1");
    s.proxy->onMessage(s.sink, names, 131);
    // A host name reply came under 131, the flow list's type. Read as a flow list it would be a
    // wrong cast; the proxy has to drop it instead.
    EXPECT_EQ(s.proxy->flows()->count(), 0u);

    pp::flow_list_reply_t flows;
    flows.add_flows()->mutable_flow()->set_id(1);
    s.proxy->onMessage(s.sink, flows, 121);
    // Now the other way round: a flow list under the host name type. The address is the one from
    // the first message, so this also shows that the names did not reach their store by their
    // class alone.
    EXPECT_FALSE(s.proxy->hostnames()->hostname(IpAdress(wire::v4("10.0.0.1"))));
    // The same object under its own type is taken, so the refusals above came from the mismatch
    // and not from the content.
    s.proxy->onMessage(s.sink, flows, 131);
    EXPECT_EQ(s.proxy->flows()->count(), 1u);
}

// Each store gets its message from the table as the class of the packet type: the
// same filled message under a sibling's type, or its sibling under its type, reaches
// no store; under its own type it fills the store it belongs to.
TEST(Dispatch, EachStoreTakesItsOwnClassOnlyUnderItsOwnType)
{
    using Msg = std::unique_ptr<google::protobuf::MessageLite>;
    // One row pairs a packet type with a sibling type whose class could be mistaken for it.
    // filled() has to be false on a new proxy and after both mismatched messages, and true once
    // the right message came under its own type; a check that holds too early would prove nothing.
    struct Case {
        const char* what;
        std::uint32_t type;
        std::uint32_t siblingType;
        // Builders instead of ready messages: each call makes a new one, so no row can see a
        // message that an earlier dispatch has used.
        std::function<Msg()> right;
        std::function<Msg()> sibling;
        std::function<bool(CDataProxy&)> filled;
    };
    // The builders come in pairs with the same content, here application 7, so that either class,
    // if wrongly accepted, would make filled() true.
    const auto appsReply = [] {
        auto m = std::make_unique<pp::app_list_reply_t>();
        m->add_apps()->set_id(7);
        // Converting to Msg gives the lambda the base pointer as its return type, which
        // std::function<Msg()> asks for. The message is deleted through MessageLite's virtual
        // destructor.
        return Msg(std::move(m));
    };
    const auto appsUpdate = [] {
        auto m = std::make_unique<pp::app_list_update_t>();
        m->add_actions()->mutable_info()->mutable_app()->set_id(7);
        return Msg(std::move(m));
    };
    const auto flowsReply = [] {
        auto m = std::make_unique<pp::flow_list_reply_t>();
        m->add_flows()->mutable_flow()->set_id(3);
        return Msg(std::move(m));
    };
    const auto flowsUpdate = [] {
        auto m = std::make_unique<pp::flow_list_update_t>();
        auto* a = m->add_actions();
        a->set_action(pd::flow_action_t::added_k);
        a->mutable_info()->mutable_flow()->set_id(3);
        return Msg(std::move(m));
    };
    const auto settingsReply = [] {
        auto m = std::make_unique<pp::service_settings_reply_t>();
        m->mutable_settings()->set_idle_timeout(60);
        return Msg(std::move(m));
    };
    const auto infoReply = [] {
        auto m = std::make_unique<pp::filter_info_reply_t>();
        m->mutable_info()->set_mode(pd::filter_info_t::mode_ask_to_connect_k);
        return Msg(std::move(m));
    };
    const auto infoUpdate = [] {
        auto m = std::make_unique<pp::filter_info_update_t>();
        m->mutable_action()->mutable_info()->set_mode(pd::filter_info_t::mode_ask_to_connect_k);
        return Msg(std::move(m));
    };
    // A blocked flow and an ordinary flow update both carry actions with flow information, which
    // makes them siblings that are easy to mix up.
    const auto blocked = [] {
        auto m = std::make_unique<pp::blocked_flow_list_update_t>();
        auto* a = m->add_actions();
        a->set_action(pd::blocked_flow_action_t::blocked_k);
        a->mutable_info()->set_app_id(5);
        return Msg(std::move(m));
    };
    const auto networkReply = [] {
        auto m = std::make_unique<pp::network_info_reply_t>();
        m->add_interfaces()->set_interface_id(1);
        return Msg(std::move(m));
    };
    const auto networkUpdate = [] {
        auto m = std::make_unique<pp::network_info_update_t>();
        m->add_interface_actions()->mutable_interface()->set_interface_id(1);
        return Msg(std::move(m));
    };
    // Starting from -1 lists the applications from the beginning. Exactly one id, 7, has to come
    // back, so an extra entry fails as well as a missing one.
    const auto hasApp7 = [](CDataProxy& p) {
        std::deque<std::int32_t> ids;
        p.apps()->appsAfter(-1, ids);
        return ids.size() == 1 && ids[0] == 7;
    };
    // Reply and update of the firewall both set the ask mode, so isInfoReceived() tells them
    // apart: true after the reply, false after the update alone. The blocked flows row also wants
    // an empty flow store, as its sibling would add a flow there.
    const std::vector<Case> cases = {
        {"application list", pt::app_list_reply_k, pt::app_list_update_k, appsReply, appsUpdate, hasApp7},
        {"application update", pt::app_list_update_k, pt::app_list_reply_k, appsUpdate, appsReply, hasApp7},
        {"flow list", pt::flow_list_reply_k, pt::flow_list_update_k, flowsReply, flowsUpdate,
         [](CDataProxy& p) { return p.flows()->count() == 1; }},
        {"flow update", pt::flow_list_update_k, pt::flow_list_reply_k, flowsUpdate, flowsReply,
         [](CDataProxy& p) { return p.flows()->count() == 1; }},
        {"service settings", pt::service_settings_reply_k, pt::service_settings_update_k, settingsReply,
         [] { return Msg(std::make_unique<pp::service_settings_update_t>()); },
         [](CDataProxy& p) { return p.serviceSettings()->isReceived(); }},
        {"firewall information", pt::filter_info_reply_k, pt::filter_info_update_k, infoReply, infoUpdate,
         [](CDataProxy& p) { return p.firewall()->isInfoReceived() && p.firewall()->isAskMode(); }},
        {"firewall update", pt::filter_info_update_k, pt::filter_info_reply_k, infoUpdate, infoReply,
         [](CDataProxy& p) { return !p.firewall()->isInfoReceived() && p.firewall()->isAskMode(); }},
        {"blocked flows", pt::blocked_flow_list_update_k, pt::flow_list_update_k, blocked, flowsUpdate,
         [](CDataProxy& p) { return p.firewall()->hasBlockedFlows() && p.flows()->count() == 0; }},
        {"network information", pt::network_info_reply_k, pt::network_info_update_k, networkReply, networkUpdate,
         [](CDataProxy& p) { return p.network()->isReceived(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new proxy for each row, so that what one row filled cannot satisfy the next.
        wire::Signed s;
        // The right class under the sibling's type, the sibling's class under this type.
        s.proxy->onMessage(s.sink, *c.right(), c.siblingType);
        s.proxy->onMessage(s.sink, *c.sibling(), c.type);
        // For the application list, the reply came under the update's type and the update under
        // the reply's. Had either been taken, application 7 would be listed and this check would
        // fail.
        EXPECT_FALSE(c.filled(*s.proxy));
        // The third message shows that the proxy still works after the two mismatches and that the
        // row's check can become true at all.
        s.proxy->onMessage(s.sink, *c.right(), c.type);
        EXPECT_TRUE(c.filled(*s.proxy));
    }
}

}  // namespace
