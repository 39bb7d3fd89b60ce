// The server connection against a fake service over real TLS on loopback: the
// fake signs the program in frame by frame, then misbehaves.
#include "server_connection.h"

#include "data_proxy.h"
#include "hostnames_data.h"

#include "fake_service.h"

#include <libtools/base64/base64.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <mutex>
#include <optional>

namespace pp = zorvane::libpkt::proto;
namespace pd = zorvane::libpkt::data;
namespace st = zorvane::libsess::test;
using zvtest::envelope;
using zvtest::FakeService;
using zvtest::v4;

namespace {

// A loopback port nobody listens on.
std::uint16_t freePort()
{
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    return a.local_endpoint().port();
}

// One host name with one address. The reply and the update share it, so their frames differ only
// in the message around the record: a list in the reply, a single record in the update.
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
    // Gives the code of the first report of a state; a later report of the same state does not
    // change the answer. With (100, 12) and then (0, 1) seen, codeOf(100) is 12 and codeOf(4) is
    // -1, which has() reads as not reported.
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

// Asks the connection's data proxy, which the tests also use once the session has ended, so the
// answer is what the store holds at that moment, whether or not a session is open.
std::optional<std::string> nameOf(CServerConnection& c, const char* addr)
{
    const auto n = c.dataProxy()->hostnames()->hostname(IpAdress(v4(addr)));
    if (!n)
        return std::nullopt;
    return n->name;
}

// Each case signs in against the same stored credential; only the service's closing proof changes.
// The last part signs in with the salted key in place of the password.
TEST(FakeService, ScramSignsInOnlyWithAServiceThatProvesItselfAndGivesTheServersKey)
{
    namespace sc = zorvane::libtools::ssl::scram;
    sc::credential_t stored;
    ASSERT_TRUE(sc::make_credential("right horse", stored));
    const std::string forged = "v=" + zorvane::libtools::base64::encode(std::string(32, 'z'));
    const std::string none;
    struct case_t {
        const char* what;
        const std::string* final;  // null: the service's own proof
        bool signs_in;
    } cases[] = {
        {"a service that proves itself", nullptr, true},
        {"a forged proof of the service", &forged, false},
        {"no proof of the service", &none, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeService service;
        CServerConnection conn;
        States states(conn);
        std::atomic<bool> authorized{false};
        std::mutex lock;
        std::string learnt;
        conn.setAuthorizedCallback([&] { authorized = true; });
        conn.setKeyLearntCallback([&](const std::string& salt, std::uint32_t rounds, const std::string& key) {
            std::lock_guard<std::mutex> g(lock);
            // The key is kept only if it came with the salt and rounds of the stored credential;
            // "other" makes the comparison below fail when it did not.
            learnt = salt == stored.salt && rounds == stored.iterations ? key : std::string("other");
        });
        CServerConnection::SignInSecret secret;
        secret.password = "right horse";
        secret.legacyDigest = "an earlier digest";  // not used against SCRAM
        // connect() has to return before the service accepts, since accept() runs next on this
        // same thread; waiting here for the handshake would block the test.
        conn.connect("127.0.0.1", secret, service.port(), {service.certificate(), {}});
        ASSERT_TRUE(service.accept());
        bool proven = false;
        ASSERT_TRUE(service.signInScram(stored, &proven, c.final));
        // The program's own proof is right in all three cases, since it is sent before the
        // service's final message, the only thing that differs.
        EXPECT_TRUE(proven);
        if (c.signs_in) {
            // The key is read as soon as the session is authorized, so the key callback has to
            // come before the authorized one.
            ASSERT_TRUE(st::eventually([&] { return authorized.load(); }));
            std::string expected;
            ASSERT_TRUE(sc::salted_password("right horse", stored.salt, stored.iterations, expected));
            std::lock_guard<std::mutex> g(lock);
            EXPECT_EQ(expected, learnt);
        } else {
            ASSERT_TRUE(st::eventually([&] { return states.has(100); }));
            EXPECT_EQ(states.codeOf(100), 2);
            EXPECT_FALSE(authorized.load());
            std::lock_guard<std::mutex> g(lock);
            EXPECT_TRUE(learnt.empty()) << "no key kept from a service that did not prove itself";
        }
        conn.close();
    }

    // The key alone, without the password, signs in again.
    FakeService service;
    CServerConnection conn;
    std::atomic<bool> authorized{false};
    conn.setAuthorizedCallback([&] { authorized = true; });
    CServerConnection::SignInSecret secret;
    secret.salt = stored.salt;
    secret.iterations = stored.iterations;
    ASSERT_TRUE(sc::salted_password("right horse", stored.salt, stored.iterations, secret.salted));
    conn.connect("127.0.0.1", secret, service.port(), {service.certificate(), {}});
    ASSERT_TRUE(service.accept());
    bool proven = false;
    ASSERT_TRUE(service.signInScram(stored, &proven));
    EXPECT_TRUE(proven);
    EXPECT_TRUE(st::eventually([&] { return authorized.load(); }));
    conn.close();
}

TEST(FakeService, GarbageFramesCloseTheConnectionAndTheStoresKeepWhatTheyHad)
{
    // The type is left unset, which is why the frame is made with SerializePartialAsString: it
    // writes a message even when a required field is missing.
    pp::zvtp_pkt_t noType;
    noType.set_payload("x");
    // The raw frames hold zero bytes, so their lengths are given; without them std::string would
    // stop at the first zero and cut the header short.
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
        // This overload takes the digest as it stands, so "pw" itself is the secret from which
        // both sides make the proof.
        conn.connect("127.0.0.1", "pw", service.port(), {service.certificate(), {}});
        ASSERT_TRUE(service.accept());
        std::string password;
        ASSERT_TRUE(service.signIn(&password));
        EXPECT_EQ(password, "pw");
        ASSERT_TRUE(st::eventually([&] { return authorized.load(); }));

        ASSERT_TRUE(service.write(nameReply("kept.example", "10.1.1.1")));
        // The name has to be in the store before the bad frame goes out; otherwise finding it
        // later would depend on timing.
        ASSERT_TRUE(st::eventually([&] { return nameOf(conn, "10.1.1.1").has_value(); }));

        // The garbage, and a good frame behind it that must never be read.
        ASSERT_TRUE(service.write(c.frame + nameUpdate("behind.example", "10.1.1.2")));
        EXPECT_TRUE(service.closedByProgram());
        ASSERT_TRUE(st::eventually([&] { return states.has(100); }));
        EXPECT_EQ(states.codeOf(100), 12);

        // The failure alone leaves the store as it was; it is close() that empties it, as the last
        // check of the loop shows.
        EXPECT_EQ(nameOf(conn, "10.1.1.1"), std::optional<std::string>("kept.example"));
        EXPECT_FALSE(nameOf(conn, "10.1.1.2"));
        conn.close();
        EXPECT_FALSE(nameOf(conn, "10.1.1.1"));
    }
}

// A service that holds the pinned key may still send anything: a frame that unpacks
// into millions of empty records closes the session before they are made.
TEST(FakeService, AFrameOfMillionsOfEmptyRecordsClosesTheSessionWithinItsMemory)
{
    // At two bytes a record, 64 MiB (67,108,864 bytes) unpack into 33,554,432 records and 16 MiB
    // into 8,388,608.
    const struct {
        const char* what;
        std::size_t bytes;
    } cases[] = {
        {"64 MiB of empty applications", 64u << 20},
        {"16 MiB of them: within the size, past the entries", 16u << 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Built before the peak is reset, because the plain list is held in full while it is
        // packed and would otherwise count towards the peak measured below.
        const std::string bomb = zvtest::emptyAppsFrame(c.bytes);
        FakeService service;
        CServerConnection conn;
        States states(conn);
        std::atomic<bool> authorized{false};
        conn.setAuthorizedCallback([&] { authorized = true; });
        conn.connect("127.0.0.1", "pw", service.port(), {service.certificate(), {}});
        ASSERT_TRUE(service.accept());
        std::string password;
        ASSERT_TRUE(service.signIn(&password));
        ASSERT_TRUE(st::eventually([&] { return authorized.load(); }));
        ASSERT_TRUE(service.write(nameReply("kept.example", "10.1.1.1")));
        ASSERT_TRUE(st::eventually([&] { return nameOf(conn, "10.1.1.1").has_value(); }));

        ASSERT_TRUE(zvtest::resetPeak("self"));
        const long start = zvtest::statusKiB("self", "VmRSS");
        ASSERT_TRUE(service.write(bomb + nameUpdate("behind.example", "10.1.1.2")));
        EXPECT_TRUE(service.closedByProgram());
        ASSERT_TRUE(st::eventually([&] { return states.has(100); }));
        EXPECT_EQ(states.codeOf(100), 12);
        const long peak = zvtest::statusKiB("self", "VmHWM");
        std::printf("%s: frame %zu bytes, resident %ld KiB before, peak %ld KiB above it\n", c.what, bomb.size(), start,
                    peak - start);
        // The bound is 65,536 KiB, or 64 MiB. Unpacking the first frame would use it up before any
        // record was made. The second unpacks to only 16 MiB, but eight bytes for each of its
        // 8,388,608 records would alone come to 64 MiB.
        EXPECT_LT(peak - start, 64 * 1024);
        EXPECT_FALSE(nameOf(conn, "10.1.1.2"));
        conn.close();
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
        // Waiting gives up the lock, so the test can see `entered` and set `release`; the 20
        // seconds keep the events thread from being held forever.
        cv.wait_for(lk, std::chrono::seconds(20), [&] { return release; });
    });
    conn.connect("127.0.0.1", "", service.port(), {service.certificate(), {}});
    ASSERT_TRUE(service.accept());
    std::string password;
    // The password is not checked here: signIn() completes the sign-in whatever the answer proved.
    ASSERT_TRUE(service.signIn(&password));
    {
        std::unique_lock<std::mutex> lk(lock);
        // Sending the message any earlier could let it be dispatched before the events thread is
        // held.
        ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(10), [&] { return entered; }));
    }
    ASSERT_TRUE(service.write(nameReply("late.example", "10.1.1.3")));
    ASSERT_TRUE(service.pingAnswered());  // read and queued
    // close() has to return while the events thread is still held; if it waited for that thread,
    // it would stall until the callback's 20 seconds ran out, because `release` is set only
    // afterwards.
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
