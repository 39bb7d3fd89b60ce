// TLS throughput and accept rate of the connection manager, each beside the
// same figure for a minimal Boost.Asio TLS peer written here, on loopback.
#include <libinet/server/ssl/service_cert.h>
#include <libinet/server/ssl/ssl_client_trnsp.h>
#include <libinet/server/ssl/ssl_conn_cfg.h>
#include <libinet/server/ssl/ssl_conn_mng.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/make_shared.hpp>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace zorvane::libinet::server;
using namespace zorvane::libinet::server::ssl;
using boost::asio::ip::tcp;
namespace asio_ssl = boost::asio::ssl;

// bytes_per_round must be a multiple of this: 16 MiB / 64 KiB is 256 chunks. The Asio writer
// counts an unsigned value down by whole chunks and stops only at exactly 0.
constexpr std::size_t chunk_size = 64 * 1024;
constexpr std::size_t bytes_per_round = 16u << 20;

// Filled by ratio_reporter_t while the benchmarks run and read by main afterwards.
std::map<std::string, double> rates;  // per-second figures, by benchmark

struct identity_t {
    identity_t()
    {
        // A writable array, since mkdtemp puts the name it chose in place of the X's.
        char tmpl[] = "/tmp/libinet_bench_XXXXXX";
        dir = ::mkdtemp(tmpl);
        key = dir + "/k.pem";
        cert = dir + "/c.pem";
        if (!create_service_cert(key, cert))
            std::abort();
    }
    ~identity_t() { std::filesystem::remove_all(dir); }
    std::string dir, key, cert;
};

identity_t& identity()
{
    // Made at the first call and shared by all benchmarks, so both servers present the same
    // certificate and key. The directory is removed at exit.
    static identity_t id;
    return id;
}

// Counts what reaches it and wakes the benchmark.
class bench_mng_t : public ssl_conn_mng_t {
public:
    bench_mng_t() : ssl_conn_mng_t(boost::make_shared<ssl_conn_mng_cfg_t>()) {}
    // Called here and not left to the base class: by the time the base destructor runs, the mutex,
    // the condition variable and these overrides are gone.
    ~bench_mng_t() override { cleanup(); }

    void on_handshake_done(const conn_ptr_t& c) override
    {
        ssl_conn_mng_t::on_handshake_done(c);
        std::lock_guard lk(m);
        // Both ends of the byte benchmark live in one manager, so the flag tells the client's end
        // from the accepted one. The counter takes both: one connection adds 2 there, but 1 in the
        // accept benchmark, whose client is plain Asio.
        if (c->flags & conn_t::outgoing_k)
            client = c;
        ++handshakes;
        cv.notify_all();
    }
    void on_data_received(const conn_ptr_t& c) override
    {
        // The size is read before the clear that discards the data. Emptying the buffer here keeps
        // it from growing over the rounds.
        const std::size_t n = c->trnsp->recv_data().size();
        c->trnsp->recv_data().clear();
        std::lock_guard lk(m);
        received += n;
        cv.notify_all();
    }
    void on_conn_opened(const conn_ptr_t& c) override
    {
        ssl_conn_mng_t::on_conn_opened(c);
        // The listener's configuration names no port, so the one in use is read from its endpoint
        // once it is open.
        if (c->flags & conn_t::listener_k) {
            std::lock_guard lk(m);
            port = c->trnsp->local_endpoint().port();
            cv.notify_all();
        }
    }
    template <typename P>
    void wait(P pred)
    {
        // The predicate runs under the mutex that the callbacks hold when they change the fields,
        // and it is tested before sleeping, so an event that came earlier is not missed.
        std::unique_lock lk(m);
        cv.wait(lk, pred);
    }

    std::mutex m;
    std::condition_variable cv;
    conn_ptr_t client;
    std::size_t received = 0;
    std::size_t handshakes = 0;
    // 0 means that no listener is open yet.
    std::uint16_t port = 0;
};

boost::shared_ptr<ssl_srv_conn_cfg_t> bench_listener()
{
    auto c = boost::make_shared<ssl_srv_conn_cfg_t>();
    c->conn_name = "bench";
    c->bind_addr_ip = "127.0.0.1";
    c->backlog = 128;
    c->secured_conn = true;
    c->private_key_path = identity().key;
    c->cert_fpath = identity().cert;
    c->send_buffer_size = 4 << 20;
    c->recv_buffer_size = 4 << 20;
    return c;
}

void BM_libinet_tls_bytes(benchmark::State& state)
{
    bench_mng_t mng;
    mng.startup();
    mng.create_conn(bench_listener());
    // The client's configuration below needs the real port, so the listener must be open first.
    mng.wait([&] { return mng.port != 0; });
    auto cc = boost::make_shared<ssl_cli_conn_cfg_t>();
    cc->remote_addr_ip = "127.0.0.1";
    cc->remote_addr_port = mng.port;
    cc->recover_conn = false;
    cc->secured_conn = true;
    cc->peer_cert_fpath = identity().cert;
    cc->send_buffer_size = 4 << 20;
    cc->recv_buffer_size = 4 << 20;
    mng.create_conn(cc);
    // Two handshakes, one for each end; sending starts only when both are done and the client's
    // connection is known.
    mng.wait([&] { return mng.client != nullptr && mng.handshakes == 2; });

    const std::string chunk(chunk_size, 'x');
    // A running total, because received is never reset: after three rounds both stand at 48 MiB.
    std::size_t target = 0;
    std::vector<std::string> round;
    for (auto _ : state) {
        // The buffers a caller hands over are made outside the measured time:
        // the minimal peer writes one buffer again and again.
        state.PauseTiming();
        // Gives 256 fresh strings each round, as send() gets them as non-const objects.
        round.assign(bytes_per_round / chunk_size, chunk);
        state.ResumeTiming();
        target += bytes_per_round;
        // The sends run on the manager's io thread. The lambda refers to round, so the wait below
        // also holds back the next refill until the bytes have arrived.
        boost::asio::post(mng.get_io_service(), [&] {
            for (auto& data : round)
                mng.send(mng.client, data);
        });
        mng.wait([&] { return mng.received >= target; });
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(target));
}

// The minimal peer: one io thread, a server stream reading, a client stream writing.
void BM_asio_tls_bytes(benchmark::State& state)
{
    boost::asio::io_context io;
    asio_ssl::context sctx(asio_ssl::context::tls_server), cctx(asio_ssl::context::tls_client);
    sctx.use_private_key_file(identity().key, asio_ssl::context::pem);
    sctx.use_certificate_file(identity().cert, asio_ssl::context::pem);
    cctx.set_verify_mode(asio_ssl::verify_none);
    // Port 0 lets the system pick a free one; the client takes it from local_endpoint().
    tcp::acceptor acc(io, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
    asio_ssl::stream<tcp::socket> server(io, sctx), client(io, cctx);
    std::thread th;
    // Keeps run() from returning whenever nothing is pending, such as between rounds.
    auto guard = boost::asio::make_work_guard(io);
    th = std::thread([&] { io.run(); });

    std::mutex m;
    std::condition_variable cv;
    std::size_t received = 0;
    std::string buf(65535, '\0');
    // Each finished read starts the next, and an error ends the chain. The handlers refer to this
    // function and to buf, so both must outlive the io thread, which is joined before they go.
    std::function<void()> read_more = [&] {
        server.async_read_some(boost::asio::buffer(buf), [&](const boost::system::error_code& ec, std::size_t n) {
            if (ec)
                return;
            {
                std::lock_guard lk(m);
                received += n;
            }
            cv.notify_all();
            read_more();
        });
    };
    // The client's handshake can return before the server's handler has run. The promise is set
    // once the server's first read is posted, so the measuring starts with both ends ready.
    std::promise<void> ready;
    boost::asio::post(io, [&] {
        acc.async_accept(server.next_layer(), [&](const boost::system::error_code&) {
            server.async_handshake(asio_ssl::stream_base::server, [&](const boost::system::error_code&) {
                read_more();
                ready.set_value();
            });
        });
    });
    // Connect and handshake block this thread while the io thread serves the other side; from then
    // until the rounds end, the client is used on the io thread only.
    client.next_layer().connect(acc.local_endpoint());
    client.handshake(asio_ssl::stream_base::client);
    ready.get_future().wait();

    // Both ends on the one io thread, as both ends of the manager are.
    const std::string chunk(chunk_size, 'x');
    std::size_t left = 0;
    // One write at a time: the next starts in the handler of the one before, since async_write
    // operations on the same stream must not overlap.
    std::function<void()> write_more = [&] {
        if (left == 0)
            return;
        left -= chunk_size;
        boost::asio::async_write(client, boost::asio::buffer(chunk),
                                 [&](const boost::system::error_code& ec, std::size_t) {
                                     if (!ec)
                                         write_more();
                                 });
    };
    std::size_t target = 0;
    for (auto _ : state) {
        target += bytes_per_round;
        boost::asio::post(io, [&] {
            // Set on the io thread, where write_more also runs, so left needs no lock.
            left = bytes_per_round;
            write_more();
        });
        std::unique_lock lk(m);
        // The round ends when the server has decrypted all the bytes, not when the client has
        // written them.
        cv.wait(lk, [&] { return received >= target; });
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(target));
    boost::system::error_code ec;
    client.lowest_layer().close(ec);
    guard.reset();
    io.stop();
    // The handlers refer to locals of this function, so the thread must be finished before they
    // are destroyed.
    th.join();
}

// One connection per iteration: connect, TLS handshake, close. The client is
// the same synchronous Asio client for both servers.
void connect_once(std::uint16_t port, asio_ssl::context& cctx)
{
    // Never run: the calls on the stream are synchronous, and the context is only there because
    // the socket needs one.
    boost::asio::io_context io;
    asio_ssl::stream<tcp::socket> s(io, cctx);
    s.next_layer().connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
    s.handshake(asio_ssl::stream_base::client);
    boost::system::error_code ec;
    // Closes the TCP socket without a TLS shutdown, so no closing exchange is in the figure for
    // either server.
    s.next_layer().close(ec);
}

void BM_libinet_tls_accepts(benchmark::State& state)
{
    bench_mng_t mng;
    mng.startup();
    mng.create_conn(bench_listener());
    mng.wait([&] { return mng.port != 0; });
    asio_ssl::context cctx(asio_ssl::context::tls_client);
    cctx.set_verify_mode(asio_ssl::verify_none);
    std::size_t n = 0;
    for (auto _ : state) {
        connect_once(mng.port, cctx);
        ++n;
        // The client can be done before the server is, so the iteration also waits for the
        // server's side. One connection is open at a time, which makes this a rate of connections
        // in sequence.
        mng.wait([&] { return mng.handshakes >= n; });
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(n));
}

void BM_asio_tls_accepts(benchmark::State& state)
{
    boost::asio::io_context io;
    asio_ssl::context sctx(asio_ssl::context::tls_server), cctx(asio_ssl::context::tls_client);
    sctx.use_private_key_file(identity().key, asio_ssl::context::pem);
    sctx.use_certificate_file(identity().cert, asio_ssl::context::pem);
    cctx.set_verify_mode(asio_ssl::verify_none);
    tcp::acceptor acc(io, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
    std::mutex m;
    std::condition_variable cv;
    std::size_t handshakes = 0;
    std::function<void()> accept_next = [&] {
        // Each connection has its own stream, held by the handlers that captured the pointer. It
        // is freed, and its socket closed, when the handshake handler is gone.
        auto s = std::make_shared<asio_ssl::stream<tcp::socket>>(io, sctx);
        acc.async_accept(s->next_layer(), [&, s](const boost::system::error_code& ec) {
            if (ec)
                return;
            s->async_handshake(asio_ssl::stream_base::server, [&, s](const boost::system::error_code&) {
                {
                    std::lock_guard lk(m);
                    ++handshakes;
                }
                cv.notify_all();
            });
            // The next accept is posted without waiting for this handshake. A failed accept
            // returns above and ends the chain.
            accept_next();
        });
    };
    // Posted before the thread starts, so run() finds the first accept waiting.
    boost::asio::post(io, accept_next);
    auto guard = boost::asio::make_work_guard(io);
    std::thread th([&] { io.run(); });
    const auto port = acc.local_endpoint().port();
    std::size_t n = 0;
    for (auto _ : state) {
        connect_once(port, cctx);
        ++n;
        std::unique_lock lk(m);
        cv.wait(lk, [&] { return handshakes >= n; });
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(n));
    guard.reset();
    io.stop();
    th.join();
}

// Keeps the per-second figure of each benchmark for the ratios printed at the end.
class ratio_reporter_t : public benchmark::ConsoleReporter {
public:
    // The base class still prints the table. The byte counter is looked for first and the item
    // counter is the fallback, as each benchmark here sets just one of them. A second run with the
    // same name would overwrite the first.
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& r : runs) {
            auto it = r.counters.find("bytes_per_second");
            if (it == r.counters.end())
                it = r.counters.find("items_per_second");
            if (it != r.counters.end())
                rates[r.benchmark_name()] = it->second;
        }
    }
};

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // Each pair runs side by side, round after round, so that a change in the load
    // of the machine falls on both; the ratio printed is the median of the rounds'.
    constexpr int rounds = 3;
    // ours and theirs are the base names from which both the registration and the later lookup in
    // rates build their keys; bytes only selects the time unit.
    struct pair_t {
        const char* what;
        const char* ours;
        const char* theirs;
        void (*ours_fn)(benchmark::State&);
        void (*theirs_fn)(benchmark::State&);
        bool bytes;
    };
    const pair_t pairs[] = {
        {"TLS bytes per second", "BM_libinet_tls_bytes", "BM_asio_tls_bytes", BM_libinet_tls_bytes, BM_asio_tls_bytes,
         true},
        {"TLS accepts per second", "BM_libinet_tls_accepts", "BM_asio_tls_accepts", BM_libinet_tls_accepts,
         BM_asio_tls_accepts, false},
    };
    // Gives, for example, BM_asio_tls_bytes/round:2. Without the round in the name, the rounds
    // would overwrite each other in rates.
    auto name = [](const char* bm, int round) { return std::string(bm) + "/round:" + std::to_string(round); };
    for (const auto& p : pairs) {
        for (int r = 1; r <= rounds; ++r) {
            for (auto [bm, fn] : {std::pair{p.ours, p.ours_fn}, std::pair{p.theirs, p.theirs_fn}}) {
                // Much of the work is done on the io thread, so the calling thread's CPU time
                // would give far too high a rate. UseRealTime also appends /real_time to the
                // reported name, which the lookup below must add.
                auto* b = benchmark::RegisterBenchmark(name(bm, r).c_str(), fn)->UseRealTime();
                b->Unit(p.bytes ? benchmark::kMillisecond : benchmark::kMicrosecond);
            }
        }
    }
    ratio_reporter_t reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    for (const auto& p : pairs) {
        std::vector<double> ratios, ours, theirs;
        for (int r = 1; r <= rounds; ++r) {
            // A round counts only if both sides have a figure; a benchmark filter on the command
            // line can leave one out. The test for zero guards the division.
            auto a = rates.find(name(p.ours, r) + "/real_time"), b = rates.find(name(p.theirs, r) + "/real_time");
            if (a == rates.end() || b == rates.end() || b->second <= 0)
                continue;
            ours.push_back(a->second);
            theirs.push_back(b->second);
            ratios.push_back(a->second / b->second);
        }
        if (ratios.empty())
            continue;
        // Takes a copy, so sorting does not disturb the caller's order. Of three values it gives
        // the middle one, of two the larger.
        auto median = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return v[v.size() / 2];
        };
        // The ratio is the median of the rounds' ratios, not the quotient of the two medians
        // beside it. With ours 10, 20, 30 and theirs 10, 40, 15 it is 1.00, while the medians 20
        // and 15 would give 1.33.
        std::printf("%s: libinet %.0f/s, minimal asio %.0f/s, ratio %.2f (median of %zu rounds)\n", p.what,
                    median(ours), median(theirs), median(ratios), ratios.size());
    }
    benchmark::Shutdown();
    return 0;
}
