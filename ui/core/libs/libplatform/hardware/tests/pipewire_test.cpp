// Cameras and microphones behind a sound server: a private PipeWire daemon with a test
// source and a real recording client; a socket that accepts and never answers.
#include <libplatform/hardware/capture.h>
#include <libplatform/hardware/linux/pipewire_streams.h>
#include <libplatform/hardware/testing/private_pipewire.h>

#include <libcore/log/log_mng.h>
#include <libcore/log/log_mng_cfg.h>
#include <libcore/time/clock.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/socket.h>
#include <sys/un.h>

namespace zorvane::libplatform::hardware {
namespace {

using testing::private_pipewire_t;
using testing::wait_until;

// A failed list counts as "not there", so a poll through wait_until simply tries again. `node` is
// written only on a match; otherwise it keeps what it held.
bool has_node(capture_source_t& src, const std::string& name, std::string* node = nullptr)
{
    std::vector<capture_device_t> mics;
    error_t error;
    if (!src.list(capture_kind_e::microphone, mics, error))
        return false;
    for (const auto& m : mics)
        if (m.display_name == name) {
            if (node)
                *node = m.node;
            return true;
        }
    return false;
}

// Asks about one node. Unlike has_node, a failing find_users is a test failure even inside a poll,
// so an empty answer here means no user rather than no answer.
std::vector<capture_use_t> users(capture_source_t& src, const std::string& node)
{
    std::vector<capture_use_t> out;
    error_t error;
    EXPECT_TRUE(src.find_users({node}, out, error)) << error.text();
    return out;
}

TEST(pipewire_capture, the_recording_client_is_the_user_not_the_daemon)
{
    if (!private_pipewire_t::available())
        GTEST_SKIP() << "pipewire, pw-record or pw-link is not installed";
    private_pipewire_t pw;
    ASSERT_TRUE(pw.start());
    // A file the daemon holds open stands in for the sound card it holds.
    const std::string held = pw.runtime + "/pipewire-0.lock";
    // The baseline for the checks below: with an empty pipewire_root the source reports the plain
    // holder of the file, which is the daemon. Without this, the later empty answer for the same
    // path could just mean that the hold was never visible.
    auto plain = make_system_capture_source([&] {
        capture_options_t o;
        o.pipewire_root.clear();
        o.microphone_nodes = {{held, "Sound Card"}};
        return o;
    }());
    ASSERT_TRUE(wait_until([&] { return !users(*plain, held).empty(); })) << "the daemon holds its lock file";
    EXPECT_EQ(users(*plain, held)[0].pid, static_cast<std::uint64_t>(pw.daemon)) << "without PipeWire: the daemon";

    capture_options_t opt;
    opt.pipewire_root = pw.root;
    opt.microphone_nodes = {{held, "Sound Card"}};
    auto src = make_system_capture_source(opt);

    std::string node;
    // The poll that finds the microphone also fills `node`, the key that the later queries use.
    ASSERT_TRUE(wait_until([&] { return has_node(*src, "Test Microphone", &node); }));
    EXPECT_EQ(node.rfind("pipewire:", 0), 0u) << node;
    const auto servers = src->sound_servers();
    ASSERT_EQ(servers.size(), 1u);
    EXPECT_TRUE(servers[0].answered);
    EXPECT_EQ(servers[0].pid, static_cast<std::uint64_t>(pw.daemon));
    EXPECT_TRUE(users(*src, node).empty());
    EXPECT_TRUE(users(*src, held).empty()) << "the answering daemon's own holds are its streams'";

    ASSERT_TRUE(pw.record());
    ASSERT_TRUE(wait_until([&] { return !users(*src, node).empty(); }));
    auto got = users(*src, node);
    // Exactly one user: the daemon that carries the stream must not be listed beside the recorder.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].pid, static_cast<std::uint64_t>(pw.recorder));
    EXPECT_EQ(got[0].node, node);

    pw.stop_recording();
    // Polled, because the end of the recording reaches the source some time after the client has
    // gone.
    EXPECT_TRUE(wait_until([&] { return users(*src, node).empty(); }));

    // The daemon gone: its source leaves the list.
    testing::end(pw.daemon);
    // The process was ended by hand just above, so its pid must not be kept as if it were still
    // running.
    pw.daemon = -1;
    EXPECT_TRUE(wait_until([&] { return !has_node(*src, "Test Microphone"); }));
    src->stop();
}

TEST(pipewire_capture, a_pulseaudio_program_is_the_user_not_pipewire_pulse)
{
    if (!private_pipewire_t::available() || !private_pipewire_t::pulse_available())
        GTEST_SKIP() << "pipewire-pulse or parecord is not installed";
    private_pipewire_t pw;
    ASSERT_TRUE(pw.start());
    capture_options_t opt;
    opt.pipewire_root = pw.root;
    // No process can hold a path that does not exist, so whatever user is found comes through the
    // sound server.
    opt.microphone_nodes = {{"/nonexistent/pcmC9D0c", "Unused"}};
    auto src = make_system_capture_source(opt);
    std::string node;
    ASSERT_TRUE(wait_until([&] { return has_node(*src, "Test Microphone", &node); }));

    ASSERT_TRUE(pw.record_through_pulse());
    ASSERT_TRUE(wait_until([&] { return !users(*src, node).empty(); }));
    auto got = users(*src, node);
    ASSERT_EQ(got.size(), 1u);
    // parecord talks to pipewire-pulse, which stands between it and the daemon; the pid expected
    // is that of the program at the far end.
    EXPECT_EQ(got[0].pid, static_cast<std::uint64_t>(pw.recorder)) << "parecord, not pipewire-pulse " << pw.pulse;
    pw.stop_recording();
    EXPECT_TRUE(wait_until([&] { return users(*src, node).empty(); }));
    src->stop();
}

TEST(pipewire_capture, a_socket_that_never_answers_blocks_nothing)
{
    // A writable array, since mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/zvpwsilentXXXXXX";
    const std::string root = ::mkdtemp(tmpl);
    // The source is given only `root` and has to find the socket one directory further down.
    const std::string dir = root + "/u", path = dir + "/pipewire-0";
    ::mkdir(dir.c_str(), 0700);
    const int lfd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", path.c_str());
    ASSERT_EQ(::bind(lfd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ASSERT_EQ(::listen(lfd, 8), 0);  // the kernel completes connections; nobody reads them

    const std::string logs = root + "/logs";
    ::mkdir(logs.c_str(), 0700);
    // The log goes to a directory of the test's own, and is started before the source is made, so
    // that the count at the end covers all the source wrote.
    auto cfg = std::make_shared<libcore::log::log_mng_cfg_t>();
    cfg->log_level_file = 7;
    cfg->log_enable_chache = false;
    cfg->log_path = logs + "/";
    libcore::log::logger.startup(cfg);

    // Library time now moves only through step(), so the limits on waiting and retrying pass
    // without real delay.
    libcore::clock::manual_clock_t clock;
    capture_options_t opt;
    opt.pipewire_root = root;
    opt.microphone_nodes = {{"/nonexistent/pcmC9D0c", "Unused"}};
    auto src = make_system_capture_source(opt);
    std::vector<capture_device_t> mics;
    error_t error;
    ASSERT_TRUE(src->list(capture_kind_e::microphone, mics, error));
    // A server is listed as soon as it is connected; `answered` stays false until it replies.
    ASSERT_TRUE(wait_until([&] { return src->sound_servers().size() == 1; })) << "connected";
    EXPECT_FALSE(src->sound_servers()[0].answered);

    // Every call meanwhile returns at once, with no use and no source from that server
    // (the bound leaves room for a loaded machine; a call that waited for the server would
    // wait on the stopped clock).
    for (int i = 0; i < 5; ++i) {
        // steady_clock still runs in real time, so it can measure a call while the library's clock
        // stands still.
        const auto t0 = std::chrono::steady_clock::now();
        // Emptied each round so that the size checked below is that of this call alone: the one
        // configured node and nothing from the server.
        mics.clear();
        ASSERT_TRUE(src->list(capture_kind_e::microphone, mics, error));
        std::vector<capture_use_t> out;
        ASSERT_TRUE(src->find_users({"/nonexistent/pcmC9D0c"}, out, error));
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
        EXPECT_EQ(mics.size(), 1u);
        EXPECT_TRUE(out.empty());
    }
    // Takes the clock past the time allowed for an answer, which turns the connected server
    // silent.
    clock.step(2000);
    // The size is checked before s[0] is read, as the list may be empty between two connections.
    // Not silent therefore means either no server or one newly connected.
    auto silent = [&] {
        const auto s = src->sound_servers();
        return s.size() == 1 && s[0].silent;
    };
    ASSERT_TRUE(wait_until(silent));
    // Tried again later, silent again: still one line in the log.
    clock.step(pipewire_streams_t::silent_retry_ms);
    // The new attempt has to be seen before the clock is stepped again. If the step came first,
    // the wait for an answer would begin after it and never run out on a stopped clock.
    ASSERT_TRUE(wait_until([&] { return !silent(); })) << "connected again";
    clock.step(2000);
    ASSERT_TRUE(wait_until(silent));
    // Stopped before the files are read, so the source adds no line during the count.
    src->stop();
    std::string text;
    for (const auto& f : std::filesystem::directory_iterator(logs)) {
        std::ifstream in(f.path());
        text.append(std::istreambuf_iterator<char>(in), {});
    }
    // Takes the logger off the directory that is removed below.
    libcore::log::logger.startup(std::make_shared<libcore::log::log_mng_cfg_t>());
    std::size_t lines = 0;
    for (auto at = text.find("did not answer"); at != std::string::npos; at = text.find("did not answer", at + 1))
        ++lines;
    // The server fell silent twice, yet only the first time may be logged.
    EXPECT_EQ(lines, 1u) << text;
    ::close(lfd);
    std::system(("rm -rf '" + root + "'").c_str());
}

}  // namespace
}  // namespace zorvane::libplatform::hardware
