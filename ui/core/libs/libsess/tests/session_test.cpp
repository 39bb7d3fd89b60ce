// Sessions over loopback TLS through the library's own interface: a service
// listener, programs that connect to it, and raw TLS peers that read and write
// the frames themselves.
#include "parser_fixture.h"
#include "session_support.h"

#include <libcore/time/clock.h>
#include <libsess/libsess.h>

#include <gtest/gtest.h>

namespace zorvane::libsess::test {
namespace {

namespace p = libpkt::proto;
using strings = std::vector<std::string>;

// Builds a reply whose size and compressibility are predictable. 1000 rows carry 200,000 block
// bytes plus their other fields; 0 rows leave only the type, which still keeps the message from
// being empty.
p::traffic_data_reply_t bulk_reply(int rows)
{
    p::traffic_data_reply_t r;
    r.set_type(1);
    for (int i = 0; i < rows; ++i) {
        auto* d = r.add_data();
        d->set_type(libpkt::data::traffic_data_t::data_1sec_k);
        d->set_timestamp(1'700'000'000u + unsigned(i));
        // Because j moves in steps of 8, (i + j) & 7 equals i & 7: row 10 has the value 2 at 25
        // places and zeros elsewhere. Such repetition compresses well.
        std::string block(200, '\0');
        for (int j = 0; j < 200; j += 8)
            block[j] = static_cast<char>((i + j) & 0x7);
        d->set_block(block);
    }
    return r;
}

// Each test gets its own library run, certificate and recorder. Session numbers follow creation
// order from 0, so after start_server() and connect(1, 2) the listener is 0, the client 1 and the
// accepted session 2.
class session_test : public ::testing::Test {
protected:
    cert_dir_t certs;
    recorder_t rec;
    std::uint16_t port = 0;

    void SetUp() override
    {
        // When this fails the library is not started, yet TearDown still runs; cleanup() with
        // nothing started does nothing.
        ASSERT_TRUE(certs.ok);
        libsess::startup(rec.handlers());
    }
    // Runs before the members are destroyed, so the library is shut down while the recorder its
    // handlers point to still exists.
    void TearDown() override { libsess::cleanup(); }

    // The service's listener: session 0.
    void start_server()
    {
        // Has to be the first session a test creates, or it would not get number 0.
        libsess::open_session(sess_cfg(1), service_info(), listener_cfg(certs), nullptr);
        ASSERT_TRUE(eventually([&] { return rec.has(0, "state 4"); }));
        // The last state event wins. State 1 carries no started info and gives port 0; the
        // following state 4 brings the port that was really bound.
        for (const auto& e : rec.all())
            if (e.sid == 0 && e.what == "state")
                port = e.endpoint.port();
        ASSERT_NE(port, 0);
    }
    // A program connecting to it; waits for both ends to be established.
    void connect(int client_sid, int accepted_sid, std::shared_ptr<zvtp_sess_info_t> info = console_info())
    {
        // The caller states which numbers the two new sessions will get, because they depend on
        // how many were created before.
        libsess::open_session(sess_cfg(2), info, client_cfg(certs.cert, port), nullptr);
        ASSERT_TRUE(eventually([&] { return rec.has(client_sid, "state 4") && rec.has(accepted_sid, "state 4"); }));
    }
    // Finds the session by its number in the recorded "created" events, so it also works for
    // removed sessions; null when the number was never reported.
    session_ptr_t handle(int sid)
    {
        for (const auto& e : rec.all())
            if (e.what == "created" && e.sid == sid)
                return e.session;
        return nullptr;
    }
    std::size_t count(int sid, const std::string& what)
    {
        std::size_t n = 0;
        for (const auto& s : rec.of(sid))
            n += s == what;
        return n;
    }
};

TEST_F(session_test, both_ends_reach_established_in_order)
{
    start_server();
    connect(1, 2);
    // A listener goes from state 1 straight to 4. State 2 shows up only for the two ends of a
    // connection.
    EXPECT_EQ(rec.of(0), (strings{"created", "state 1", "state 4"}));
    EXPECT_EQ(rec.of(1), (strings{"created", "state 1", "state 2", "state 4"}));
    EXPECT_EQ(rec.of(2), (strings{"created", "state 1", "state 2", "state 4"}));

    auto server = handle(0), client = handle(1), accepted = handle(2);
    EXPECT_EQ(server->get_sess_type(), session::server_sess_k);
    EXPECT_EQ(client->get_sess_type(), session::client_sess_k);
    EXPECT_EQ(accepted->get_sess_type(), session::accepted_sess_k);
    // Both ends of the connection are on loopback and count as local; the listener has no peer, so
    // its distance stays undefined.
    EXPECT_EQ(accepted->get_dist(), session::dist_local_k);
    EXPECT_EQ(client->get_dist(), session::dist_local_k);
    EXPECT_EQ(server->get_dist(), session::dist_not_defined_k);

    std::shared_ptr<session::sess_info_t> peer;
    accepted->get_peer_info(peer);
    auto pi = std::dynamic_pointer_cast<zvtp_sess_info_t>(peer);
    ASSERT_TRUE(pi);
    // These values come from console_info(), carried to the service in the client's authorization.
    EXPECT_EQ(pi->service_type, 2);
    EXPECT_EQ(pi->proto, 50);
    EXPECT_EQ(pi->platform, 1);
    EXPECT_EQ(pi->version.build(), 21u);

    // A client never receives a description of its peer: the pointer stays as it was.
    auto sentinel = std::make_shared<zvtp_sess_info_t>(9, 9, 9, 9, 9, 9, 9);
    std::shared_ptr<session::sess_info_t> out = sentinel;
    client->get_peer_info(out);
    EXPECT_EQ(out, sentinel);

    session::endpoint_t remote, local;
    accepted->get_remote_endpoint(remote);
    client->get_local_endpoint(local);
    // Both sessions describe the same connection, so the address one sees as remote is the other's
    // local one.
    EXPECT_EQ(remote, local);
    EXPECT_EQ(remote.address().to_string(), "127.0.0.1");

    std::shared_ptr<session::sess_cfg_t> cfg;
    accepted->get_cfg(cfg);
    ASSERT_TRUE(cfg);
    // An accepted session takes the kind of its listener (1), not that of the client that
    // connected (2).
    EXPECT_EQ(cfg->kind, 1);
}

TEST_F(session_test, messages_travel_both_ways_and_bulk_replies_arrive_whole)
{
    start_server();
    connect(1, 2);
    auto client = handle(1), accepted = handle(2), server = handle(0);

    auto req = std::make_shared<p::traffic_data_request_t>();
    req->set_request_id(3);
    req->set_start(10);
    // Dropped without notice: an empty message, a message on the listener's session.
    libsess::send_message(client, std::make_shared<p::app_list_request_t>(), libpkt::types::app_list_request_k);
    libsess::send_message(server, req, libpkt::types::traffic_data_request_k);
    libsess::send_message(client, req, libpkt::types::traffic_data_request_k);
    auto reply = std::make_shared<p::traffic_data_reply_t>(bulk_reply(1000));
    // Makes sure the reply is really large before its whole arrival is taken as proof of anything.
    ASSERT_GT(reply->ByteSizeLong(), 200'000u);
    libsess::send_message(accepted, reply, libpkt::types::traffic_data_reply_k);

    // 110 is the type of the request as the service receives it, 111 that of the reply at the
    // client.
    ASSERT_TRUE(eventually([&] { return rec.has(2, "message 110") && rec.has(1, "message 111"); }));
    for (const auto& e : rec.all()) {
        if (e.what != "message")
            continue;
        if (e.sid == 2) {
            EXPECT_EQ(e.message->SerializeAsString(), req->SerializeAsString());
        }
        if (e.sid == 1) {
            EXPECT_EQ(e.message->SerializeAsString(), reply->SerializeAsString());
        }
    }
    // The exact lists show the drops: a delivered app_list_request would add a second message
    // entry here, and the listener's own list must show no message.
    EXPECT_EQ(rec.of(2), (strings{"created", "state 1", "state 2", "state 4", "message 110"}));
    EXPECT_EQ(rec.of(0), (strings{"created", "state 1", "state 4"}));
}

TEST_F(session_test, idle_monitor_signs_in_and_reports)
{
    start_server();
    connect(1, 2, idlmntr_info());
    auto idle = std::make_shared<p::idlmntr_terminal_idle_t>();
    // Setting a field matters: a message with no content would be dropped before sending.
    idle->set_idle_timeout(4);
    libsess::send_message(handle(1), idle, libpkt::types::idlmntr_terminal_idle_k);
    ASSERT_TRUE(eventually([&] { return rec.has(2, "message 300"); }));
    std::shared_ptr<session::sess_info_t> peer;
    handle(2)->get_peer_info(peer);
    EXPECT_EQ(std::dynamic_pointer_cast<zvtp_sess_info_t>(peer)->service_type, 3);
}

TEST_F(session_test, refusal_reaches_the_client_with_its_code_once)
{
    start_server();
    connect(1, 2);
    libpkt::data::error_type_t err;
    err.set_error(libpkt::data::error_type_t::remote_not_accepted_k);
    // The removal follows the denial at once, so this also checks that the error still gets out
    // before the connection goes.
    libsess::deny_client(handle(2), err);
    libsess::remove_session(handle(2));
    // deny_client() takes the content out of err, so the caller's object is empty afterwards and
    // cannot be used for a second denial.
    EXPECT_FALSE(err.has_error());
    ASSERT_TRUE(eventually([&] { return rec.has(1, "removed"); }));
    ASSERT_TRUE(eventually([&] { return rec.has(2, "removed"); }));
    // The refusal is the only error reported: no 100/12 for the closed connection comes after
    // 100/150.
    EXPECT_EQ(rec.of(1), (strings{"created", "state 1", "state 2", "state 4", "state 100/150", "removed"}));
    // There is no state 0 here because the host asked for the removal itself; the test of a denial
    // with code zero shows the other case.
    EXPECT_EQ(rec.of(2), (strings{"created", "state 1", "state 2", "state 4", "removed"}));
}

TEST_F(session_test, denial_with_code_zero_only_closes)
{
    start_server();
    connect(1, 2);
    // Left unset, so its code reads as zero.
    libpkt::data::error_type_t none;
    libsess::deny_client(handle(2), none);
    ASSERT_TRUE(eventually([&] { return rec.has(1, "removed") && rec.has(2, "removed"); }));
    // With no code to pass on, the client sees just a lost connection, 100/12, the same as after a
    // plain close.
    EXPECT_EQ(rec.of(1), (strings{"created", "state 1", "state 2", "state 4", "state 100/12", "removed"}));
    EXPECT_EQ(rec.of(2), (strings{"created", "state 1", "state 2", "state 4", "state 0", "removed"}));
}

TEST_F(session_test, client_close_on_request_waits_for_its_removal)
{
    start_server();
    connect(1, 2);
    libsess::close_session(handle(1));
    // The service sees the connection go.
    ASSERT_TRUE(eventually([&] { return rec.has(2, "removed"); }));
    EXPECT_EQ(rec.of(2), (strings{"created", "state 1", "state 2", "state 4", "state 100/12", "removed"}));
    // The client's own close adds nothing to its list, although the service has already dropped
    // its end. The session stays until the host calls remove_session().
    EXPECT_EQ(rec.of(1), (strings{"created", "state 1", "state 2", "state 4"}));
    libsess::remove_session(handle(1));
    ASSERT_TRUE(eventually([&] { return rec.has(1, "removed"); }));
    EXPECT_EQ(rec.of(1), (strings{"created", "state 1", "state 2", "state 4", "removed"}));
}

TEST_F(session_test, server_side_close_is_a_lost_connection_for_the_client)
{
    start_server();
    connect(1, 2);
    libsess::close_session(handle(2));
    ASSERT_TRUE(eventually([&] { return rec.has(1, "removed") && rec.has(2, "removed"); }));
    // An accepted session closed by the host reports state 0 and is then removed without a further
    // call, unlike a closed client.
    EXPECT_EQ(rec.of(2), (strings{"created", "state 1", "state 2", "state 4", "state 0", "removed"}));
    EXPECT_EQ(rec.of(1), (strings{"created", "state 1", "state 2", "state 4", "state 100/12", "removed"}));
    // Already reported offline and removed: a late remove request changes nothing.
    libsess::remove_session(handle(2));
    libsess::close_session(handle(0));
    // The listener's close was requested after the late remove, so waiting for it gives that
    // request time to take effect before the count.
    ASSERT_TRUE(eventually([&] { return rec.has(0, "removed"); }));
    EXPECT_EQ(count(2, "removed"), 1u);
    EXPECT_EQ(rec.of(0), (strings{"created", "state 1", "state 4", "state 0", "removed"}));
}

TEST_F(session_test, connect_failure_keeps_the_session_until_removed)
{
    start_server();
    // The listener was opened only to obtain a port; once it is removed, nothing answers there.
    libsess::close_session(handle(0));
    ASSERT_TRUE(eventually([&] { return rec.has(0, "removed"); }));
    libsess::open_session(sess_cfg(2), console_info(), client_cfg(certs.cert, port), nullptr);
    // The codes tell how far a connection got: 10 when connecting fails, 11 when the handshake
    // fails, 12 when an existing connection is lost.
    ASSERT_TRUE(eventually([&] { return rec.has(1, "state 100/10"); }));
    EXPECT_EQ(handle(1)->get_state(), session::error_k);
    libsess::remove_session(handle(1));
    ASSERT_TRUE(eventually([&] { return rec.has(1, "removed"); }));
    // No state 2, since the connection was never made.
    EXPECT_EQ(rec.of(1), (strings{"created", "state 1", "state 100/10", "removed"}));
}

TEST_F(session_test, wrong_service_certificate_fails_the_handshake)
{
    start_server();
    cert_dir_t other;
    ASSERT_TRUE(other.ok);
    // The client expects the certificate of the second folder while the listener presents that of
    // the first.
    libsess::open_session(sess_cfg(2), console_info(), client_cfg(other.cert, port), nullptr);
    ASSERT_TRUE(eventually([&] { return rec.has(1, "removed") && rec.has(2, "removed"); }));
    // State 2 is reached because the TCP connection succeeds; only the TLS step after it fails.
    EXPECT_EQ(rec.of(1), (strings{"created", "state 1", "state 2", "state 100/11", "removed"}));
    // Only the end of the accepted side's list is checked, plus that it was never established, so
    // the test does not depend on how the failure looks from there.
    EXPECT_EQ(rec.of(2).back(), "removed");
    EXPECT_EQ(count(2, "state 4"), 0u);
}

TEST_F(session_test, wire_bytes_of_the_handshake_and_of_replies)
{
    start_server();
    raw_tls_peer_t raw;
    ASSERT_TRUE(raw.connect(port));
    // The service speaks first, before the peer has sent any frame. After the start byte, 06 00 00
    // 00 announces the six envelope bytes that follow.
    EXPECT_EQ(hex(raw.read_frame()), "0A 06 00 00 00 08 01 1A 02 08 01");

    p::auth_request_t req;
    req.mutable_service()->set_type(libpkt::data::service_type_t::service_console_k);
    req.mutable_platform()->set_type(libpkt::data::platform_type_t::platform_windows_k);
    req.mutable_proto()->set_type(libpkt::data::proto_type_t::proto_console_k);
    ASSERT_TRUE(raw.write(frame_of(2, req)));
    EXPECT_EQ(hex(raw.read_frame()), "0A 08 00 00 00 08 03 1A 04 0A 02 08 01");
    // The raw peer creates no session of its own, so the accepted one is number 1. It must be
    // established before messages are sent through it.
    ASSERT_TRUE(eventually([&] { return rec.has(1, "state 4"); }));

    struct case_t {
        const char* what;
        int rows;
        bool compressed;
    };
    // The two sizes fall on either side of the compression choice. The empty reply still holds its
    // type, so it is sent and not dropped as empty.
    const case_t cases[] = {{"1000-row reply", 1000, true}, {"empty reply", 0, false}};
    for (const auto& c : cases) {
        auto reply = std::make_shared<p::traffic_data_reply_t>(bulk_reply(c.rows));
        libsess::send_message(handle(1), reply, libpkt::types::traffic_data_reply_k);
        const std::string frame = raw.read_frame();
        ASSERT_GT(frame.size(), 5u) << c.what;
        p::zvtp_pkt_t pkt;
        // Parsing starts after the 5 header bytes, which are not part of the envelope.
        ASSERT_TRUE(pkt.ParseFromArray(frame.data() + 5, int(frame.size() - 5))) << c.what;
        // Bit 0 of the flags marks a compressed payload; orig_size goes with it and is absent
        // otherwise.
        EXPECT_EQ(pkt.has_flags() && (pkt.flags().flags() & 1), c.compressed) << c.what;
        EXPECT_EQ(pkt.has_orig_size(), c.compressed) << c.what;
        if (c.compressed) {
            EXPECT_EQ(pkt.orig_size(), reply->ByteSizeLong()) << c.what;
            // The whole frame must be under a quarter of the message: for 200,000 bytes that means
            // fewer than 50,000.
            EXPECT_LT(frame.size(), reply->ByteSizeLong() / 4) << c.what;
        } else {
            EXPECT_EQ(pkt.payload(), reply->SerializeAsString()) << c.what;
        }
    }
}

TEST_F(session_test, forbidden_packets_close_the_connection_and_reach_nobody)
{
    start_server();
    log_capture_t log;
    struct case_t {
        const char* what;
        std::string frame;
        const char* line;
    };
    // The frame with the bad start byte is built with an explicit length of 6, because its zero
    // bytes would otherwise end the string after two.
    const case_t cases[] = {
        {"a reply sent to the service", frame_of(101, p::app_list_reply_t()), "packet (101): unknown packet type"},
        {"ready_to_start sent to the service", frame_of(1, p::ready_to_start_t()), "packet (1): unknown packet type"},
        {"a bad start byte", std::string("\x0B\x01\x00\x00\x00\x08", 6), "invalid start byte"},
        {"a second authorization, declaring the peer anew", frame_of(2, p::auth_request_t()),
         "packet (2): unknown packet type"},
    };
    // The listener is 0 and each raw connection adds one accepted session, so the number goes up
    // with every case.
    int sid = 1;
    for (const auto& c : cases) {
        raw_tls_peer_t raw;
        ASSERT_TRUE(raw.connect(port)) << c.what;
        raw.read_frame();
        // All three frames go out in one write. The valid request at the end must leave no
        // "message 110" in the record, which shows that nothing behind a bad frame is handled.
        ASSERT_TRUE(raw.write(frame_of(2, p::auth_request_t()) + c.frame + frame_of(110, p::traffic_data_request_t())))
            << c.what;
        raw.read_frame();  // the auth reply, sent before the bad frame was read
        EXPECT_TRUE(raw.closed_by_peer()) << c.what;
        ASSERT_TRUE(eventually([&] { return rec.has(sid, "removed"); })) << c.what;
        EXPECT_EQ(rec.of(sid), (strings{"created", "state 1", "state 2", "state 4", "state 100/12", "removed"}))
            << c.what;
        EXPECT_TRUE(log.has(std::string("zorvane::libsess::parser::zvtp::zvtp_parser_t::parse_header: ") + c.line))
            << c.what;
        ++sid;
    }
}

TEST_F(session_test, the_owner_of_a_loopback_peer_is_asked_once_at_accept_and_kept_on_the_session)
{
    std::mutex lock;
    std::vector<std::pair<session::endpoint_t, session::endpoint_t>> asked;
    // The lookup uses this test's local variables by reference, so it has to be taken out before
    // they go.
    libsess::set_peer_owner_lookup(
        [&](const session::endpoint_t& peer, const session::endpoint_t& ours, std::uint32_t& uid) {
            std::lock_guard<std::mutex> g(lock);
            asked.emplace_back(peer, ours);
            uid = 4321;
            return true;
        });
    start_server();
    connect(1, 2);
    // From here on the owner can only come from what the session kept, not from a new question.
    libsess::set_peer_owner_lookup(nullptr);

    std::uint32_t uid = 0;
    auto accepted = handle(2);
    ASSERT_TRUE(accepted);
    EXPECT_TRUE(accepted->get_peer_uid(uid));
    EXPECT_EQ(uid, 4321u);
    session::endpoint_t remote, local;
    accepted->get_remote_endpoint(remote);
    accepted->get_local_endpoint(local);
    std::lock_guard<std::mutex> g(lock);
    // One question for two loopback sessions: it was asked for the accepted one and not for the
    // outgoing client. The peer's address is passed first, the local one second.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].first, remote);
    EXPECT_EQ(asked[0].second, local);
    // Our own outgoing session has no peer owner.
    EXPECT_FALSE(handle(1)->get_peer_uid(uid));
}

TEST_F(session_test, without_an_answer_the_owner_of_a_loopback_peer_stays_unknown)
{
    libsess::set_peer_owner_lookup(
        [](const session::endpoint_t&, const session::endpoint_t&, std::uint32_t&) { return false; });
    start_server();
    connect(1, 2);
    libsess::set_peer_owner_lookup(nullptr);
    // A value other than zero, to show that a failed get_peer_uid() leaves its argument untouched.
    std::uint32_t uid = 99;
    EXPECT_FALSE(handle(2)->get_peer_uid(uid));
    EXPECT_EQ(uid, 99u);
}

TEST_F(session_test, recoverable_client_keeps_its_session_across_reconnects)
{
    start_server();
    auto cfg = client_cfg(certs.cert, port);
    cfg->recover_conn = true;
    libsess::open_session(sess_cfg(2), console_info(), cfg, nullptr);
    ASSERT_TRUE(eventually([&] { return rec.has(1, "state 4") && rec.has(2, "state 4"); }));
    // Closing the accepted end is a lost connection for the client, which would normally end it
    // with 100/12 and a removal.
    libsess::close_session(handle(2));
    // The transport reconnects after its back-off; the same session, a new accepted one.
    ASSERT_TRUE(eventually([&] { return rec.has(3, "state 4"); }, {}, 20000));
    // Neither an error nor a removal is reported; the client starts over at state 1. The new
    // accepted session is number 3, while the old one ends as after any close by the host.
    EXPECT_EQ(rec.of(1), (strings{"created", "state 1", "state 2", "state 4", "state 1", "state 2", "state 4"}));
    EXPECT_EQ(handle(1)->get_sid(), 1);
    EXPECT_EQ(rec.of(2), (strings{"created", "state 1", "state 2", "state 4", "state 0", "removed"}));
}

TEST_F(session_test, listener_moved_to_another_port_stays_filed)
{
    start_server();
    auto server = handle(0);
    boost::asio::io_context io;
    std::uint16_t other = 0;
    {
        boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
        other = probe.local_endpoint().port();
    }
    auto moved = listener_cfg(certs);
    moved->bind_addr_port = other;
    moved->port_range_select = false;
    libsess::update_session(server, moved);
    // Five entries are the three from the first start plus a second pair of states 1 and 4 for the
    // new port.
    ASSERT_TRUE(eventually([&] { return rec.of(0).size() == 5; }));
    // The old listener is reaped at the next tick without speaking for the session.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_EQ(rec.of(0), (strings{"created", "state 1", "state 4", "state 1", "state 4"}));
    // start_server() set the old port and is not called again, so the new one is stored here for
    // connect().
    port = other;
    // The client still gets number 1: moving the listener used up no session number.
    connect(1, 2);
    EXPECT_EQ(server->get_state(), session::established_k);
}

TEST_F(session_test, reverse_lookups_of_real_addresses_only)
{
    libsess::nslookup(boost::asio::ip::make_address("0.0.0.0"));
    libsess::nslookup(boost::asio::ip::make_address("::"));
    libsess::nslookup(boost::asio::ip::make_address("127.0.0.1"));
    ASSERT_TRUE(eventually([&] { return rec.lookup_count() >= 1; }));
    // The unspecified addresses were posted first; had they been looked up, they would be here too.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    // An assertion and not an expectation, because the next line reads the first element.
    ASSERT_EQ(rec.lookup_count(), 1u);
    EXPECT_EQ(rec.lookup_results()[0].addr.to_string(), "127.0.0.1");
}

// Does not use the fixture, which would already have started the library in SetUp.
TEST(session_library, startup_twice_keeps_the_first_handlers_and_numbers_restart)
{
    cert_dir_t certs;
    ASSERT_TRUE(certs.ok);
    libsess::cleanup();  // nothing started: nothing happens
    recorder_t first, second;
    EXPECT_TRUE(libsess::startup(first.handlers()));
    // A second startup reports success but leaves the first handlers in place.
    EXPECT_TRUE(libsess::startup(second.handlers()));
    // Without a connection configuration the session is created but not opened, which is enough to
    // get a "created" event.
    libsess::create_session(sess_cfg(2), console_info(), nullptr);
    ASSERT_TRUE(eventually([&] { return first.has(0, "created"); }));
    libsess::cleanup();
    // Checked after cleanup(), when no late event can still turn up.
    EXPECT_TRUE(second.all().empty());

    EXPECT_TRUE(libsess::startup(second.handlers()));
    libsess::create_session(sess_cfg(2), console_info(), nullptr);
    // Number 0 again: counting starts over with each library run.
    ASSERT_TRUE(eventually([&] { return second.has(0, "created"); }));
    libsess::cleanup();
    // Calls without a library do nothing.
    libsess::create_session(sess_cfg(2), console_info(), nullptr);
    libsess::nslookup(boost::asio::ip::make_address("127.0.0.1"));
}

TEST(session_library, unknown_kinds_and_descriptions_are_logged)
{
    log_capture_t log;
    recorder_t rec;
    libsess::startup(rec.handlers());
    auto odd = sess_cfg(5);
    libsess::create_session(odd, console_info(), nullptr);
    // The second argument, 7, is a protocol with no parser; the tests' other descriptions use 1,
    // 50 and 100.
    libsess::create_session(sess_cfg(2), std::make_shared<zvtp_sess_info_t>(1, 7, 2, 1, 0, 0, 0), nullptr);
    // Number 1 is the second session, so both were created in spite of the problems, which are
    // only logged.
    ASSERT_TRUE(eventually([&] { return rec.has(1, "created"); }));
    libsess::cleanup();
    EXPECT_EQ(rec.created(0)->get_sess_type(), session::unknown_sess_k);
    // Exactly one line is expected, since only the first session has an unknown kind.
    EXPECT_EQ(log.count("zorvane::libsess::manager::session_mng_t::create_sess_handler: unknown session type 5"), 1u);
    // The line names sid -1 although the session is later reported as number 1.
    EXPECT_TRUE(
        log.has("zorvane::libsess::manager::session_mng_t::set_sess_proto: could not create parser for sid=-1"));
}

TEST(session_library, cleanup_while_a_listener_opens_releases_its_session)
{
    // Frozen clock: the events thread never gets to deliver, so the created
    // and started events are still queued, holding the handle, at cleanup.
    libcore::clock::manual_clock_t manual{libcore::clock::wall_ms(), libcore::clock::mono_ms()};
    log_capture_t log;
    cert_dir_t certs;
    ASSERT_TRUE(certs.ok);
    recorder_t rec;
    libsess::startup(rec.handlers());
    // Past its first round, the events thread waits for the clock.
    const bool waiting = libcore::clock::wait_for_sleepers(1);
    auto ctx = std::make_shared<session::sess_ctx_t>();
    // Watches the context without keeping it alive. Once the test drops its own reference below,
    // only the library can hold it.
    std::weak_ptr<session::sess_ctx_t> probe = ctx;
    libsess::open_session(sess_cfg(1), service_info(), listener_cfg(certs), ctx);
    ctx.reset();
    // The stop is posted behind the opening, which has begun: the session is
    // filed and its started state queued, but not delivered.
    const bool opening = eventually([&] { return log.has("Started listener: name='Local listener'"); });
    // Comes before the assertions, because one that fails leaves the test at once and would
    // destroy the recorder with the library still running.
    libsess::cleanup();
    ASSERT_TRUE(waiting);
    ASSERT_TRUE(opening);
    // Shows that the events were still undelivered, so the next check really covers handles held
    // in the queue.
    EXPECT_TRUE(rec.all().empty());
    EXPECT_TRUE(probe.expired()) << "the session handle outlived the library";
}

}  // namespace
}  // namespace zorvane::libsess::test
