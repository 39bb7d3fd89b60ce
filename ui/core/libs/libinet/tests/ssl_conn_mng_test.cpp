// TLS over loopback: the service's certificate, pins, handshake failures and
// time-out, and data held back until the handshake is done.
#include "support.h"

#include <libinet/server/ssl/fingerprint.h>
#include <libinet/server/ssl/service_cert.h>

#include <libcore/time/clock.h>

#include <boost/asio/write.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zorvane::libinet::test {
namespace {

using boost::asio::ip::tcp;
namespace clk = libcore::clock;

// Two identities, a and b, are made for the suite and shared by its tests, which must not change
// those files. The log, clock and manager are new for each test. mng is declared last so that it
// goes first: its destructor runs cleanup() while the log and the clock still exist.
class ssl_test : public ::testing::Test {
protected:
    // GoogleTest runs this for each suite built on the fixture, derived ones such as verify_test
    // included. Every suite therefore makes its own pair of identities, and the tear-down must
    // leave certs ready to be set again.
    static void SetUpTestSuite()
    {
        certs = new temp_dir_t;
        ASSERT_TRUE(create_service_cert(*certs / "a.key", *certs / "a.pem"));
        ASSERT_TRUE(create_service_cert(*certs / "b.key", *certs / "b.pem"));
    }
    static void TearDownTestSuite()
    {
        delete certs;
        certs = nullptr;
    }

    // No matching TearDown is needed, because the destructor of test_mng_t calls cleanup().
    void SetUp() override { mng.startup(); }

    // The configuration is not yet handed to the manager, so a test can still change its paths
    // before open_listener(). `which` picks the pair of files: "b" gives b.key and b.pem.
    boost::shared_ptr<ssl_srv_conn_cfg_t> service_listener(const std::string& which = "a")
    {
        auto c = listener_cfg("Main listener", true);
        c->private_key_path = *certs / (which + ".key");
        c->cert_fpath = *certs / (which + ".pem");
        return c;
    }
    // Takes the listener from what the manager recorded, and returns null when none opened within
    // 5 s, so callers must check. It finds the first listener ever opened, which suits tests with
    // one listener per manager.
    conn_ptr_t open_listener(const boost::shared_ptr<ssl_srv_conn_cfg_t>& cfg)
    {
        mng.create_conn(cfg);
        conn_ptr_t l;
        eventually([&] { return (l = mng.opened_with(conn_t::listener_k)) != nullptr; });
        return l;
    }

    static temp_dir_t* certs;
    log_capture_t log;
    clk::manual_clock_t clock;
    test_mng_t mng;
};

temp_dir_t* ssl_test::certs = nullptr;

// The listener in these cases serves identity a, so `succeeds` says whether the checks that
// `setup` writes into the client's configuration accept a.pem.
struct verify_case_t {
    const char* name;
    std::function<void(ssl_cli_conn_cfg_t&, const temp_dir_t&)> setup;
    bool succeeds;
};
// GoogleTest finds this by argument-dependent lookup and shows the name in its messages instead of
// the raw bytes of the struct.
void PrintTo(const verify_case_t& c, std::ostream* os) { *os << c.name; }

class verify_test : public ssl_test, public ::testing::WithParamInterface<verify_case_t> {};

TEST_P(verify_test, client_checks_the_service)
{
    auto l = open_listener(service_listener());
    ASSERT_TRUE(l);
    auto ccfg = client_cfg(port_of(l), true);
    GetParam().setup(*ccfg, *certs);
    mng.create_conn(ccfg);

    conn_ptr_t out, in;
    // Connections are reported as opened before their handshake, so both ends turn up here even in
    // the cases that are refused later.
    ASSERT_TRUE(eventually([&] {
        out = mng.opened_with(conn_t::outgoing_k);
        in = mng.opened_with(conn_t::incoming_k);
        return out && in;
    }));
    EXPECT_TRUE(out->flags & conn_t::tls_k);
    EXPECT_TRUE(in->flags & conn_t::tls_k);
    if (GetParam().succeeds) {
        // Client and service run in the same manager and report to the same hook, hence two
        // entries: one for each end.
        ASSERT_TRUE(eventually([&] { return mng.locked(mng.handshakes_done).size() == 2; }));
        // The line end is part of the search: without it, cid=1 would also be found in a line
        // about cid=12.
        EXPECT_TRUE(log.has("SSL handshake successfully done for cid=" + std::to_string(out->cid) + "\n"));
        // What the client learnt is the service's certificate, for the caller to pin.
        EXPECT_EQ(mng.locked(mng.peer_fingerprints)[out->cid], fingerprint::of_file(*certs / "a.pem"));
        mng.send_on(out, "ping");
        mng.send_on(in, "pong");
        EXPECT_TRUE(eventually([&] { return mng.received_on(in->cid) == "ping"; }));
        EXPECT_TRUE(eventually([&] { return mng.received_on(out->cid) == "pong"; }));
        // Closing sends the close notification without waiting for the answer.
        const auto start = std::chrono::steady_clock::now();
        // on_asio() returns after close() has, so the time taken covers the whole call. A close()
        // that waited for the peer would show up here.
        mng.on_asio([&] { in->trnsp->close(); });
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
        EXPECT_TRUE(eventually([&] { return mng.on_asio([&] { return !out->trnsp->is_open(); }); }));
    } else {
        // Both ends must report the failure. The hook notes the cid after the base class hook has
        // returned, so two entries mean that both ends are through it.
        ASSERT_TRUE(eventually([&] { return mng.locked(mng.handshakes_failed).size() == 2; }));
        EXPECT_TRUE(log.has("SSL Handshake failed with error: "));
        EXPECT_TRUE(log.has("SSL Handshake failed for cid=" + std::to_string(out->cid) + "\n"));
        EXPECT_TRUE(mng.locked(mng.handshakes_done).empty());
        mng.tick();
        // Listeners are kept apart from conns, so zero is right although the listener is still
        // open.
        EXPECT_EQ(mng.conn_count(), 0u);
    }
}

// Three cases connect and three are refused. The names become part of the test names, so they may
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    cases, verify_test,
    ::testing::Values(verify_case_t{"certificate_file_of_the_service",
                                    [](ssl_cli_conn_cfg_t& c, const temp_dir_t& d) { c.peer_cert_fpath = d / "a.pem"; },
                                    true},
                      verify_case_t{"pinned_fingerprint_written_with_colons_and_capitals",
                                    [](ssl_cli_conn_cfg_t& c, const temp_dir_t& d) {
                                        // Rewrites the fingerprint in pairs: one that starts with
                                        // "ab12" becomes "ab:12" here and "AB:12" in the loop
                                        // below. The 64 characters give 32 pairs with 31 colons
                                        // between them, 95 characters in all.
                                        std::string fp = fingerprint::of_file(d / "a.pem"), written;
                                        for (std::size_t i = 0; i < fp.size(); i += 2)
                                            written += (i ? ":" : "") + fp.substr(i, 2);
                                        // The cast to unsigned char is needed because toupper() is
                                        // undefined for negative values other than EOF, and plain
                                        // char may be signed.
                                        for (auto& ch : written)
                                            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
                                        c.peer_cert_sha256 = written;
                                    },
                                    true},
                      verify_case_t{"first_use_without_pin",
                                    [](ssl_cli_conn_cfg_t& c, const temp_dir_t&) { c.pin_on_first_use = true; }, true},
                      verify_case_t{"certificate_file_of_another_service",
                                    [](ssl_cli_conn_cfg_t& c, const temp_dir_t& d) { c.peer_cert_fpath = d / "b.pem"; },
                                    false},
                      verify_case_t{"changed_pin",
                                    [](ssl_cli_conn_cfg_t& c, const temp_dir_t& d) {
                                        c.peer_cert_sha256 = fingerprint::of_file(d / "b.pem");
                                    },
                                    false},
                      // A pin wins over the file: a stored pin is what the user accepted.
                      verify_case_t{"pin_of_another_service_beside_the_right_file",
                                    [](ssl_cli_conn_cfg_t& c, const temp_dir_t& d) {
                                        // The file alone would be accepted, as the first case
                                        // shows, so the refusal can only come from the pin.
                                        c.peer_cert_fpath = d / "a.pem";
                                        c.peer_cert_sha256 = fingerprint::of_file(d / "b.pem");
                                    },
                                    false}),
    [](const auto& info) { return std::string(info.param.name); });

// client_cfg() sets no certificate file, no pin and no leave to pin on first use. The attempt must
// end in on_client_conn_failed(), before a connection is opened, and not in a failed handshake.
TEST_F(ssl_test, client_with_nothing_to_check_the_service_against_does_not_connect)
{
    auto l = open_listener(service_listener());
    ASSERT_TRUE(l);
    mng.create_conn(client_cfg(port_of(l), true));
    ASSERT_TRUE(eventually([&] { return mng.locked(mng.client_failures) == 1; }));
    EXPECT_TRUE(log.has("Failed to init ssl context: error: 22:'Invalid argument'"));
    EXPECT_TRUE(log.has("Unable to create client conn: 0:'Success'"));
    EXPECT_EQ(mng.opened_with(conn_t::outgoing_k), nullptr);
}

// The port is opened all the same and open_listener() finds the listener; what must not happen is
// that a peer is taken on.
TEST_F(ssl_test, listener_without_key_serves_no_connection)
{
    auto cfg = service_listener();
    cfg->private_key_path.clear();
    auto l = open_listener(cfg);
    ASSERT_TRUE(l);
    EXPECT_TRUE(eventually([&] { return log.has("Failed to init ssl context: error: "); }));
    // The connect succeeds without an accept, because the system completes TCP connections for a
    // listening socket by itself. Getting past this line thus says nothing about the service.
    raw_peer_t peer(port_of(l));  // sits in the backlog
    // An empty task gives the ASIO thread a turn after the connect, so that handlers queued before
    // it have run when the next line looks.
    mng.on_asio([] {});
    EXPECT_EQ(mng.opened_with(conn_t::incoming_k), nullptr);
}

// The listener's files change between connections; each step says which files
// it writes and whose certificate the next peer then gets.
TEST_F(ssl_test, listener_serves_changed_files_to_the_next_peer_and_keeps_its_identity_on_bad_ones)
{
    // A folder of its own, because the steps overwrite and remove files, while those in certs are
    // shared with the other tests.
    temp_dir_t live;
    const std::string key = live / "service.key", cert = live / "service.pem";
    // Each write moves the files' time on, as a later change by an administrator would.
    auto when = std::filesystem::file_time_type::clock::now();
    // Has three uses: with `from` it copies that file, with only `text` it writes the text, and
    // with neither it leaves the file removed. The removal comes first because copy_file() fails
    // when its target exists.
    auto put = [&](const std::string& to, const std::string& from, const std::string& text = {}) {
        std::filesystem::remove(to);
        if (!from.empty()) {
            std::filesystem::copy_file(from, to);
        } else if (!text.empty()) {
            std::ofstream(to) << text;
        }
        // A removed file has no time to set, and last_write_time() would throw. Steps of 2 s keep
        // two writes apart even where file times count whole seconds: the first key gets start + 2
        // s, the first certificate start + 4 s.
        if (std::filesystem::exists(to))
            std::filesystem::last_write_time(to, when += std::chrono::seconds(2));
    };
    put(key, *certs / "a.key");
    put(cert, *certs / "a.pem");
    auto cfg = service_listener();
    cfg->private_key_path = key;
    cfg->cert_fpath = cert;
    auto l = open_listener(cfg);
    ASSERT_TRUE(l);

    struct step_t {
        const char* what;
        std::function<void()> change;
        const char* served;  // "a" or "b"
    };
    // The order matters, as each step starts from the files the one before left. After the third
    // step the key stays b's until the last, so putting back a.pem alone gives a pair that does
    // not match, and b must still be served.
    const step_t steps[] = {
        {"files as they were at start", [] {}, "a"},
        {"unchanged files, same identity", [] {}, "a"},
        {"key and certificate of another identity",
         [&] {
             // Both files are written before the step's client connects, so no peer arrives while
             // the new key lies beside the old certificate.
             put(key, *certs / "b.key");
             put(cert, *certs / "b.pem");
         },
         "b"},
        {"certificate half written", [&] { put(cert, "", "-----BEGIN CERTIFICATE-----\nMIIB"); }, "b"},
        {"the same bad file again", [] {}, "b"},
        {"certificate that does not go with the key", [&] { put(cert, *certs / "a.pem"); }, "b"},
        {"certificate removed", [&] { put(cert, ""); }, "b"},
        {"both files back to the first identity",
         [&] {
             put(key, *certs / "a.key");
             put(cert, *certs / "a.pem");
         },
         "a"},
    };
    std::size_t n = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        auto ccfg = client_cfg(port_of(l), true);
        ccfg->pin_on_first_use = true;  // takes what it is shown, for the test to look at
        mng.create_conn(ccfg);
        ++n;
        conn_ptr_t out;
        // Connections of earlier steps stay in the record, so the new one is picked by position:
        // in the first step n is 1 and index 0 is asked for, in the second index 1.
        ASSERT_TRUE(eventually([&] { return (out = mng.opened_with(conn_t::outgoing_k, n - 1)) != nullptr; }));
        // Waiting for the entry matters, because [] on a map without it would yield an empty
        // string and the comparison below would fail for the wrong reason.
        ASSERT_TRUE(eventually([&] { return mng.locked(mng.peer_fingerprints).count(out->cid) == 1; }));
        EXPECT_EQ(mng.locked(mng.peer_fingerprints)[out->cid],
                  fingerprint::of_file(*certs / (std::string(step.served) + ".pem")));
    }
    // One line per change that could not be used, not one per peer.
    EXPECT_EQ(log.count("Listener 'Main listener' keeps its previous TLS key and certificate"), 3u);
    // The two changes used are the third step and the last. The three kept ones are the
    // half-written, the mismatched and the removed certificate; the step that repeats the bad file
    // adds no line.
    EXPECT_EQ(log.count("Listener 'Main listener' uses its changed TLS key and certificate"), 2u);
    EXPECT_TRUE(log.has("Failed to init ssl context: error: "));
    // These clients accept whatever certificate they are shown, so a failure here would mean that
    // the listener had tried to serve unusable files.
    EXPECT_EQ(mng.locked(mng.handshakes_failed).size(), 0u);
}

// A closed TLS connection lets its stream go once nothing of it is pending; what
// is asked of it afterwards fails cleanly instead of touching what is gone.
TEST_F(ssl_test, closed_connection_fails_later_operations_cleanly)
{
    auto l = open_listener(service_listener());
    ASSERT_TRUE(l);
    auto ccfg = client_cfg(port_of(l), true);
    ccfg->peer_cert_fpath = *certs / "a.pem";
    mng.create_conn(ccfg);
    ASSERT_TRUE(eventually([&] { return mng.locked(mng.handshakes_done).size() == 2; }));
    auto in = mng.opened_with(conn_t::incoming_k);
    auto out = mng.opened_with(conn_t::outgoing_k);
    ASSERT_TRUE(in && out);

    // Closed with its read pending, then closed again from the read's completion.
    mng.on_asio([&] { in->trnsp->close(); });
    ASSERT_TRUE(eventually([&] { return mng.on_asio([&] { return !out->trnsp->is_open(); }); }));
    // Declared outside the task, since the read may complete after the task has returned. A
    // promise takes one value, so the completion must come exactly once.
    std::promise<boost::system::error_code> read_result;
    // The transport is already closed at this point. The read and the second close() are asked for
    // in one task, and the read must still complete, with an error.
    mng.on_asio([&] {
        auto t = boost::dynamic_pointer_cast<client_trnsp_t>(in->trnsp);
        t->async_read([&](const boost::system::error_code& ec, std::size_t) { read_result.set_value(ec); });
        t->close();
    });
    auto fut = read_result.get_future();
    // A bounded wait turns a completion that never comes into a failed test, where get() alone
    // would hang.
    ASSERT_EQ(fut.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_TRUE(fut.get());
    // Nothing is checked on the send itself; the test is that it passes without harm and that the
    // counts below still come out right.
    mng.send_on(in, "dropped");
    mng.tick();
    EXPECT_EQ(mng.conn_count(), 0u);
    EXPECT_EQ(mng.listener_count(), 1u);
}

// `bytes` is a std::string because the input may hold zeros. Such cases give the length
// explicitly: from the bare literal, the record header case would stop after 3 bytes instead of
// 10.
struct garbage_case_t {
    const char* name;
    std::string bytes;
};
void PrintTo(const garbage_case_t& c, std::ostream* os) { *os << c.name; }

class garbage_test : public ssl_test, public ::testing::WithParamInterface<garbage_case_t> {};

TEST_P(garbage_test, is_refused_and_closed)
{
    auto l = open_listener(service_listener());
    ASSERT_TRUE(l);
    raw_peer_t peer(port_of(l));
    conn_ptr_t in;
    ASSERT_TRUE(eventually([&] { return (in = mng.opened_with(conn_t::incoming_k)) != nullptr; }));
    boost::asio::write(peer.sock, boost::asio::buffer(GetParam().bytes));
    EXPECT_TRUE(peer.sees_close());
    // One entry, not two as in verify_test: the other end is a raw socket that the manager knows
    // nothing of.
    EXPECT_TRUE(eventually([&] { return mng.locked(mng.handshakes_failed).size() == 1; }));
    EXPECT_TRUE(log.has("SSL Handshake failed with error: "));
    mng.tick();
    EXPECT_EQ(mng.conn_count(), 0u);
    EXPECT_EQ(mng.listener_count(), 1u);  // the listener goes on
}

INSTANTIATE_TEST_SUITE_P(
    cases, garbage_test,
    ::testing::Values(garbage_case_t{"plain_text_request", "GET / HTTP/1.0\r\n\r\n"},
                      garbage_case_t{"tls_record_header_with_nonsense", std::string("\x16\x03\x01\x00\x05hello", 10)},
                      garbage_case_t{"zero_bytes", std::string(64, '\0')},
                      garbage_case_t{"sslv2_style_hello",
                                     std::string("\x80\x09\x01\x00\x02\x00\x00\x00\x00\x00\x00", 11)}),
    [](const auto& info) { return std::string(info.param.name); });

// Both amounts are in seconds. wall_back_s moves only the wall clock, while advance_s is what the
// manual clock is stepped by before the manager's tick.
struct stall_case_t {
    const char* name;
    std::int64_t wall_back_s;  // the wall clock set back (on, when negative) this much after the connection opened
    std::int64_t advance_s;
    bool times_out;
};
void PrintTo(const stall_case_t& c, std::ostream* os) { *os << c.name; }

class stall_test : public ssl_test, public ::testing::WithParamInterface<stall_case_t> {};

// The peer connects and then stays silent, so time is all that can end the handshake. Time is
// stepped by hand, so no case waits 30 real seconds.
TEST_P(stall_test, client_that_never_finishes_the_handshake)
{
    const auto& tc = GetParam();
    auto l = open_listener(service_listener());
    ASSERT_TRUE(l);
    raw_peer_t peer(port_of(l));
    conn_ptr_t in;
    ASSERT_TRUE(eventually([&] { return (in = mng.opened_with(conn_t::incoming_k)) != nullptr; }));

    if (tc.wall_back_s)
        clk::set_wall(clk::wall_ms() - tc.wall_back_s * 1000);
    clock.step(static_cast<std::uint64_t>(tc.advance_s) * 1000);
    mng.tick();
    // Compares in both directions: the line must be there when the limit is reached and must be
    // absent when it is not.
    EXPECT_EQ(log.has("Closing conn 1: ssl-handshake timeout\n"), tc.times_out);
    // The count is taken after a second tick, with the clock unmoved, so a connection that is to
    // be kept must survive both.
    mng.tick();
    EXPECT_EQ(mng.conn_count(), tc.times_out ? 0u : 1u);
    // Asked only where a close is due: sees_close() reads until the stream ends, which a kept
    // connection would not bring about.
    if (tc.times_out) {
        EXPECT_TRUE(peer.sees_close());
    }
}

// 29 s and 30 s enclose the limit: the connection goes when 30 s are reached, not once they are
// exceeded.
INSTANTIATE_TEST_SUITE_P(cases, stall_test,
                         ::testing::Values(stall_case_t{"closed_at_30_s", 0, 30, true},
                                           stall_case_t{"kept_at_29_s", 0, 29, false},
                                           // The limit counts on the monotonic clock: a wall clock
                                           // changed meanwhile neither stalls nor hurries it.
                                           stall_case_t{"wall_clock_set_back_kept_at_29_s", 60, 29, false},
                                           stall_case_t{"wall_clock_set_back_closed_at_30_s", 60, 30, true},
                                           stall_case_t{"wall_clock_set_on_kept_at_29_s", -3600, 29, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Sends as soon as the connection opens, long before the handshake ends.
class eager_mng_t : public test_mng_t {
public:
    void on_conn_opened(const conn_ptr_t& c) override
    {
        test_mng_t::on_conn_opened(c);
        // The listener and the incoming end pass through this hook too; only the client is to
        // send.
        if (!(c->flags & conn_t::outgoing_k))
            return;
        auto t = boost::dynamic_pointer_cast<ssl_client_trnsp_t>(c->trnsp);
        for (const char* piece : {"one,", "two,", "three"}) {
            std::string data = piece;
            send(c, data);
        }
        // True only if all three pieces wait in pending_data in the order sent and none has got
        // into the send queue. The cast gives null for a transport of another type, which `t &&`
        // turns into false.
        held_back = t && !t->handshake_done && t->pending_data == "one,two,three" && t->send_queue().empty();
    }
    bool held_back = false;
};

TEST(ssl_pending_test, data_sent_before_the_handshake_arrives_after_it_in_order)
{
    log_capture_t log;
    temp_dir_t dir;
    ASSERT_TRUE(create_service_cert(dir / "k", dir / "c"));
    // Declared after the log and the folder, so that it is destroyed, and its connections cleaned
    // up, before they go.
    eager_mng_t mng;
    mng.startup();
    auto lcfg = listener_cfg("L", true);
    lcfg->private_key_path = dir / "k";
    lcfg->cert_fpath = dir / "c";
    mng.create_conn(lcfg);
    conn_ptr_t l;
    ASSERT_TRUE(eventually([&] { return (l = mng.opened_with(conn_t::listener_k)) != nullptr; }));
    auto ccfg = client_cfg(port_of(l), true);
    ccfg->peer_cert_fpath = dir / "c";
    mng.create_conn(ccfg);

    conn_ptr_t in;
    ASSERT_TRUE(eventually([&] { return (in = mng.opened_with(conn_t::incoming_k)) != nullptr; }));
    // Received data is appended per connection, so this holds however the bytes were split on the
    // way, and fails if a piece is lost, doubled or out of order.
    EXPECT_TRUE(eventually([&] { return mng.received_on(in->cid) == "one,two,three"; }));
    // Shows that the data took the way through pending_data; its arrival alone would not prove
    // that.
    EXPECT_TRUE(mng.locked(mng.held_back));
}

TEST(service_cert_test, key_is_private_certificate_public_and_each_service_its_own)
{
    temp_dir_t dir;
    ASSERT_TRUE(create_service_cert(dir / "one.key", dir / "one.pem"));
    ASSERT_TRUE(create_service_cert(dir / "two.key", dir / "two.pem"));
    // Exact comparison, mode 0600: any right for group or others fails the test. The certificate
    // below is expected at 0644.
    EXPECT_EQ(std::filesystem::status(dir / "one.key").permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    using p = std::filesystem::perms;
    EXPECT_EQ(std::filesystem::status(dir / "one.pem").permissions(),
              p::owner_read | p::owner_write | p::group_read | p::others_read);
    const std::string one = fingerprint::of_file(dir / "one.pem");
    // A SHA-256 digest has 32 bytes, each written as two hexadecimal digits.
    EXPECT_EQ(one.size(), 64u);
    EXPECT_NE(one, fingerprint::of_file(dir / "two.pem"));
    // Made again, the files are replaced: a new identity.
    ASSERT_TRUE(create_service_cert(dir / "one.key", dir / "one.pem"));
    EXPECT_NE(one, fingerprint::of_file(dir / "one.pem"));
    EXPECT_FALSE(std::filesystem::exists(dir / "one.key.tmp"));
    // A folder that does not exist must be reported as false, not created and not thrown.
    EXPECT_FALSE(create_service_cert(dir / "no/such/dir.key", dir / "x.pem"));
}

}  // namespace
}  // namespace zorvane::libinet::test
