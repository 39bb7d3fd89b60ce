// The real program on a fake local service over real TLS on loopback: a frame
// that unpacks into millions of empty applications ends the session, and the
// program goes on within 64 MiB of what it held.
#include "fake_service.h"

#include <libplatform/state/state.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <cstdio>
#include <filesystem>

namespace {

// Publishes the fake service's port and certificate under a temporary root, starts the program
// against it, and takes it through connection, sign-in and an answered ping. Only then is memory
// measured around the oversized frame, so start-up and sign-in costs stay out of the result.
TEST(ProgramOnAFakeService, AFrameOfMillionsOfEmptyRecordsClosesTheSessionWithinItsMemory)
{
    const std::string bomb = zvtest::emptyAppsFrame(64u << 20);
    zvtest::FakeService service;
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QDir(home.path()).mkpath("runtime");
    QFile::setPermissions(home.filePath("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The service's published port and certificate, where the program looks for them.
    const std::string root = home.filePath("root").toStdString();
    ::setenv("ZORVANE_ROOT", root.c_str(), 1);
    ASSERT_EQ(zorvane::libplatform::state::make_state_store()->set_value("State", "LocalListeningPort", service.port()),
              zorvane::libplatform::state::result_e::ok_k);
    const std::string state = zorvane::libplatform::state::state_file_path();
    // copy_file creates no directories, so the state's directory must exist by now. Keeping
    // everything through the last slash turns "/a/b/state" into "/a/b/service.crt".
    std::filesystem::copy_file(service.certificate(), state.substr(0, state.rfind('/') + 1) + "service.crt");
    ::unsetenv("ZORVANE_ROOT");

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ZORVANE_ROOT", QString::fromStdString(root));
    env.insert("XDG_CONFIG_HOME", home.filePath("config"));
    env.insert("XDG_RUNTIME_DIR", home.filePath("runtime"));
    env.insert("QT_QPA_PLATFORM", "xcb");
    QProcess program;
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(ZV_ZORVANE), {"-hide"});
    ASSERT_TRUE(program.waitForStarted(5000));
    const std::string pid = std::to_string(program.processId());

    ASSERT_TRUE(service.accept()) << program.readAllStandardError().toStdString();
    std::string password;
    ASSERT_TRUE(service.signIn(&password));
    ASSERT_TRUE(service.pingAnswered());

    // VmHWM is a high-water mark: without this reset, an earlier start-up peak could be counted
    // against the frame.
    ASSERT_TRUE(zvtest::resetPeak(pid));
    const long start = zvtest::statusKiB(pid, "VmRSS");
    ASSERT_TRUE(service.write(bomb));
    // The peak is read after this wait, so it includes the work done up to the close.
    EXPECT_TRUE(service.closedByProgram());
    const long peak = zvtest::statusKiB(pid, "VmHWM");
    std::printf("Zorvane: frame %zu bytes, resident %ld KiB at sign-in, peak %ld KiB above it\n", bomb.size(), start,
                peak - start);
    ASSERT_GT(start, 0);
    // Both figures are in KiB: starting from 150000, the peak must stay below 215536.
    EXPECT_LT(peak - start, 64 * 1024);
    EXPECT_EQ(program.state(), QProcess::Running);

    program.terminate();
    // A program that ignores the polite request for ten seconds is killed, so none outlives the
    // test.
    if (!program.waitForFinished(10000))
        program.kill();
    program.waitForFinished(5000);
}

}  // namespace
