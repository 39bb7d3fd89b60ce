// Admission, sign-in, the packet gate and the reaction to settings changes,
// with sessions made by hand over a recording session layer.
#include "fake_links.h"

#include <libcore/testing/log_capture.h>

#include <iptools/iptools.h>
#include <libcore/time/clock.h>
#include <libtools/ssl/hmac.h>
#include <libtools/base64/base64.h>
#include <libtools/ssl/scram.h>
#include <libtools/ssl/sign_in.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <gtest/gtest.h>

#include <functional>

namespace zorvane::service::manager::test {
namespace {

namespace pd = libpkt::data;
namespace pp = libpkt::proto;
namespace pt = libpkt::types;
using strings = std::vector<std::string>;
using pairs = std::vector<std::pair<int, int>>;

// Drives the manager as the session layer would: arrive reports a session, send delivers a packet,
// leave reports its end. What comes back is read from rec, and what reaches the providers and
// callbacks from the vectors. Nothing runs in the background, so delayed work happens when a test
// steps the clock and calls on_timer.
class signin_fixture_t : public ::testing::Test {
protected:
    // Declared before the manager, as rec is, so both exist when it is constructed and are still
    // there when it is destroyed.
    libcore::clock::manual_clock_t clock;
    recorder_t rec;
    network_mng_t mng;
    std::vector<pd::ctrl_service_state_t> states;
    std::vector<pd::ctrl_remote_client_action_t> actions;
    // Filled together with cookie_uids by the cookie provider, so the entry at one index in both
    // belongs to the same try.
    std::vector<std::uint64_t> cookies_tried;
    std::vector<std::uint32_t> cookie_uids;
    std::vector<std::pair<std::uint32_t, bool>> idle_reports;
    libcore::testing::log_capture_t log;
    // Session ids that the manager passed to remove_client.
    std::vector<std::uint32_t> gone;

    void SetUp() override
    {
        mng.set_links(rec.links());
        // With this lookup a loopback console made with the default owner counts as trusted. The
        // test of users outside the trusted group puts another lookup in its place.
        mng.set_peer_lookup(std::make_unique<fixed_peers_t>(0));
        providers_t p = test::quiet_providers();
        // Calls done before it returns, so packets that depend on the protocol list are already
        // recorded when send comes back.
        p.get_protocols = [](const auto& done) {
            std::vector<pd::protocol_t> list(2);
            done(list);
        };
        // Cookie 42 belongs to a monitor started for root, 44 to one started for user 1000.
        p.auth_by_cookie = [this](std::uint64_t c, std::uint32_t, std::uint32_t uid) {
            // Recorded before the verdict, so refused tries are listed too, and an empty list
            // proves that the provider was not asked.
            cookies_tried.push_back(c);
            cookie_uids.push_back(uid);
            return (c == 42 && uid == 0) || (c == 44 && uid == 1000);
        };
        p.remove_client = [this](std::uint32_t sid) { gone.push_back(sid); };
        p.set_terminal_idle = [this](std::uint32_t sid, bool idle) { idle_reports.emplace_back(sid, idle); };
        int served = 0;
        p.request_app_list = [this, served](std::uint32_t v, const auto& done) mutable {
            std::vector<pd::application_info_t> none;
            done(v, none);
        };
        mng.set_providers(p);
        // Collects the states and client actions posted by the manager; the tests check how many
        // there are as well as what they hold.
        auto cb = std::make_shared<network_mng_t::complete_handlers_t>();
        cb->on_service_state = [this](const auto& s) { states.push_back(s); };
        cb->on_remote_client_action = [this](const auto& a) { actions.push_back(a); };
        mng.callbacks = cb;
        // Tests start with a password set but remote access off, so a remote console is first
        // refused for the access setting and not for its password.
        configure(false, "secret");
    }

    // Builds a configuration from nothing and passes it through on_service_config, so the reaction
    // to a settings change runs as well. Settings not named here fall back to unset, and an empty
    // password leaves the service without a verifier.
    void configure(bool remote_access, const std::string& password, bool list_on = false,
                   const std::string& allowed = "")
    {
        pd::ctrl_service_config_t c;
        auto* s = c.mutable_settings();
        s->set_remote_access(remote_access ? pd::ctrl_service_settings_t::enabled_k
                                           : pd::ctrl_service_settings_t::disabled_k);
        // The reply to an accepted monitor cookie must carry this timeout and the state set next
        // to it.
        s->set_idle_timeout(300);
        s->set_idle_state(pd::ctrl_service_settings_t::enabled_k);
        if (list_on)
            s->set_white_list_state(pd::ctrl_service_settings_t::enabled_k);
        if (!allowed.empty()) {
            *s->mutable_white_list()->add_addrs() = iptools::to_pkt_addr(boost::asio::ip::make_address(allowed));
        }
        if (!password.empty()) {
            std::string digest, key;
            ASSERT_TRUE(libtools::ssl::hmac_generate(password, digest, key));
            c.mutable_password_hmac()->set_digest(digest);
            c.mutable_password_hmac()->set_key(key);
        }
        mng.on_service_config(c);
    }

    void arrive(const session_ptr_t& s) { mng.on_session_state(s, libsess::session::established_k, nullptr); }
    // Type and message are passed separately, as the manager receives them, which lets a test send
    // a message whose class does not fit its type.
    template <typename T>
    void send(const session_ptr_t& s, int type, const T& m)
    {
        mng.on_packet(s, std::make_shared<T>(m), static_cast<pt::pkt_type_e>(type));
    }
    // The client's answer to the challenge of the session's last invite, made from
    // `password`; the password itself rides along too, and must not count.
    void reply(const session_ptr_t& s, const std::string& password)
    {
        pp::session_auth_invite_reply_t m;
        m.set_password(password);
        const auto invite = rec.invite_of(s->get_sid());
        std::string proof;
        // If no answer can be made from the invite, the reply still goes out, just without a
        // proof.
        if (libtools::ssl::sign_in_answer(password, invite.salt(), invite.nonce(), mng.settings.value.cert_sha256,
                                          proof))
            m.set_proof(proof);
        send(s, 11, m);
    }
    // Sets the state on the session and also reports it, so the manager finds the same thing
    // whether it looks at the session or at the report.
    void leave(const session_ptr_t& s)
    {
        s->sess->set_state(libsess::session::error_k);
        mng.on_session_state(s, libsess::session::error_k, std::make_shared<libsess::states::error_info_t>(12));
    }
};

// Trust comes from the connection and not from the reply: the application list is answered before
// the console replies, and the password in the reply makes no difference.
TEST_F(signin_fixture_t, a_trusted_local_console_is_invited_without_password_and_served_before_it_answers)
{
    auto s = make_session(2, 2);
    arrive(s);
    const auto invite = rec.of_type<pp::session_auth_invite_t>(10).at(0);
    EXPECT_EQ(pp::session_auth_invite_t::no_password_k, invite.state());
    pp::app_list_request_t req;
    req.set_request_id(9);
    send(s, 100, req);
    reply(s, "anything");
    // 101 stands before 12, which shows that the request was served while sign-in was still open.
    EXPECT_EQ((strings{"2:10", "2:101", "2:12", "2:170", "2:171"}), rec.sends());
    EXPECT_TRUE(states.empty());  // no remote-client count change
    EXPECT_TRUE(rec.denied.empty());
}

// A loopback address is not enough to be trusted; the user behind the connection decides. Others
// get what a remote console gets: refusal with 150 while remote access is off, and a password
// request while it is on.
TEST_F(signin_fixture_t, a_local_user_outside_the_trusted_group_is_held_to_the_remote_rules)
{
    mng.set_peer_lookup(std::make_unique<fixed_peers_t>(1000, false));
    const auto accepted = libsess::session::accepted_sess_k;
    // The last argument is the owner of the peer as found when the connection was accepted.
    arrive(make_session(2, 2, "127.0.0.1", accepted, 1000));
    EXPECT_EQ((pairs{{2, 150}}), rec.denied);
    configure(true, "secret");
    auto s = make_session(3, 2, "127.0.0.1", accepted, 1000);
    arrive(s);
    EXPECT_EQ(pp::session_auth_invite_t::password_required_k, rec.of_type<pp::session_auth_invite_t>(10).at(0).state());
    // Its requests wait for the password like a remote one's.
    send(s, 100, pp::app_list_request_t());
    // The request was dropped without a refusal, so the invite is still the one packet sent.
    EXPECT_EQ((strings{"3:10"}), rec.sends());
    // A group member (or root) comes in without.
    mng.set_peer_lookup(std::make_unique<fixed_peers_t>(1000, true));
    arrive(make_session(4, 2, "127.0.0.1", accepted, 1000));
    // The recorder is not cleared in this test, so invites pile up: index 0 is session 3, index 1
    // session 4 and index 2 session 5. Session 2 was refused and got none.
    EXPECT_EQ(pp::session_auth_invite_t::no_password_k, rec.of_type<pp::session_auth_invite_t>(10).at(1).state());
    // A loopback peer whose owner could not be told at accept is a stranger too.
    arrive(make_session(5, 2, "127.0.0.1", accepted, std::nullopt));
    // The lookup still vouches for the user here, so the missing owner is what makes this session
    // a stranger.
    EXPECT_EQ(pp::session_auth_invite_t::password_required_k, rec.of_type<pp::session_auth_invite_t>(10).at(2).state());
}

// Follows one remote address through refusal, invite, sign-in and leaving, and checks that the
// count, the posted state and the client action change together.
TEST_F(signin_fixture_t, remote_console_refused_while_off_then_signs_in_with_the_password_and_is_counted)
{
    // A signed-in local console gives the later sign-in somebody to be announced to. It is not
    // counted as a remote client.
    auto other = make_session(2, 2);
    arrive(other);
    reply(other, "");
    rec.clear();

    arrive(make_session(3, 2, "10.1.1.2"));
    EXPECT_EQ((pairs{{3, 150}}), rec.denied);
    // A refused session is also removed from the session layer; the refusal alone would leave it
    // there.
    EXPECT_EQ((std::vector<int>{3}), rec.removed);

    configure(true, "secret");
    rec.clear();
    auto s = make_session(4, 2, "10.1.1.2");
    arrive(s);
    EXPECT_EQ(pp::session_auth_invite_t::password_required_k, rec.of_type<pp::session_auth_invite_t>(10).at(0).state());
    // Before sign-in only the sign-in messages pass; the session stays open.
    pp::traffic_data_request_t early;
    early.set_request_id(1);
    send(s, 110, early);
    EXPECT_TRUE(rec.denied.empty());

    reply(s, "secret");
    // The new console gets its completion first. Console 2 then receives 171 ahead of the new
    // console's own 170 and 171.
    EXPECT_EQ((strings{"4:10", "4:12", "2:171", "4:170", "4:171"}), rec.sends());
    ASSERT_EQ(1u, states.size());
    EXPECT_EQ(1u, states[0].remote_clients().count());
    // The posted state holds just the part that changed, so a client count comes without listener
    // data.
    EXPECT_FALSE(states[0].has_local_listener());
    ASSERT_EQ(1u, actions.size());
    EXPECT_EQ(pd::ctrl_remote_client_action_t::connected_k, actions[0].action());
    EXPECT_EQ(40004u, actions[0].client().remote().port());
    EXPECT_EQ(1, mng.remote_client_count.load());

    // A second reply is ignored: no second completion, no second count.
    reply(s, "secret");
    EXPECT_EQ(1, mng.remote_client_count.load());
    EXPECT_EQ(1u, rec.of_type<pp::session_auth_complete_t>(12).size());

    // Leaving undoes what sign-in did: the count falls back to 0, a disconnected action follows,
    // and the state is posted again.
    leave(s);
    EXPECT_EQ(0, mng.remote_client_count.load());
    ASSERT_EQ(2u, actions.size());
    EXPECT_EQ(pd::ctrl_remote_client_action_t::disconnected_k, actions[1].action());
    EXPECT_EQ(0u, states.back().remote_clients().count());
}

// An answer is made from the password, the salt, the nonce and the certificate digest. The cases
// change one of these at a time, or send the password without a proof, and none of them may
// complete.
TEST_F(signin_fixture_t, only_the_answer_to_the_sessions_own_challenge_signs_in)
{
    configure(true, "secret");
    // Set directly, because no certificate is loaded here. The value matters only in that both
    // sides use the same one; 00ab in a case below stands for a different certificate.
    mng.settings.value.cert_sha256 = "00aa";
    auto answer = [](const pp::session_auth_invite_t& invite, const std::string& secret, const std::string& cert) {
        pp::session_auth_invite_reply_t r;
        std::string proof;
        EXPECT_TRUE(libtools::ssl::sign_in_answer(secret, invite.salt(), invite.nonce(), cert, proof));
        r.set_proof(proof);
        return r;
    };
    // Both sessions stay open during the refusals. The invite of b supplies the foreign challenge,
    // and a signs in at the end with its own.
    auto a = make_session(30, 2, "10.1.2.1");
    auto b = make_session(31, 2, "10.1.2.2");
    arrive(a);
    arrive(b);
    const auto ia = rec.invite_of(30), ib = rec.invite_of(31);
    EXPECT_EQ(libtools::ssl::sign_in_nonce_size, ia.nonce().size());
    EXPECT_NE(ia.nonce(), ib.nonce()) << "a challenge per session";
    EXPECT_EQ(mng.settings.value.config.password_hmac().key(), ia.salt()) << "the verifier's own salt";

    using invite_t = pp::session_auth_invite_t;
    struct case_t {
        const char* what;
        // Receives the invite of the session under test, so a case can start from the right
        // challenge and spoil one part of it.
        std::function<pp::session_auth_invite_reply_t(const invite_t& own)> make;
    } refused[] = {
        {"the password itself",
         [](const invite_t&) {
             pp::session_auth_invite_reply_t plain;
             plain.set_password("secret");
             return plain;
         }},
        {"the answer to another session's challenge", [&](const invite_t&) { return answer(ib, "secret", "00aa"); }},
        {"an answer for another certificate", [&](const invite_t& own) { return answer(own, "secret", "00ab"); }},
        {"an answer with another salt",
         [&](const invite_t& own) {
             // Changes a copy of the invite, so the nonce stays right and the salt alone is wrong.
             auto x = own;
             x.set_salt("salt");
             return answer(x, "secret", "00aa");
         }},
        {"an answer from another secret", [&](const invite_t& own) { return answer(own, "secrets", "00aa"); }},
    };
    int sid = 40;
    for (const auto& c : refused) {
        rec.clear();
        auto s = make_session(sid, 2, "10.1.3." + std::to_string(sid));
        ++sid;
        arrive(s);
        send(s, 11, c.make(rec.invite_of(s->get_sid())));
        EXPECT_TRUE(rec.of_type<pp::session_auth_complete_t>(12).empty()) << c.what;
    }
    rec.clear();
    // Shows that the earlier refusals had their cause in the answers: the same way of answering,
    // with nothing changed, is accepted.
    send(a, 11, answer(ia, "secret", "00aa"));
    EXPECT_EQ(1u, rec.of_type<pp::session_auth_complete_t>(12).size());
}

// The code tells the two refusals apart: 101 is a failed password and comes after the delay, 151
// is a blocked address and comes as soon as a session arrives.
TEST_F(signin_fixture_t, five_wrong_passwords_give_101_each_and_then_the_address_is_blocked)
{
    configure(true, "secret");
    // A new session per try, since a failed one has left the registry. The empty password of the
    // third try counts like a wrong one.
    for (int i = 0; i < 5; ++i) {
        auto s = make_session(10 + i, 2, "10.1.1.3");
        arrive(s);
        reply(s, i == 2 ? "" : "wrong");
    }
    // Each failure is told only after the delay, and its session has left the registry at once.
    EXPECT_TRUE(rec.denied.empty());
    EXPECT_TRUE(mng.registry.cli_sessions.empty());
    // One millisecond short of the delay nothing may be sent; the step of 1 below reaches it
    // exactly, and that is enough.
    clock.step(network_mng_t::failure_delay_ms - 1);
    mng.on_timer();
    EXPECT_TRUE(rec.denied.empty());
    clock.step(1);
    mng.on_timer();
    auto s = make_session(20, 2, "10.1.1.3");
    arrive(s);
    // Session 20 is recorded without another run of the timer, so the block acts on arrival and
    // needs no password.
    EXPECT_EQ((pairs{{10, 101}, {11, 101}, {12, 101}, {13, 101}, {14, 101}, {20, 151}}), rec.denied);
    // Another address is not concerned.
    auto t = make_session(21, 2, "10.1.1.4");
    arrive(t);
    reply(t, "secret");
    EXPECT_EQ(1u, rec.of_type<pp::session_auth_complete_t>(12).size());
}

TEST_F(signin_fixture_t, sessions_opened_before_the_block_are_held_to_it_at_their_password)
{
    // Parallel guessing: sessions opened first, then five failures block the
    // address; a password on a session opened earlier is not even checked.
    configure(true, "secret");
    // Holds the sessions for the whole test, as one of them is used again after the registry has
    // dropped it.
    std::vector<session_ptr_t> opened;
    // The seven arrive before the first failure, so none is stopped at arrival and the block has
    // to be checked again when the reply comes in.
    for (int i = 0; i < 7; ++i) {
        opened.push_back(make_session(40 + i, 2, "10.1.1.6"));
        arrive(opened.back());
    }
    for (int i = 0; i < 5; ++i)
        reply(opened[i], "wrong");
    // These are replies six and seven. The last has the right password and must still get 151,
    // otherwise sessions opened in advance would get round the limit.
    reply(opened[5], "wrong");
    reply(opened[6], "secret");
    EXPECT_TRUE(rec.of_type<pp::session_auth_complete_t>(12).empty());
    clock.step(network_mng_t::failure_delay_ms);
    mng.on_timer();
    // The blocked tries come after the five failures in the list, so their refusals waited for the
    // timer too. Sent at once, they would stand first.
    EXPECT_EQ((pairs{{40, 101}, {41, 101}, {42, 101}, {43, 101}, {44, 101}, {45, 151}, {46, 151}}), rec.denied);
    EXPECT_EQ(0, mng.remote_client_count.load());
    {
        // The blocked tries did not count on: the block runs from the fifth failure.
        std::unique_lock<std::mutex> lock(mng.settings);
        // Seven replies came in but five are counted. Counting blocked tries would let them push
        // the end of the block further away.
        EXPECT_EQ(5, mng.settings.value.addr_attempts.at(boost::asio::ip::make_address("10.1.1.6")).failed_attempts);
    }
    EXPECT_TRUE(mng.registry.cli_sessions.empty());
    // A reply on a session whose refusal is on its way is not checked either.
    reply(opened[0], "secret");
    EXPECT_TRUE(rec.of_type<pp::session_auth_complete_t>(12).empty());
}

// A password reply needs a console handle. One session here never arrived, and the other has a
// handle of the monitor kind; both are refused at once with code 2.
TEST_F(signin_fixture_t, replies_without_a_console_handle_are_refused_with_2)
{
    struct case_t {
        const char* what;
        session_ptr_t s;
    } cases[] = {
        {"never registered", make_session(30, 2)},
        {"an idle monitor", make_session(31, 3)},
    };
    // The first case is deliberately not reported to the manager.
    arrive(cases[1].s);
    for (const auto& c : cases) {
        rec.clear();
        reply(c.s, "secret");
        EXPECT_EQ((pairs{{c.s->get_sid(), 2}}), rec.denied) << c.what;
    }
}

// Follows a monitor from arrival to leaving. Until its cookie is accepted it receives no settings
// and its packets are dropped, yet the session stays open and can still prove itself.
TEST_F(signin_fixture_t, an_idle_monitor_is_signed_in_only_by_a_proven_cookie_and_only_once)
{
    auto idle = make_session(5, 3);
    arrive(idle);
    EXPECT_TRUE(rec.denied.empty());
    pd::ctrl_service_config_t c;
    c.mutable_settings()->set_idle_timeout(120);
    mng.send_idlmntr_settings_update(c);
    EXPECT_TRUE(rec.sends().empty());  // not before the cookie
    // Requests other than the sign-in ones wait for it too.
    send(idle, 130, pp::flow_list_request_t());
    send(idle, 300, pp::idlmntr_terminal_idle_t());

    pp::auth_by_cookie_request_t cookie;
    cookie.set_cookie(42);
    send(idle, 4, cookie);
    // The flow request and the idle report sent before the cookie left no trace; the cookie's
    // reply is the first packet to this session.
    EXPECT_EQ((strings{"5:5"}), rec.sends());
    const auto r = rec.of_type<pp::auth_by_cookie_reply_t>(5).at(0);
    // The 300 comes from the configuration in SetUp. The 120 in c was only offered as an update
    // and did not replace the stored setting.
    EXPECT_EQ(300u, r.idle_timeout());
    EXPECT_EQ(pp::auth_by_cookie_reply_t::idle_on_k, r.state());
    mng.send_idlmntr_settings_update(c);
    EXPECT_EQ((strings{"5:5", "5:301"}), rec.sends());
    // The same session proving again is not asked about again.
    send(idle, 4, cookie);
    // The cookie was sent twice but the provider saw it once: a signed-in session is not checked
    // again.
    EXPECT_EQ((std::vector<std::uint64_t>{42}), cookies_tried);

    // A wrong cookie closes the session; a remote idle monitor is refused outright.
    auto bad = make_session(6, 3);
    arrive(bad);
    cookie.set_cookie(7);
    send(bad, 4, cookie);
    configure(true, "secret");
    arrive(make_session(7, 3, "10.1.1.9"));
    // Remote access was turned on first, so session 7 gets 2 for being a remote monitor and not
    // 150 for the setting. A wrong cookie has its own code, 102, and is refused without delay.
    EXPECT_EQ((pairs{{6, 102}, {7, 2}}), rec.denied);

    leave(idle);
    // Only the signed-in monitor is reported to remove_client. Sessions 6 and 7 were refused and
    // do not appear.
    EXPECT_EQ((std::vector<std::uint32_t>{5}), gone);
    EXPECT_TRUE(mng.registry.idl_sessions.empty());  // the refused session 6 left at once
}

// The packet gate looks at the kind of a session as well as at its sign-in. An accepted cookie
// must not open the requests of a console, such as changing settings or clearing data.
TEST_F(signin_fixture_t, an_idle_monitor_sends_only_its_cookie_and_idle_reports)
{
    auto idle = make_session(5, 3);
    arrive(idle);
    pp::auth_by_cookie_request_t cookie;
    cookie.set_cookie(42);
    send(idle, 4, cookie);
    ASSERT_EQ((strings{"5:5"}), rec.sends());
    rec.clear();
    // Signed in, it is still no console: every console request is dropped, the session stays.
    pp::app_list_request_t apps;
    apps.set_request_id(1);
    send(idle, 100, apps);
    pp::service_settings_modify_request_t modify;
    modify.set_request_id(2);
    modify.mutable_settings()->set_remote_access(pd::ctrl_service_settings_t::enabled_k);
    send(idle, 183, modify);
    pp::clear_data_request_t clear;
    clear.set_request_id(3);
    clear.set_clear_before(1);
    send(idle, 210, clear);
    // Dropped means silent: no reply, no refusal, and the monitor stays registered. The log line
    // checked below is the trace that remains.
    EXPECT_TRUE(rec.sends().empty());
    EXPECT_TRUE(rec.denied.empty());
    EXPECT_EQ(1u, mng.registry.idl_sessions.size());
    for (int type : {100, 183, 210})
        EXPECT_TRUE(log.has("Packet " + std::to_string(type) + " blocked for session 5")) << type;
    // Its idle reports go through.
    pp::idlmntr_terminal_idle_t idle_report;
    idle_report.set_state(pp::idlmntr_terminal_idle_t::user_idle_k);
    send(idle, 300, idle_report);
    // The state user_idle_k reaches the provider as true, together with the id of the reporting
    // session.
    EXPECT_EQ((std::vector<std::pair<std::uint32_t, bool>>{{5, true}}), idle_reports);
    EXPECT_FALSE(log.has("Packet 300 blocked"));
}

// A cookie is tied to the user its monitor was started for. Cookie 44 is accepted from user 1000
// and refused from user 1001, although the number itself is right.
TEST_F(signin_fixture_t, a_monitor_cookie_counts_only_from_the_user_it_was_started_for)
{
    struct case_t {
        const char* what;
        // No value means that the owner could not be found when the connection was accepted.
        std::optional<std::uint32_t> owner;
        std::uint64_t cookie;
        bool accepted;
    } cases[] = {
        {"root's monitor, from root", 0u, 42, true},
        {"user 1000's monitor, from user 1000", 1000u, 44, true},
        {"user 1000's monitor, from user 1001", 1001u, 44, false},
        {"root's monitor, from user 1000", 1000u, 42, false},
        {"owner unknown at accept", std::nullopt, 44, false},
    };
    int sid = 60;
    for (const auto& c : cases) {
        rec.clear();
        cookie_uids.clear();
        auto s = make_session(++sid, 3, "127.0.0.1", libsess::session::accepted_sess_k, c.owner);
        arrive(s);
        pp::auth_by_cookie_request_t m;
        m.set_cookie(c.cookie);
        send(s, 4, m);
        if (c.accepted) {
            EXPECT_EQ((strings{std::to_string(sid) + ":5"}), rec.sends()) << c.what;
            EXPECT_TRUE(rec.denied.empty()) << c.what;
        } else {
            EXPECT_TRUE(rec.sends().empty()) << c.what;
            EXPECT_EQ((pairs{{sid, 102}}), rec.denied) << c.what;
        }
        // The sessions manager hears the owner the session layer found, never a guess.
        EXPECT_EQ(c.owner ? std::vector<std::uint32_t>{*c.owner} : std::vector<std::uint32_t>{}, cookie_uids) << c.what;
    }
    // A console spends no monitor's cookie.
    cookies_tried.clear();
    auto console = make_session(80, 2);
    arrive(console);
    pp::auth_by_cookie_request_t m;
    m.set_cookie(42);
    send(console, 4, m);
    // The packet of a console is stopped before the provider, so it can neither use up nor test a
    // cookie.
    EXPECT_TRUE(cookies_tried.empty());
}

// The second arrival reports another kind than the first. Cleaning up just the registry of the new
// kind would leave the console entry behind, so both registries are checked.
TEST_F(signin_fixture_t, a_session_that_arrives_twice_is_refused_and_leaves_every_registry)
{
    auto s = make_session(90, 2);
    arrive(s);
    ASSERT_EQ(1u, mng.registry.cli_sessions.size());
    // Declared anew as an idle monitor: refused, and gone from both registries at once.
    s->sess->set_peer_info(std::make_shared<libsess::zvtp_sess_info_t>(1, 50, 3, 1, 1, 21, 0));
    arrive(s);
    EXPECT_EQ((pairs{{90, 2}}), rec.denied);
    EXPECT_TRUE(mng.registry.cli_sessions.empty());
    EXPECT_TRUE(mng.registry.idl_sessions.empty());
    // Nothing of it is left for the sign-in time-out to refuse again.
    clock.step(network_mng_t::sign_in_timeout_ms);
    mng.on_timer();
    // Still the one refusal: had an entry survived, the timer would have refused the session again
    // here.
    EXPECT_EQ(1u, rec.denied.size());
}

// The limit is reached at exactly 60000 ms: 59999 is too early and one more is enough. A trusted
// local console is held to it as well, since it too has to answer its invite.
TEST_F(signin_fixture_t, a_console_that_never_answers_the_invite_is_refused_after_sixty_seconds)
{
    auto s = make_session(8, 2);
    arrive(s);
    clock.step(59999);
    mng.on_timer();
    EXPECT_TRUE(rec.denied.empty());
    clock.step(1);
    mng.on_timer();
    EXPECT_EQ((pairs{{8, 2}}), rec.denied);
    EXPECT_TRUE(mng.registry.cli_sessions.empty());
    // A further run finds nothing to refuse, because the session left the registry with its
    // refusal.
    mng.on_timer();
    EXPECT_EQ(1u, rec.denied.size());
}

// Each case signs in one local and one remote console and then changes the configuration. The
// remote one is closed with the code of the rule it now breaks, and the local one stays in all six
// cases.
TEST_F(signin_fixture_t, settings_changes_close_the_remote_sessions_that_no_longer_qualify)
{
    struct case_t {
        const char* what;
        bool remote_access;
        std::string password;
        bool list_on;
        std::string allowed;
        int code;  // 0: stays
    } cases[] = {
        {"unrelated change keeps it", true, "", false, "", 0},
        {"remote access revoked", false, "", false, "", 150},
        {"password changed", true, "other", false, "", 101},
        {"password cleared", true, "-", false, "", 101},
        {"allowed list without it", true, "", true, "10.9.9.9", 150},
        {"allowed list with it", true, "", true, "10.1.1.5", 0},
    };
    int sid = 100;
    for (const auto& c : cases) {
        // Drops the sessions of the previous case without reporting that they left. This bypasses
        // the client count, which is why the count is set to 0 by hand at the end of the loop.
        mng.registry.cli_sessions.clear();
        configure(true, "secret");
        auto local = make_session(++sid, 2);
        arrive(local);
        reply(local, "");
        auto remote = make_session(++sid, 2, "10.1.1.5");
        arrive(remote);
        reply(remote, "secret");
        rec.clear();
        // An empty password here means "the same verifier", "-" means none.
        pd::ctrl_service_config_t next;
        {
            // The copy is made under the settings lock, and the scope ends the lock before
            // on_service_config is called below.
            std::unique_lock<std::mutex> lock(mng.settings);
            next = mng.settings.value.config;
        }
        auto* st = next.mutable_settings();
        st->set_remote_access(c.remote_access ? pd::ctrl_service_settings_t::enabled_k
                                              : pd::ctrl_service_settings_t::disabled_k);
        // Changed in all cases, so the first one is a real change of settings and not the same
        // configuration again.
        st->set_idle_timeout(99);
        if (c.list_on) {
            st->set_white_list_state(pd::ctrl_service_settings_t::enabled_k);
            *st->mutable_white_list()->add_addrs() = iptools::to_pkt_addr(boost::asio::ip::make_address(c.allowed));
        }
        if (c.password == "-")
            next.clear_password_hmac();
        else if (!c.password.empty()) {
            std::string digest, key;
            ASSERT_TRUE(libtools::ssl::hmac_generate(c.password, digest, key));
            next.mutable_password_hmac()->set_digest(digest);
            next.mutable_password_hmac()->set_key(key);
        }
        mng.on_service_config(next);
        if (c.code == 0)
            EXPECT_TRUE(rec.denied.empty()) << c.what;
        else
            EXPECT_EQ((pairs{{remote->get_sid(), c.code}}), rec.denied) << c.what;
        // Two sessions if the remote one may stay, otherwise the local one alone.
        EXPECT_EQ(c.code == 0 ? 2u : 1u, mng.registry.cli_sessions.size()) << c.what;
        EXPECT_EQ(c.code == 0 ? 1 : 0, mng.remote_client_count.load()) << c.what;
        mng.remote_client_count = 0;
    }
}

// Packets that do not fit are dropped without closing the session: types that the service itself
// sends, an unknown number, a class that does not belong to the type, and a null message or
// session.
TEST_F(signin_fixture_t, unknown_and_reply_types_and_mismatched_messages_are_ignored)
{
    auto s = make_session(2, 2);
    arrive(s);
    reply(s, "");
    rec.clear();
    send(s, 5, pp::auth_by_cookie_reply_t());
    send(s, 101, pp::app_list_reply_t());
    send(s, 999, pp::ping_t());
    send(s, 100, pp::ping_t());  // the class does not belong to the type
    mng.on_packet(s, nullptr, pt::app_list_request_k);
    mng.on_packet(nullptr, std::make_shared<pp::app_list_request_t>(), pt::app_list_request_k);
    EXPECT_TRUE(rec.sends().empty());
    EXPECT_TRUE(rec.denied.empty());
}

// Follows the main listener from start through a port change to failure. A posted state names the
// listener by the type in the session's context, and a change to the local listener must leave the
// main one alone.
TEST_F(signin_fixture_t, listener_states_are_posted_and_only_a_main_listener_change_reopens_it)
{
    // The main listener runs only while remote access is on.
    pd::ctrl_service_config_t on;
    {
        std::unique_lock<std::mutex> lock(mng.settings);
        on = mng.settings.value.config;
    }
    on.mutable_settings()->set_remote_access(pd::ctrl_service_settings_t::enabled_k);
    on.mutable_settings()->mutable_main_listener()->set_status(pd::ctrl_listener_info_t_status_e_enabled_k);
    mng.on_service_config(on);
    auto lst = make_session(1, 0, "127.0.0.1", libsess::session::server_sess_k);
    // The type in this context is what makes the manager report the session as the remote
    // listener.
    auto ctx = std::make_shared<network_mng_t::srv_sess_ctx_t>();
    ctx->state.set_type(pd::ctrl_listener_info_t_types_e_main_k);
    lst->_ctx.value = ctx;
    // Forgets what the configuration change may have posted, so the counts below belong to the
    // listener.
    states.clear();
    mng.on_session_state(lst, libsess::session::established_k,
                         std::make_shared<libsess::states::sess_srv_started_t>(
                             libsess::session::endpoint_t{boost::asio::ip::make_address("0.0.0.0"), 7011}));
    ASSERT_EQ(1u, states.size());
    EXPECT_EQ(7011u, states[0].remote_listener().port());
    EXPECT_EQ(pd::ctrl_listener_info_t_state_t_states_e_listening_k, states[0].remote_listener().state());
    // A listener is registered once it reports that it has started.
    EXPECT_EQ(1u, mng.registry.srv_sessions.size());

    // Wrong kind of information changes nothing.
    mng.on_session_state(lst, libsess::session::established_k, nullptr);
    // An established report without start information is ignored: no second state is posted.
    EXPECT_EQ(1u, states.size());

    pd::ctrl_service_config_t c;
    {
        std::unique_lock<std::mutex> lock(mng.settings);
        c = mng.settings.value.config;
    }
    c.mutable_settings()->mutable_local_listener()->set_port(26000);
    // Changes the port of the local listener only; the main listener is still open afterwards.
    mng.on_service_config(c);
    EXPECT_TRUE(rec.closed.empty());
    c.mutable_settings()->mutable_main_listener()->set_port(7200);
    mng.on_service_config(c);
    // A new port cannot be applied to a running listener, so its session is closed and removed.
    EXPECT_EQ((std::vector<int>{1}), rec.closed);
    EXPECT_EQ((std::vector<int>{1}), rec.removed);

    mng.on_session_state(lst, libsess::session::error_k, std::make_shared<libsess::states::error_info_t>(10));
    EXPECT_EQ(pd::ctrl_listener_info_t_state_t_states_e_failed_k, states.back().remote_listener().state());
    EXPECT_TRUE(mng.registry.srv_sessions.empty());
}

// The main listener needs both its own status and remote access. Losing the first closes it, and
// neither losing the second as well nor getting the status back alone may close or report anything
// more.
TEST_F(signin_fixture_t, turning_remote_access_off_closes_the_main_listener_and_says_so)
{
    pd::ctrl_service_config_t c;
    {
        std::unique_lock<std::mutex> lock(mng.settings);
        c = mng.settings.value.config;
    }
    c.mutable_settings()->set_remote_access(pd::ctrl_service_settings_t::enabled_k);
    c.mutable_settings()->mutable_main_listener()->set_status(pd::ctrl_listener_info_t_status_e_enabled_k);
    mng.on_service_config(c);
    auto lst = make_session(1, 0, "0.0.0.0", libsess::session::server_sess_k);
    auto ctx = std::make_shared<network_mng_t::srv_sess_ctx_t>();
    ctx->state.set_type(pd::ctrl_listener_info_t_types_e_main_k);
    lst->_ctx.value = ctx;
    mng.on_session_state(lst, libsess::session::established_k,
                         std::make_shared<libsess::states::sess_srv_started_t>(
                             libsess::session::endpoint_t{boost::asio::ip::make_address("0.0.0.0"), 7007}));
    // Cleared once, before the cases. From here on rec and states add up, so the same expected
    // values in all three rows mean that just the first row did something.
    states.clear();

    struct case_t {
        const char* what;
        bool remote_access, status;
        std::vector<int> closed;
        // States posted since the listener started, counted over the cases so far and not per
        // case.
        std::size_t posted;
    } cases[] = {
        {"its own status off", true, false, {1}, 1},
        {"remote access off as well: nothing more to close", false, false, {1}, 1},
        {"remote access off, status on: still closed", false, true, {1}, 1},
    };
    for (const auto& k : cases) {
        c.mutable_settings()->set_remote_access(k.remote_access ? pd::ctrl_service_settings_t::enabled_k
                                                                : pd::ctrl_service_settings_t::disabled_k);
        c.mutable_settings()->mutable_main_listener()->set_status(
            k.status ? pd::ctrl_listener_info_t_status_e_enabled_k : pd::ctrl_listener_info_t_status_e_disabled_k);
        mng.on_service_config(c);
        EXPECT_EQ(k.closed, rec.closed) << k.what;
        ASSERT_EQ(k.posted, states.size()) << k.what;
        EXPECT_TRUE(states[0].has_remote_listener()) << k.what;
        // Closing on purpose is reported as not started, which keeps it apart from the failed
        // state of a listener that broke down.
        EXPECT_EQ(pd::ctrl_listener_info_t_state_t_states_e_not_started_k, states[0].remote_listener().state())
            << k.what;
        EXPECT_FALSE(states[0].has_local_listener()) << k.what;
    }
}

// The password kept as SCRAM keys, as the service keeps every password set since.
class scram_fixture_t : public signin_fixture_t {
protected:
    // Stands in for the digest of the service's certificate. Service and client both bind the
    // exchange to it, so a reply made for another value would not match.
    static constexpr const char* cert = "5f2a9c0e5b7d1e3a4c6b8d0f1e2d3c4b5a69788796a5b4c3d2e1f00112233445";

    void SetUp() override
    {
        // The base set-up stores a password the earlier way; the call after it replaces that
        // verifier with SCRAM keys. The certificate digest has to be in place before a session
        // arrives.
        signin_fixture_t::SetUp();
        configure_scram("right horse");
        mng.settings.value.cert_sha256 = cert;
    }
    // Starts from the current configuration, so the other settings stay as they are. The earlier
    // verifier is cleared so that the two forms are not stored side by side.
    void configure_scram(const std::string& password)
    {
        pd::ctrl_service_config_t c = mng.settings.value.config;
        c.mutable_settings()->set_remote_access(pd::ctrl_service_settings_t::enabled_k);
        c.clear_password_hmac();
        // Salt, iteration count and the two derived keys are what gets stored; the password itself
        // does not go into the configuration.
        libtools::ssl::scram::credential_t k;
        ASSERT_TRUE(libtools::ssl::scram::make_credential(password, k));
        auto* out = c.mutable_password_scram();
        out->set_salt(k.salt);
        out->set_iterations(k.iterations);
        out->set_stored_key(k.stored_key);
        out->set_server_key(k.server_key);
        mng.on_service_config(c);
    }
    // The reply a client makes to the session's invite from `password`; `client`
    // keeps the exchange to check the service's proof with.
    pp::session_auth_invite_reply_t scram_reply(const session_ptr_t& s, const std::string& password,
                                                libtools::ssl::scram::client_t& client)
    {
        pp::session_auth_invite_reply_t m;
        m.set_password(std::string());
        std::string first, final;
        // With no salted password passed in, the client derives it from the password and the
        // challenge. The forged replies further down use the same call the other way round, with
        // an empty password and a stored key.
        EXPECT_TRUE(client.answer(rec.invite_of(s->get_sid()).scram_challenge(), password, {}, 0, {}, first, final));
        m.set_scram_client_first(first);
        m.set_scram_client_final(final);
        return m;
    }
    // A refused password is reported after a delay, so tests call this before they look at
    // rec.denied.
    void settle()
    {
        clock.step(network_mng_t::failure_delay_ms);
        mng.on_timer();
    }
};

// SCRAM proves both sides: the service checks the client's proof, and the client checks the
// server's final message, which takes the stored server key to make.
TEST_F(scram_fixture_t, the_password_signs_in_and_the_service_proves_it_holds_the_keys)
{
    auto s = make_session(50, 2, "10.2.0.1");
    arrive(s);
    const auto invite = rec.invite_of(50);
    EXPECT_EQ(1u, invite.scram_credentials());
    EXPECT_FALSE(invite.has_nonce()) << "no challenge of the earlier form";
    EXPECT_FALSE(invite.has_salt());
    // The challenge starts with the nonce and also carries the iteration count, which the client
    // needs to derive its keys.
    ASSERT_EQ(0u, invite.scram_challenge().find("r="));
    EXPECT_NE(std::string::npos, invite.scram_challenge().find(",i=100000"));

    libtools::ssl::scram::client_t client(libtools::ssl::scram::cert_binding(cert));
    send(s, 11, scram_reply(s, "right horse", client));
    const auto done = rec.of_type<pp::session_auth_complete_t>(12);
    ASSERT_EQ(1u, done.size());
    // Uses the client object that made the reply, because it still holds the messages that the
    // server's signature covers.
    EXPECT_TRUE(client.verify(done[0].scram_server_final()));
    EXPECT_EQ(1, mng.remote_client_count.load());
    // A successful sign-in leaves no failure entry for the address.
    EXPECT_TRUE(mng.settings.value.addr_attempts.empty());

    // A trusted local console is told the service keeps SCRAM keys too (for setting the password).
    auto local = make_session(51, 2);
    arrive(local);
    EXPECT_EQ(1u, rec.invite_of(51).scram_credentials());
    // No password is asked of a trusted console, so there is no challenge to answer.
    EXPECT_FALSE(rec.invite_of(51).has_scram_challenge());
}

// Uses the stored keys in four ways in place of the password. The service recovers the client key
// from the proof and compares its hash with StoredKey, so knowing StoredKey does not give the
// client key that is needed.
TEST_F(scram_fixture_t, what_the_service_stores_signs_in_in_no_way)
{
    namespace sc = libtools::ssl::scram;
    const auto stored = mng.settings.value.config.password_scram();
    using reply_t = pp::session_auth_invite_reply_t;
    struct case_t {
        const char* what;
        std::function<reply_t(const session_ptr_t&)> make;
    } forged[] = {
        {"StoredKey as the earlier form's verifier",
         [&](const session_ptr_t& s) {
             // The earlier attack: the stored record taken as the key of the proof.
             reply_t r;
             std::string proof;
             const auto inv = rec.invite_of(s->get_sid());
             // Takes a finished key, where sign_in_answer starts from the password. The stored key
             // is used directly and the challenge text takes the place of the nonce.
             EXPECT_TRUE(libtools::ssl::sign_in_proof(stored.stored_key(), inv.scram_challenge(), cert, proof));
             r.set_proof(proof);
             return r;
         }},
        {"StoredKey as the salted password",
         [&](const session_ptr_t& s) {
             sc::client_t c(sc::cert_binding(cert));
             reply_t r;
             std::string first, final;
             // The empty password is not used here, since the salted password is handed in ready
             // made, with the salt and iteration count from the configuration.
             EXPECT_TRUE(c.answer(rec.invite_of(s->get_sid()).scram_challenge(), "", stored.salt(), stored.iterations(),
                                  stored.stored_key(), first, final));
             r.set_scram_client_first(first);
             r.set_scram_client_final(final);
             return r;
         }},
        {"ServerKey as the salted password",
         [&](const session_ptr_t& s) {
             sc::client_t c(sc::cert_binding(cert));
             reply_t r;
             std::string first, final;
             EXPECT_TRUE(c.answer(rec.invite_of(s->get_sid()).scram_challenge(), "", stored.salt(), stored.iterations(),
                                  stored.server_key(), first, final));
             r.set_scram_client_first(first);
             r.set_scram_client_final(final);
             return r;
         }},
        {"StoredKey as the client key",
         [&](const session_ptr_t& s) {
             // A reply made with the password, its proof replaced by
             // StoredKey ^ HMAC(StoredKey, AuthMessage).
             sc::client_t c(sc::cert_binding(cert));
             // Everything but the proof is genuine, so the refusal can only come from the proof.
             reply_t r = scram_reply(s, "right horse", c);
             const std::string challenge = rec.invite_of(s->get_sid()).scram_challenge();
             // Removes the channel-binding header, as the signed text begins with the bare first
             // message.
             const std::string bare = r.scram_client_first().substr(std::string("p=tls-server-end-point,,").size());
             const std::string cnonce = bare.substr(bare.find(",r=") + 3);
             const std::string without = r.scram_client_final().substr(0, r.scram_client_final().rfind(",p="));
             // Rebuilds the signed text: bare first message, server message, final message without
             // proof. The challenge was sent before the client's nonce existed, so the nonce is
             // put in after "r=". With nonce abc, the challenge "r=XYZ,s=..." becomes
             // "r=abcXYZ,s=...".
             const std::string auth = bare + ",r=" + cnonce + challenge.substr(2) + "," + without;
             unsigned char sig[EVP_MAX_MD_SIZE];
             unsigned int n = 0;
             HMAC(EVP_sha256(), stored.stored_key().data(), static_cast<int>(stored.stored_key().size()),
                  reinterpret_cast<const unsigned char*>(auth.data()), auth.size(), sig, &n);
             std::string proof(32, '\0');
             // The proof is the key XORed with the signature, 32 bytes as in SHA-256. Undoing it
             // gives the service StoredKey itself, whose hash is not StoredKey.
             for (int i = 0; i < 32; ++i)
                 proof[i] = static_cast<char>(stored.stored_key()[i] ^ sig[i]);
             r.set_scram_client_final(without + ",p=" + libtools::base64::encode(proof));
             return r;
         }},
    };
    int sid = 60;
    for (const auto& c : forged) {
        SCOPED_TRACE(c.what);
        rec.clear();
        auto s = make_session(sid, 2, "10.2.1." + std::to_string(sid));
        ++sid;
        arrive(s);
        send(s, 11, c.make(s));
        settle();
        EXPECT_TRUE(rec.of_type<pp::session_auth_complete_t>(12).empty());
        // sid was already raised for the next case, so this session is sid - 1. It gets 101, the
        // same as for a wrong password.
        EXPECT_EQ((pairs{{sid - 1, 101}}), rec.denied);
    }
    EXPECT_EQ(0, mng.remote_client_count.load());
}

// Damaged, incomplete and replayed replies all end like a wrong password: gone from the registry
// at once, 101 after the delay, one failure counted. A different reaction would tell the sender
// how far the reply got.
TEST_F(scram_fixture_t, bad_replies_are_refused_like_a_wrong_password_and_change_nothing_else)
{
    namespace sc = libtools::ssl::scram;
    // Compared as bytes after each refusal, so any change to the stored configuration is noticed.
    const std::string stored_before = mng.settings.value.config.SerializeAsString();
    // A good reply to an earlier session: the captured exchange of an eavesdropper.
    auto earlier = make_session(70, 2, "10.2.2.1");
    arrive(earlier);
    sc::client_t ec(sc::cert_binding(cert));
    const auto captured = scram_reply(earlier, "right horse", ec);
    send(earlier, 11, captured);
    // Proves that the captured reply was good once. Its later refusal is then due to the new
    // session's challenge.
    ASSERT_EQ(1u, rec.of_type<pp::session_auth_complete_t>(12).size());

    using reply_t = pp::session_auth_invite_reply_t;
    // A valid reply for the given session; most cases take it and damage one spot.
    auto good = [&](const session_ptr_t& s) {
        sc::client_t c(sc::cert_binding(cert));
        return scram_reply(s, "right horse", c);
    };
    struct case_t {
        const char* what;
        std::function<reply_t(const session_ptr_t&)> make;
    } bad[] = {
        {"a wrong password",
         [&](const session_ptr_t& s) {
             sc::client_t c(sc::cert_binding(cert));
             return scram_reply(s, "wrong horse", c);
         }},
        {"no answer at all", [&](const session_ptr_t&) { return reply_t(); }},
        {"the first message alone",
         [&](const session_ptr_t& s) {
             auto r = good(s);
             r.clear_scram_client_final();
             return r;
         }},
        {"the final message cut short",
         [&](const session_ptr_t& s) {
             auto r = good(s);
             // The proof stands last and is 44 characters in base64, so cutting 10 shortens the
             // proof and leaves the rest whole.
             r.set_scram_client_final(r.scram_client_final().substr(0, r.scram_client_final().size() - 10));
             return r;
         }},
        {"the first message cut short",
         [&](const session_ptr_t& s) {
             auto r = good(s);
             // The header "p=tls-server-end-point,," takes 24 of the 30 characters, so 6 are left
             // of the bare message and the nonce is broken off.
             r.set_scram_client_first(r.scram_client_first().substr(0, 30));
             return r;
         }},
        {"an unknown attribute in the first message",
         [&](const session_ptr_t& s) {
             auto r = good(s);
             r.set_scram_client_first(r.scram_client_first() + ",q=1");
             return r;
         }},
        {"an unknown attribute in the final message",
         [&](const session_ptr_t& s) {
             auto r = good(s);
             const std::string f = r.scram_client_final();
             // The extra attribute goes in before ",p=", so the proof remains the last attribute
             // and the message keeps its usual form.
             r.set_scram_client_final(f.substr(0, f.rfind(",p=")) + ",q=1" + f.substr(f.rfind(",p=")));
             return r;
         }},
        {"a replayed nonce (the captured reply)", [&](const session_ptr_t&) { return captured; }},
        {"the earlier form's answer from the password",
         [&](const session_ptr_t& s) {
             reply_t r;
             std::string proof;
             const auto inv = rec.invite_of(s->get_sid());
             // A SCRAM invite has no salt of the earlier form, so a made-up one of 16 characters
             // is used.
             libtools::ssl::sign_in_answer("right horse", std::string(16, 's'), inv.scram_challenge(), cert, proof);
             r.set_proof(proof);
             r.set_password("right horse");
             return r;
         }},
    };
    int sid = 80;
    for (const auto& c : bad) {
        SCOPED_TRACE(c.what);
        rec.clear();
        auto s = make_session(sid, 2, "10.2.3." + std::to_string(sid));
        ++sid;
        arrive(s);
        send(s, 11, c.make(s));
        // Checked before the delay has passed: the entry goes at once, the refusal comes later.
        EXPECT_TRUE(mng.registry.cli_sessions.count(sid - 1) == 0) << "left the registry at once";
        settle();
        EXPECT_TRUE(rec.of_type<pp::session_auth_complete_t>(12).empty());
        EXPECT_EQ((pairs{{sid - 1, 101}}), rec.denied);
        EXPECT_EQ(stored_before, mng.settings.value.config.SerializeAsString());
        // Counted as the failure of a wrong password.
        const auto key =
            network_mng_t::settings_t::attempt_key(boost::asio::ip::make_address("10.2.3." + std::to_string(sid - 1)));
        ASSERT_EQ(1u, mng.settings.value.addr_attempts.count(key));
        // The addresses differ from case to case, so one failure is expected for each. A malformed
        // reply must count like a wrong password, or tries could be made without limit.
        EXPECT_EQ(1, mng.settings.value.addr_attempts.at(key).failed_attempts);
    }
    // The same address, five times refused, is blocked; one good reply from another passes.
    mng.settings.value.global = {};
    // Empty replies are enough to bring on the block, since they count as failures too. The
    // general counter was reset just above, so the refusals of the loop do not weigh in here.
    for (int i = 0; i < 5; ++i) {
        auto s = make_session(100 + i, 2, "10.2.4.1");
        arrive(s);
        send(s, 11, reply_t());
    }
    settle();
    auto after = make_session(110, 2, "10.2.4.1");
    arrive(after);
    // The newest entry is the one for session 110, which was turned away on arrival.
    EXPECT_EQ(151, rec.denied.back().second);
    rec.clear();
    auto other = make_session(111, 2, "10.2.4.2");
    arrive(other);
    send(other, 11, good(other));
    EXPECT_EQ(1u, rec.of_type<pp::session_auth_complete_t>(12).size());
}

// The stored form decides which exchange is offered: the earlier verifier gives a nonce, SCRAM
// keys give a SCRAM challenge. Setting the password again moves the service from one to the other
// and closes sessions that signed in with the old one.
TEST_F(scram_fixture_t, a_verifier_of_the_earlier_form_signs_in_the_earlier_way_until_the_password_is_set)
{
    // Kept the earlier way: the earlier challenge, the earlier answer; a SCRAM reply does not fit.
    configure(true, "secret");
    mng.settings.value.cert_sha256 = cert;
    auto old_way = make_session(120, 2, "10.2.5.1");
    arrive(old_way);
    const auto invite = rec.invite_of(120);
    EXPECT_FALSE(invite.has_scram_challenge());
    EXPECT_FALSE(invite.nonce().empty());
    reply(old_way, "secret");
    EXPECT_EQ(1u, rec.of_type<pp::session_auth_complete_t>(12).size());
    // The earlier exchange has no proof from the service, so the completion comes without one.
    EXPECT_FALSE(rec.of_type<pp::session_auth_complete_t>(12).at(0).has_scram_server_final());
    EXPECT_TRUE(log.has("Signed in with a password kept in the earlier form"));
    // Why it must be set again: kept the earlier way, the stored verifier alone signs in.
    {
        auto thief = make_session(122, 2, "10.2.5.3");
        arrive(thief);
        const auto inv = rec.invite_of(122);
        pp::session_auth_invite_reply_t r;
        std::string proof;
        ASSERT_TRUE(
            libtools::ssl::sign_in_proof(mng.settings.value.config.password_hmac().digest(), inv.nonce(), cert, proof));
        r.set_proof(proof);
        send(thief, 11, r);
        // Two in total, because the recorder still holds the completion of session 120.
        EXPECT_EQ(2u, rec.of_type<pp::session_auth_complete_t>(12).size());
    }

    // Set again: the earlier answer counts no more, and signed-in sessions of the old password are closed.
    rec.clear();
    configure_scram("right horse");
    // Both sessions are closed by the change itself. No timer is needed, since the delay applies
    // to failed replies and not to a changed password.
    EXPECT_EQ((pairs{{120, 101}, {122, 101}}), rec.denied);
    EXPECT_EQ(0u, mng.settings.value.config.password_hmac().ByteSizeLong());
    rec.clear();
    auto s = make_session(121, 2, "10.2.5.2");
    arrive(s);
    EXPECT_TRUE(rec.invite_of(121).has_scram_challenge());
    // This reply is made the earlier way, while the service now expects the SCRAM messages; it is
    // refused like a wrong password.
    reply(s, "secret");
    settle();
    EXPECT_EQ((pairs{{121, 101}}), rec.denied);
}

// With no verifier of either form stored, a remote console still gets a challenge with nonce and
// salt, and its reply is refused with the usual 101 after the usual delay. The exchange therefore
// does not show that no password is set.
TEST_F(scram_fixture_t, without_a_password_the_challenge_looks_the_same_and_nothing_signs_in)
{
    pd::ctrl_service_config_t c = mng.settings.value.config;
    // Both forms are cleared, as either one left in place would be a password to sign in with.
    c.clear_password_scram();
    c.clear_password_hmac();
    mng.on_service_config(c);
    auto s = make_session(130, 2, "10.2.6.1");
    arrive(s);
    const std::string challenge = rec.invite_of(130).scram_challenge();
    ASSERT_EQ(0u, challenge.find("r="));
    EXPECT_NE(std::string::npos, challenge.find(",s="));
    libtools::ssl::scram::client_t client(libtools::ssl::scram::cert_binding(cert));
    send(s, 11, scram_reply(s, "right horse", client));
    settle();
    EXPECT_EQ((pairs{{130, 101}}), rec.denied);
}

}  // namespace
}  // namespace zorvane::service::manager::test
