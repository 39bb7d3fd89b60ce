// The server connection against a fake service over real TLS on loopback: the
// fake signs the program in frame by frame, then misbehaves.
#include "server_connection.h"

#include "data_proxy.h"

#include <libsess/tests/parser_fixture.h>
#include <libsess/tests/session_support.h>

#include <libinet/server/ssl/fingerprint.h>
#include <libtools/ssl/sign_in.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>

namespace pp = zorvane::libpkt::proto;
namespace pd = zorvane::libpkt::data;
namespace st = zorvane::libsess::test;

namespace {

// A loopback port nobody listens on.
std::uint16_t freePort()
{
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    return a.local_endpoint().port();
}

pd::ip_addr_t v4(const char* text)
{
    const auto b = boost::asio::ip::make_address_v4(text).to_bytes();
    std::uint32_t v = 0;
    std::memcpy(&v, b.data(), 4);
    pd::ip_addr_t a;
    a.set_family(pd::ip_addr_t::ipv4_k);
    a.set_ipv4(v);
    return a;
}

pd::hostname_data_t names(const char* name, const char* addr)
{
    pd::hostname_data_t d;
    auto* n = d.add_names();
    n->mutable_hostname()->set_name(name);
    *n->add_hosts()->mutable_host()->mutable_addr() = v4(addr);
    return d;
}

std::string nameReply(const char* name, const char* addr)
{
    pp::hostname_data_reply_t r;
    *r.add_data() = names(name, addr);
    return st::frame_of(121, r);
}

std::string nameUpdate(const char* name, const char* addr)
{
    pp::hostname_data_update_t u;
    *u.mutable_data() = names(name, addr);
    return st::frame_of(122, u);
}

// An envelope of the type around a payload as it stands.
std::string envelope(int type, const std::string& payload, bool compressedFlag = false)
{
    pp::zvtp_pkt_t pkt;
    pkt.set_type(static_cast<pp::zvtp_pkt_t::pkt_type_e>(type));
    pkt.set_payload(payload);
    if (compressedFlag)
        pkt.mutable_flags()->set_flags(1);
    return st::raw_frame(pkt.SerializeAsString());
}

// The service's side of one connection, written and read frame by frame.
class FakeService {
public:
    FakeService() : acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0}) {}

    std::uint16_t port() const { return acceptor.local_endpoint().port(); }
    const std::string& certificate() const { return certs.cert; }

    bool accept()
    {
        peer = st::raw_tls_peer_t::accept_one(acceptor, certs);
        return peer != nullptr;
    }
    bool write(const std::string& bytes) { return peer->write(bytes); }

    // Reads the program's frames up to the first one of the type; its envelope.
    bool readUntil(int type, pp::zvtp_pkt_t* out = nullptr)
    {
        for (int i = 0; i < 64; ++i) {
            const std::string frame = peer->read_frame();
            pp::zvtp_pkt_t pkt;
            if (frame.size() <= 5 || !pkt.ParseFromArray(frame.data() + 5, static_cast<int>(frame.size() - 5)))
                return false;
            if (pkt.type() == type) {
                if (out != nullptr)
                    *out = pkt;
                return true;
            }
        }
        return false;
    }

    // Transport start, the invitation with its challenge, the program's answer (the
    // password it proves, or "" when the answer is not that of `password`), sign-in complete.
    bool signIn(std::string* password, const std::string& expected = "pw")
    {
        pp::ready_to_start_t ready;
        ready.set_value(1);
        if (!write(st::frame_of(1, ready)) || !readUntil(2))
            return false;
        pp::auth_reply_t ok;
        ok.mutable_status()->set_error(pd::error_type_t::success_k);
        pp::session_auth_invite_t invite;
        invite.set_state(pp::session_auth_invite_t::password_required_k);
        invite.set_nonce(std::string(32, 'n'));
        invite.set_salt("this service's salt");
        pp::zvtp_pkt_t answer;
        if (!write(st::frame_of(3, ok) + st::frame_of(10, invite)) || !readUntil(11, &answer))
            return false;
        pp::session_auth_invite_reply_t reply;
        reply.ParseFromString(answer.payload());
        std::string proof;
        const bool made = zorvane::libtools::ssl::sign_in_answer(
            expected, invite.salt(), invite.nonce(),
            zorvane::libinet::server::ssl::fingerprint::of_file(certificate()), proof);
        // The password itself never travels.
        *password = made && reply.proof() == proof && reply.password().empty() ? expected : std::string();
        pp::session_auth_complete_t complete;
        complete.set_status(pp::session_auth_complete_t::auth_complete_k);
        return write(st::frame_of(12, complete));
    }

    // A ping answered proves that the program has read every frame before it.
    bool pingAnswered()
    {
        pp::ping_t ping;
        ping.set_value(1);
        return write(st::frame_of(6, ping)) && readUntil(7);
    }

    // The program's unread frames (its requests) first, then the end of the connection.
    bool closedByProgram()
    {
        for (int i = 0; i < 64; ++i) {
            const std::string frame = peer->read_frame();
            if (frame.size() < 5)
                return frame.empty() && peer->last_error &&
                       peer->last_error != boost::asio::error::operation_aborted;
        }
        return false;
    }

private:
    st::cert_dir_t certs;
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor acceptor;
    std::unique_ptr<st::raw_tls_peer_t> peer;
};

// The states a connection reported, from the session events thread; kept alive
// by the listener, which may outlive this handle.
class States {
public:
    explicit States(CServerConnection& c) : d(std::make_shared<Data>())
    {
        c.addStateListener([d = d](int s, int e) {
            std::lock_guard<std::mutex> lk(d->lock);
            d->seen.emplace_back(s, e);
        });
    }
    bool has(int state) const { return codeOf(state) >= 0; }
    int codeOf(int state) const
    {
        std::lock_guard<std::mutex> lk(d->lock);
        for (const auto& s : d->seen)
            if (s.first == state)
                return s.second;
        return -1;
    }

private:
    struct Data {
        std::mutex lock;
        std::vector<std::pair<int, int>> seen;
    };
    std::shared_ptr<Data> d;
};

std::optional<std::string> nameOf(CServerConnection& c, const char* addr)
{
    const auto n = c.dataProxy()->hostnames()->hostname(IpAdress(v4(addr)));
    if (!n)
        return std::nullopt;
    return n->name;
}

TEST(FakeService, GarbageFramesCloseTheConnectionAndTheStoresKeepWhatTheyHad)
{
    pp::zvtp_pkt_t noType;
    noType.set_payload("x");
    const struct {
        const char* what;
        std::string frame;
    } cases[] = {
        {"a bad start byte", std::string("\x0B\x01\x00\x00\x00\x08", 6)},
        {"a length of zero", std::string("\x0A\x00\x00\x00\x00", 5)},
        {"a length over the cap", std::string("\x0A\xFF\xFF\xFF\xFF", 5)},
        {"an envelope that does not read", st::raw_frame(std::string("\xFF\xFF\xFF\xFF", 4))},
        {"an envelope without a type", st::raw_frame(noType.SerializePartialAsString())},
        {"a request a program never takes", st::frame_of(110, pp::traffic_data_request_t())},
        {"a known type whose payload does not read", envelope(121, std::string("\x12\xFF\x01", 3))},
        {"a compressed frame of a type never compressed", envelope(171, std::string("\x0A\x00", 2), true)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeService service;
        CServerConnection conn;
        States states(conn);
        std::atomic<bool> authorized{false};
        conn.setAuthorizedCallback([&] { authorized = true; });
        conn.connect("127.0.0.1", "pw", service.port(), {service.certificate(), {}});
        ASSERT_TRUE(service.accept());
        std::string password;
        ASSERT_TRUE(service.signIn(&password));
        EXPECT_EQ(password, "pw");
        ASSERT_TRUE(st::eventually([&] { return authorized.load(); }));

        ASSERT_TRUE(service.write(nameReply("kept.example", "10.1.1.1")));
        ASSERT_TRUE(st::eventually([&] { return nameOf(conn, "10.1.1.1").has_value(); }));

        // The garbage, and a good frame behind it that must never be read.
        ASSERT_TRUE(service.write(c.frame + nameUpdate("behind.example", "10.1.1.2")));
        EXPECT_TRUE(service.closedByProgram());
        ASSERT_TRUE(st::eventually([&] { return states.has(100); }));
        EXPECT_EQ(states.codeOf(100), 12);

        EXPECT_EQ(nameOf(conn, "10.1.1.1"), std::optional<std::string>("kept.example"));
        EXPECT_FALSE(nameOf(conn, "10.1.1.2"));
        conn.close();
        EXPECT_FALSE(nameOf(conn, "10.1.1.1"));
    }
}

TEST(FakeService, AMessageArrivingAfterCloseIsNotDispatched)
{
    FakeService service;
    CServerConnection conn;
    // The session events thread is held in the sign-in callback, so the message
    // below waits in its queue while the connection closes.
    std::mutex lock;
    std::condition_variable cv;
    bool entered = false;
    bool release = false;
    conn.setAuthorizedCallback([&] {
        std::unique_lock<std::mutex> lk(lock);
        entered = true;
        cv.notify_all();
        cv.wait_for(lk, std::chrono::seconds(20), [&] { return release; });
    });
    conn.connect("127.0.0.1", "", service.port(), {service.certificate(), {}});
    ASSERT_TRUE(service.accept());
    std::string password;
    ASSERT_TRUE(service.signIn(&password));
    {
        std::unique_lock<std::mutex> lk(lock);
        ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(10), [&] { return entered; }));
    }
    ASSERT_TRUE(service.write(nameReply("late.example", "10.1.1.3")));
    ASSERT_TRUE(service.pingAnswered());  // read and queued
    conn.close();
    EXPECT_TRUE(conn.isOffline());
    {
        std::lock_guard<std::mutex> lk(lock);
        release = true;
    }
    cv.notify_all();

    // The events thread delivers in order: once a later connection's failure has
    // come, the queued message has been handled too.
    CServerConnection later;
    States laterStates(later);
    later.connect("127.0.0.1", "", freePort(), {service.certificate(), {}});
    ASSERT_TRUE(st::eventually([&] { return laterStates.has(100); }));

    EXPECT_FALSE(nameOf(conn, "10.1.1.3"));
    EXPECT_FALSE(conn.dataProxy()->hasSession());
}

}  // namespace
