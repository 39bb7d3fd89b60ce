// zvclient against a fake local service over real TLS on loopback: what a
// service sends is printed as one line per record, and a frame that unpacks
// into millions of empty records ends the session, not the machine's memory.
#include "fake_service.h"

#include <libplatform/state/state.h>

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <cstdio>
#include <filesystem>

namespace pp = zorvane::libpkt::proto;
namespace st = zorvane::libsess::test;
using zvtest::FakeService;

namespace {

// Wide text as it travels: UTF-16LE bytes.
std::string utf16le(std::u16string_view text)
{
    std::string out;
    for (char16_t c : text) {
        out.push_back(static_cast<char>(c & 0xFF));
        out.push_back(static_cast<char>(c >> 8));
    }
    return out;
}

// zvclient on the local service that `service` plays: the state file and the
// certificate it publishes, a settings folder of its own.
class Client {
public:
    Client(FakeService& service, const QStringList& args)
    {
        const std::string root = dir.path().toStdString();
        ::setenv("ZORVANE_ROOT", root.c_str(), 1);
        auto store = zorvane::libplatform::state::make_state_store();
        ok = store->set_value("State", "LocalListeningPort", service.port()) ==
             zorvane::libplatform::state::result_e::ok_k;
        const std::string state = zorvane::libplatform::state::state_file_path();
        std::filesystem::copy_file(service.certificate(), state.substr(0, state.rfind('/') + 1) + "service.crt");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ZORVANE_ROOT", dir.path());
        env.insert("HOME", dir.path());
        env.insert("XDG_CONFIG_HOME", dir.path() + "/config");
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start(QStringLiteral(ZV_CLIENT_EXE), args);
        ok = ok && process.waitForStarted(10000);
    }
    ~Client()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(10000);
        }
    }

    std::string pid() const { return std::to_string(process.processId()); }

    // Output up to and with the first line that starts with `prefix`; empty when none came.
    bool waitForLine(const QByteArray& prefix, int ms = 20000)
    {
        QElapsedTimer t;
        t.start();
        for (;;) {
            out += process.readAllStandardOutput();
            for (const QByteArray& line : out.split('\n'))
                if (line.startsWith(prefix))
                    return true;
            if (t.elapsed() > ms || process.state() == QProcess::NotRunning)
                return false;
            process.waitForReadyRead(100);
        }
    }

    QTemporaryDir dir;
    QProcess process;
    QByteArray out;
    bool ok = false;
};

TEST(ZvclientFakeService, PeerTextIsPrintedWithItsControlCharactersEscaped)
{
    FakeService service;
    Client client(service, {"--wait", "1"});
    ASSERT_TRUE(client.ok);
    ASSERT_TRUE(service.accept());
    std::string password;
    ASSERT_TRUE(service.signIn(&password));

    pp::app_list_reply_t apps;
    auto* a = apps.add_apps();
    a->set_id(5);
    a->set_path(utf16le(u"/opt/\x1b]0;owned\x07<b>x</b>\\n"));
    // A description that would end the listing early and clear the screen.
    a->set_description(utf16le(u"Evil\x1b[2J\r\nend\u202e"));
    ASSERT_TRUE(service.write(st::frame_of(101, apps)));
    ASSERT_TRUE(client.waitForLine("end"));
    ASSERT_TRUE(client.process.waitForFinished(10000));
    client.out += client.process.readAllStandardOutput();
    EXPECT_EQ(client.process.exitCode(), 0);

    EXPECT_FALSE(client.out.contains('\x1b'));
    EXPECT_FALSE(client.out.contains('\r'));
    EXPECT_TRUE(
        client.out.contains("\napp 5 Evil\\x1b[2J\\x0d\\x0aend\\u202e path=/opt/\\x1b]0;owned\\x07<b>x</b>\\\\n\n"))
        << client.out.toStdString();
    int ends = 0;
    for (const QByteArray& line : client.out.split('\n'))
        ends += line == "end" ? 1 : 0;
    EXPECT_EQ(ends, 1);
}

TEST(ZvclientFakeService, AFrameOfMillionsOfEmptyRecordsClosesTheSessionWithinItsMemory)
{
    const std::string bomb = zvtest::emptyAppsFrame(64u << 20);
    FakeService service;
    Client client(service, {"--wait", "60"});
    ASSERT_TRUE(client.ok);
    ASSERT_TRUE(service.accept());
    std::string password;
    ASSERT_TRUE(service.signIn(&password));
    ASSERT_TRUE(service.pingAnswered());
    ASSERT_TRUE(client.waitForLine("state 4"));

    ASSERT_TRUE(zvtest::resetPeak(client.pid()));
    const long start = zvtest::statusKiB(client.pid(), "VmRSS");
    ASSERT_TRUE(service.write(bomb));
    EXPECT_TRUE(service.closedByProgram());
    ASSERT_TRUE(client.waitForLine("state 100"));
    const long peak = zvtest::statusKiB(client.pid(), "VmHWM");
    std::printf("zvclient: frame %zu bytes, resident %ld KiB at sign-in, peak %ld KiB above it\n", bomb.size(), start,
                peak - start);
    ASSERT_GT(start, 0);
    EXPECT_LT(peak - start, 64 * 1024);
}

}  // namespace
