// The history when the disk lets the service down: ZvWarden of this build in a network
// namespace, its data folder on a small tmpfs of the test's own mount namespace, traffic
// from a peer read by a program that counts its bytes. The tmpfs filled for a while, then
// freed; a SIGTERM while rows wait for space; the data folder deleted while it runs. Each
// case prints its figures: rows stored against rows made, lines logged.
#include <tests/support/warden_env.h>

#include <libtools/packer/packer.h>

#include <boost/asio/ip/address.hpp>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace zorvane::service::testing;

const std::string exe = ZV_WARDEN_EXE;
const std::string storage_db = ZV_STORAGE_DB;
constexpr int subnet = 215;
const char* const peer_ip = "10.215.0.2";
constexpr std::uint16_t stream_port = 9150;

// A peer that sends to its one client until it goes, and this program reading it at a
// bounded pace (about 800 KB/s), counting what it read: every second has traffic.
class paced_stream_t {
public:
    paced_stream_t(const std::string& ns_peer, const std::string& ns_service)
    {
        int listener = -1;
        in_namespace(ns_peer, [&] {
            listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const int on = 1;
            ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            auto a = address(peer_ip, stream_port);
            if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener, 1) != 0) {
                ::close(listener);
                listener = -1;
            }
        });
        if (listener < 0)
            return;
        in_namespace(ns_service, [&] {
            fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            auto a = address(peer_ip, stream_port);
            if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                ::close(fd_);
                fd_ = -1;
            }
        });
        peer_fd_ = fd_ < 0 ? -1 : ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        ::close(listener);
        if (peer_fd_ < 0)
            return;
        sender_ = std::thread([this] {
            std::vector<char> buf(65536, 'z');
            while (::send(peer_fd_, buf.data(), buf.size(), MSG_NOSIGNAL) > 0) {}
        });
        reader_ = std::thread([this] {
            std::vector<char> buf(16384);
            while (!stop_) {
                const ssize_t k = ::recv(fd_, buf.data(), buf.size(), 0);
                if (k <= 0)
                    break;
                got_ += static_cast<std::uint64_t>(k);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }
    ~paced_stream_t() { end(); }
    bool ok() const { return peer_fd_ >= 0; }
    // Stops the peer, reads what it had sent to the end and closes both ends; the bytes
    // read. Bytes left unread at the close were received all the same, and counted: the
    // tens of KB a full receive buffer holds are a percent of a short stream.
    std::uint64_t end()
    {
        stop_ = true;
        if (reader_.joinable())
            reader_.join();
        if (peer_fd_ >= 0)
            ::shutdown(peer_fd_, SHUT_WR);
        if (sender_.joinable())
            sender_.join();
        if (fd_ >= 0) {
            std::vector<char> buf(65536);
            for (ssize_t k; (k = ::recv(fd_, buf.data(), buf.size(), 0)) > 0;)
                got_ += static_cast<std::uint64_t>(k);
            ::close(fd_);
        }
        if (peer_fd_ >= 0)
            ::close(peer_fd_);
        fd_ = peer_fd_ = -1;
        return got_;
    }
    std::uint64_t read_bytes() const { return got_; }

private:
    int fd_ = -1;
    int peer_fd_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> got_{0};
    std::thread sender_, reader_;
};

// What zorvane.db holds of the stream, per resolution: the seconds (or periods) with a
// row that counts its bytes, and those bytes.
struct history_t {
    std::set<std::int64_t> times[3];
    std::uint64_t bytes[3] = {0, 0, 0};
    std::string integrity;
};

template <typename T>
void add_rows(sqlite3* db, const char* table, std::set<std::int64_t>& times, std::uint64_t& bytes)
{
    const auto peer = boost::asio::ip::make_address(peer_ip);
    sqlite3_stmt* st = nullptr;
    const std::string sql = std::string("SELECT timestamp, block FROM ") + table + ";";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
        return;
    while (sqlite3_step(st) == SQLITE_ROW) {
        zorvane::libtools::packer::pack_cont_t<T> cont;
        const auto* block = static_cast<const std::uint8_t*>(sqlite3_column_blob(st, 1));
        if (block == nullptr || !cont.unpack(block, static_cast<std::size_t>(sqlite3_column_bytes(st, 1))))
            continue;
        std::uint64_t in_row = 0;
        for (const auto& [id, app] : cont._apps) {
            const auto host = app._hosts.find(peer);
            if (host == app._hosts.end())
                continue;
            for (const auto& [port, counts] : host->second._ports)
                if (port == stream_port)
                    in_row += counts._bytes_a + counts._bytes_b;
        }
        if (in_row > 0) {
            times.insert(sqlite3_column_int64(st, 0));
            bytes += in_row;
        }
    }
    sqlite3_finalize(st);
}

history_t read_history(const std::string& path)
{
    history_t h;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        h.integrity = "cannot open";
        return h;
    }
    sqlite3_busy_timeout(db, 5000);
    add_rows<std::uint32_t>(db, "traffic_data_1sec", h.times[0], h.bytes[0]);
    add_rows<std::uint64_t>(db, "traffic_data_30sec", h.times[1], h.bytes[1]);
    add_rows<std::uint64_t>(db, "traffic_data_600sec", h.times[2], h.bytes[2]);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check;", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
        h.integrity = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    sqlite3_close(db);
    return h;
}

std::int64_t now_s() { return static_cast<std::int64_t>(::time(nullptr)); }

class storage_faults_e2e_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const std::string why = cannot_run(); !why.empty())
            GTEST_SKIP() << why;
        // A mount namespace of this process's own: the tmpfs and the namespaces' mounts
        // stay out of the machine's, and go with the test.
        static const bool unshared =
            ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_SLAVE, nullptr) == 0;
        ASSERT_TRUE(unshared) << "no mount namespace of the test's own";
        ASSERT_TRUE(env.create(storage_db)) << env.error();
    }
    void TearDown() override
    {
        env.stop_service();
        if (mounted)
            ::umount2(env.data().c_str(), MNT_DETACH);
    }

    // The data folder on a tmpfs of `mib` MiB, with what it held.
    void data_on_tmpfs(int mib)
    {
        const std::string stage = env.root() + "/stage";
        fs::copy(env.data(), stage, fs::copy_options::recursive);
        const std::string options = "size=" + std::to_string(mib) + "m,mode=0700";
        ASSERT_EQ(::mount("zvdisk", env.data().c_str(), "tmpfs", 0, options.c_str()), 0) << errno;
        mounted = true;
        fs::copy(stage, env.data(), fs::copy_options::recursive);
    }

    // Fills the tmpfs to its last byte.
    void fill()
    {
        const int fd = ::open((env.data() + "fill").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        std::vector<char> buf(1 << 20, 'f');
        for (std::size_t chunk = buf.size(); chunk >= 512; chunk /= 2)
            while (::write(fd, buf.data(), chunk) == static_cast<ssize_t>(chunk)) {}
        ::close(fd);
        ASSERT_LT(fs::space(env.data()).available, 4096u);
    }
    void free_space() { fs::remove(env.data() + "fill"); }

    void start()
    {
        ASSERT_TRUE(env.start_service(exe)) << env.error();
        // The device has read conntrack whole once: from here on every byte counts.
        ASSERT_TRUE(env.service->wait_for("connections open at start count from now on", 30'000))
            << env.service->output();
    }

    warden_env_t env{"zvsf", subnet};
    bool mounted = false;
};

int line_count(const std::string& output) { return static_cast<int>(std::count(output.begin(), output.end(), '\n')); }

// Lines of `output` from line `from` on that hold `text`.
int count_lines(const std::string& output, const std::string& text, int from = 0)
{
    std::istringstream in(output);
    std::string line;
    int n = 0;
    for (int i = 0; std::getline(in, line); ++i)
        n += i >= from && line.find(text) != std::string::npos;
    return n;
}

// Seconds of [from, to] without a 1-second row of the stream.
int missing_seconds(const history_t& h, std::int64_t from, std::int64_t to)
{
    int missing = 0;
    for (std::int64_t t = from; t <= to; ++t)
        missing += h.times[0].count(t) == 0;
    return missing;
}

// The stream's bytes in each resolution's rows against what was read: headers excepted as
// conntrack counts them (time stamps in every segment's options).
void expect_every_byte(const history_t& h, std::uint64_t made)
{
    static const char* const names[3] = {"1-second", "30-second", "600-second"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_GE(static_cast<double>(h.bytes[i]), static_cast<double>(made) * 0.995) << names[i];
        EXPECT_LE(static_cast<double>(h.bytes[i]), static_cast<double>(made) * 1.012) << names[i];
    }
}

// Real time, bounded: the service's next posts. The stored history once it holds at
// least `seconds` seconds of the stream.
history_t wait_stored(const std::string& db, std::size_t seconds)
{
    history_t h;
    for (int i = 0; i < 120; ++i) {
        h = read_history(db);
        if (h.times[0].size() >= seconds)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    return h;
}

// How long the disk stays full: about two minutes, or ZV_FULL_DISK_SECONDS.
int full_seconds()
{
    const char* s = std::getenv("ZV_FULL_DISK_SECONDS");
    return s != nullptr && std::atoi(s) > 0 ? std::atoi(s) : 120;
}

// The tmpfs full for about two minutes, then freed: the rows of that time are stored once
// there is room, every second of them and every 30- and 600-second row, and the log says
// once that writing stopped and once that it resumed.
TEST_F(storage_faults_e2e_test, a_full_disk_keeps_its_rows_and_stores_them_once_freed)
{
    data_on_tmpfs(12);
    start();
    paced_stream_t stream(env.ns_peer(), env.ns_service());
    ASSERT_TRUE(stream.ok());
    // A first post written as usual.
    ASSERT_TRUE(env.service->wait_for("Thread STARTED: STATS")) << env.service->output();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const int before_fill = line_count(env.service->output());
    fill();
    const std::int64_t full_from = now_s();
    ASSERT_TRUE(env.service->wait_for("traffic rows not stored", 40'000)) << env.service->output();
    std::this_thread::sleep_for(std::chrono::seconds(full_seconds()));
    const int before_free = line_count(env.service->output());
    free_space();
    const std::int64_t full_to = now_s();
    ASSERT_TRUE(env.service->wait_for("traffic rows stored again", 40'000)) << env.service->output();
    const int after_free = line_count(env.service->output());
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const std::uint64_t made = stream.end();
    // The last bytes' pulls (real time: the service's next pulls); written at the stop.
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    ASSERT_EQ(env.service->stop(), 0) << env.service->output();
    const std::string out = env.service->output();
    const history_t h = read_history(env.data() + "zorvane.db");
    const int missing = missing_seconds(h, full_from + 1, full_to - 1);
    std::printf(
        "| full tmpfs %lld s | seconds without a row %d of %lld | bytes read %llu | stored 1 s %llu, 30 s %llu, "
        "600 s %llu | lines while full %d (ERROR %d), at resume %d |\n",
        static_cast<long long>(full_to - full_from), missing, static_cast<long long>(full_to - full_from - 1),
        static_cast<unsigned long long>(made), static_cast<unsigned long long>(h.bytes[0]),
        static_cast<unsigned long long>(h.bytes[1]), static_cast<unsigned long long>(h.bytes[2]),
        before_free - before_fill, count_lines(out, "ERROR", before_fill) - count_lines(out, "ERROR", before_free),
        after_free - before_free);
    {
        // The lines written from the fill to the resume, for the record.
        std::istringstream in(out);
        std::string line;
        for (int i = 0; std::getline(in, line); ++i)
            if (i >= before_fill && i < after_free && i < before_fill + 20)
                std::printf("  %s\n", line.c_str());
    }
    EXPECT_EQ(count_lines(out, "writing stopped until it succeeds again"), 1) << out;
    EXPECT_EQ(count_lines(out, "resumed"), 1) << out;
    EXPECT_EQ(count_lines(out, "traffic rows not stored: kept in memory"), 1) << out;
    EXPECT_EQ(count_lines(out, "traffic rows stored again"), 1) << out;
    EXPECT_EQ(count_lines(out, " 0 dropped"), 1) << out;
    EXPECT_LE(count_lines(out, "SQLITE_FULL"), 1) << out;
    EXPECT_EQ(h.integrity, "ok");
    EXPECT_EQ(missing, 0);
    expect_every_byte(h, made);
}

// SIGTERM while rows wait for room: a clean stop that says how many it could not store,
// and the file keeps every row it held.
TEST_F(storage_faults_e2e_test, sigterm_while_rows_wait_for_room_stops_cleanly_and_keeps_what_was_stored)
{
    data_on_tmpfs(12);
    start();
    paced_stream_t stream(env.ns_peer(), env.ns_service());
    ASSERT_TRUE(stream.ok());
    const history_t stored = wait_stored(env.data() + "zorvane.db", 5);
    ASSERT_GE(stored.times[0].size(), 5u);
    fill();
    ASSERT_TRUE(env.service->wait_for("traffic rows not stored", 40'000)) << env.service->output();
    EXPECT_EQ(env.service->stop(), 0) << env.service->output();
    const std::string out = env.service->output();
    EXPECT_EQ(count_lines(out, "traffic rows not stored at stop"), 1) << out;
    EXPECT_EQ(count_lines(out, "Service shut down."), 1) << out;
    free_space();
    const history_t after = read_history(env.data() + "zorvane.db");
    EXPECT_EQ(after.integrity, "ok");
    for (const auto t : stored.times[0])
        EXPECT_EQ(after.times[0].count(t), 1u) << "second " << t << " was stored";
    std::printf("| SIGTERM while full | stored before %zu seconds, after the stop %zu | lines at stop %d |\n",
                stored.times[0].size(), after.times[0].size(), count_lines(out, "traffic rows not stored at stop"));
}

// The data folder deleted while the service runs: the open database is written out to
// its path again, said once, and what was stored before and after is all there.
TEST_F(storage_faults_e2e_test, a_data_folder_deleted_while_running_is_written_out_again_with_its_history)
{
    start();
    paced_stream_t stream(env.ns_peer(), env.ns_service());
    ASSERT_TRUE(stream.ok());
    const history_t stored = wait_stored(env.data() + "zorvane.db", 5);
    ASSERT_GE(stored.times[0].size(), 5u);
    fs::remove_all(env.data());
    const std::int64_t deleted = now_s();
    ASSERT_TRUE(env.service->wait_for("was removed while the service ran: written out again", 40'000))
        << env.service->output();
    // One more post into the file written out.
    const std::size_t restored = read_history(env.data() + "zorvane.db").times[0].size();
    ASSERT_GE(wait_stored(env.data() + "zorvane.db", restored + 5).times[0].size(), restored + 5);
    const std::uint64_t made = stream.end();
    const std::int64_t ended = now_s();
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    EXPECT_EQ(env.service->stop(), 0) << env.service->output();
    const std::string out = env.service->output();
    const history_t after = read_history(env.data() + "zorvane.db");
    EXPECT_EQ(after.integrity, "ok");
    for (const auto t : stored.times[0])
        EXPECT_EQ(after.times[0].count(t), 1u) << "second " << t << " was stored";
    const int missing = missing_seconds(after, deleted, ended - 1);
    EXPECT_EQ(missing, 0);
    expect_every_byte(after, made);
    EXPECT_EQ(count_lines(out, "was removed while the service ran"), 1) << out;
    EXPECT_EQ(count_lines(out, "cannot store in '"), 0) << out;
    EXPECT_EQ(fs::status(env.data() + "zorvane.db").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    std::printf("| data folder deleted | stored before %zu seconds, after the stop %zu, without a row since %d | "
                "bytes read %llu | stored 1 s %llu, 30 s %llu, 600 s %llu | lines %d |\n",
                stored.times[0].size(), after.times[0].size(), missing, static_cast<unsigned long long>(made),
                static_cast<unsigned long long>(after.bytes[0]), static_cast<unsigned long long>(after.bytes[1]),
                static_cast<unsigned long long>(after.bytes[2]), count_lines(out, "was removed while the service ran"));
}

}  // namespace
