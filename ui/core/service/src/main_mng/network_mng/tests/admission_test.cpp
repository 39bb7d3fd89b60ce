/*
 * Checks how admit judges a connecting peer from its endpoint, whether it is local, the uid that
 * owns its socket, the settings and the time. In these tests code 1 means admitted, 150 refused
 * and 151 refused because the address is blocked, with a separate flag for peers that must still
 * give the password. A fake peer lookup supplies socket owners and group members, and a manual
 * clock moves time by hand. The owner is looked up first, as at accept, and handed to admit as an
 * optional uid.
 */
#include <main_mng/network_mng/network_mng.h>

#include <iptools/iptools.h>
#include <libcore/time/clock.h>
#include <libcore/time_str.h>
#include <libplatform/peer/fake/fake_peer.h>

#include <gtest/gtest.h>

namespace zorvane::service::manager {
namespace {

using boost::asio::ip::make_address;
using endpoint_t = libsess::session::endpoint_t;
using settings_t = network_mng_t::settings_t;
constexpr auto on = libpkt::data::ctrl_service_settings_t::enabled_k;

const endpoint_t service_end{make_address("127.0.0.1"), 26887};
// The loopback peers differ only in port, and the port ties each to an owner in the fake: 40000 is
// uid 0, 40001 is uid 1000, 40002 is uid 1001. No test registers 40003.
const endpoint_t root_end{make_address("127.0.0.1"), 40000};
const endpoint_t member_end{make_address("127.0.0.1"), 40001};
const endpoint_t stranger_end{make_address("127.0.0.1"), 40002};
const endpoint_t unowned_end{make_address("127.0.0.1"), 40003};
const endpoint_t far_listed{make_address("192.0.2.7"), 50000};
const endpoint_t far_other{make_address("198.51.100.9"), 50000};

// What the session layer learns at accept: the owner of the peer's socket, if any.
std::optional<std::uint32_t> owner_at_accept(libplatform::peer::peer_lookup_t& peers, const endpoint_t& peer)
{
    std::uint32_t uid = 0;
    // Uid 0 is root, so a failed lookup must come back as nullopt; passing on the initial 0 would
    // make an unowned socket look like root's.
    if (!peers.socket_owner({peer.address().to_string(), peer.port()},
                            {service_end.address().to_string(), service_end.port()}, uid))
        return std::nullopt;
    return uid;
}

TEST(network_mng_admission, who_is_admitted_and_who_must_give_the_password)
{
    libcore::clock::manual_clock_t clock;
    libplatform::peer::fake_peer_t peers;
    peers.owners[{"127.0.0.1", 40000}] = 0;
    peers.owners[{"127.0.0.1", 40001}] = 1000;
    peers.owners[{"127.0.0.1", 40002}] = 1001;
    peers.members.insert({1000, "zorvane"});
    peers.members.insert({1001, "staff"});

    // The group is the trusted group in the settings: uid 1000 passes under zorvane but gets 150
    // under staff. Root has no group entry, so it passes on its uid alone.
    struct case_t {
        const char* what;
        endpoint_t peer;
        bool local;
        bool remote_access, list_on;
        const char* group;
        int error;
        bool password;
    } cases[] = {
        {"root on loopback", root_end, true, false, false, "zorvane", 1, false},
        {"member of the group on loopback", member_end, true, false, false, "zorvane", 1, false},
        {"another group named by the setting", stranger_end, true, false, false, "staff", 1, false},
        {"former member once the setting names another group", member_end, true, false, false, "staff", 150, false},
        {"other local user with remote access off", stranger_end, true, false, false, "zorvane", 150, false},
        {"other local user with remote access on", stranger_end, true, true, true, "zorvane", 1, true},
        {"local socket whose owner is not found", unowned_end, true, false, false, "zorvane", 150, false},
        {"remote with remote access off", far_listed, false, false, false, "zorvane", 150, false},
        {"remote, access on, no list", far_other, false, true, false, "zorvane", 1, true},
        {"remote, access on, list on, listed", far_listed, false, true, true, "zorvane", 1, true},
        {"remote, access on, list on, not listed", far_other, false, true, true, "zorvane", 150, false},
    };
    for (const auto& c : cases) {
        settings_t s;
        s.config.set_trusted_group(c.group);  // carried in the configuration record
        auto* st = s.config.mutable_settings();
        if (c.remote_access)
            st->set_remote_access(on);
        // The address is added in each case, yet far_other gets 1 while this state is unset, so
        // the list binds only when switched on. It doesn't bind loopback: stranger_end is unlisted
        // and still admitted.
        if (c.list_on)
            st->set_white_list_state(on);
        *st->mutable_white_list()->add_addrs() = iptools::to_pkt_addr(make_address("192.0.2.7"));
        s.rebuild_allowed_addrs();

        const auto r = s.admit(c.peer, c.local, owner_at_accept(peers, c.peer), peers, libcore::now_ms());
        EXPECT_EQ(r.error, c.error) << c.what;
        EXPECT_EQ(r.password_required, c.password) << c.what;
    }
}

TEST(network_mng_admission, a_blocked_address_is_refused_until_its_block_ends_and_remote_peers_are_never_looked_up)
{
    libcore::clock::manual_clock_t clock;
    libplatform::peer::fake_peer_t peers;
    settings_t s;
    s.config.mutable_settings()->set_remote_access(on);
    // The clock stands still here, so the block counts from this same instant.
    for (int i = 0; i < settings_t::max_failed_attempts; ++i)
        s.check_password("wrong", "nonce", far_other.address(), libcore::now_ms());

    EXPECT_EQ(s.admit(far_other, false, std::nullopt, peers, libcore::now_ms()).error, 151);
    EXPECT_EQ(s.admit(far_listed, false, std::nullopt, peers, libcore::now_ms()).error, 1);
    clock.step(settings_t::block_ms);
    // The block includes its last millisecond: exactly block_ms later still gives 151, and one
    // more frees the address.
    EXPECT_EQ(s.admit(far_other, false, std::nullopt, peers, libcore::now_ms()).error, 151);
    clock.step(1);
    const auto r = s.admit(far_other, false, std::nullopt, peers, libcore::now_ms());
    EXPECT_EQ(r.error, 1);
    EXPECT_TRUE(r.password_required);
    // Even with an owner somehow known, a remote peer is never taken for a local user.
    EXPECT_TRUE(s.admit(far_other, false, 0u, peers, libcore::now_ms()).password_required);
    EXPECT_EQ(peers.owner_queries, 0);
}

TEST(network_mng_admission, a_blocked_local_stranger_is_refused_but_root_still_comes_in)
{
    libcore::clock::manual_clock_t clock;
    libplatform::peer::fake_peer_t peers;
    peers.owners[{"127.0.0.1", 40000}] = 0;
    peers.owners[{"127.0.0.1", 40002}] = 1001;
    settings_t s;
    s.config.mutable_settings()->set_remote_access(on);
    for (int i = 0; i < settings_t::max_failed_attempts; ++i)
        s.check_password("wrong", "nonce", stranger_end.address(), libcore::now_ms());

    EXPECT_EQ(s.admit(stranger_end, true, owner_at_accept(peers, stranger_end), peers, libcore::now_ms()).error, 151);
    const auto r = s.admit(root_end, true, owner_at_accept(peers, root_end), peers, libcore::now_ms());
    EXPECT_EQ(r.error, 1);
    EXPECT_FALSE(r.password_required);
}

}  // namespace
}  // namespace zorvane::service::manager
