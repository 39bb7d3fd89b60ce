// The settings file, byte for byte, in a private configuration folder.
#include "settings/local_settings.h"

#include <libplatform/keyring/fake/fake_keyring.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Gives each test a fresh temporary folder as the program's root. With ZORVANE_ROOT set to it and
// XDG_CONFIG_HOME set to /cfg, the settings file lands in cfg/Zorvane/client below that folder, so
// the tests neither read nor write the user's own settings.
class Settings : public ::testing::Test {
protected:
    QTemporaryDir root;

    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        setenv("ZORVANE_ROOT", root.path().toUtf8().constData(), 1);
        setenv("XDG_CONFIG_HOME", "/cfg", 1);
    }
    void TearDown() override { unsetenv("ZORVANE_ROOT"); }

    QByteArray fileBytes() const
    {
        QFile f(CLocalSettings::settingsFilePath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<none>");
    }
    // Plants a settings file for a store to load. The folder is made first because QFile creates
    // files but no directories, and the function returns void because ASSERT_TRUE needs that.
    void writeFile(const QByteArray& bytes) const
    {
        const QString path = CLocalSettings::settingsFilePath();
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    void writeState(const QByteArray& text) const
    {
        QDir().mkpath(root.path() + "/var/lib/Zorvane");
        QFile f(root.path() + "/var/lib/Zorvane/state");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
};

TEST_F(Settings, EmptyStoreAndOneSkinGiveTheExactBytes)
{
    EXPECT_EQ(CLocalSettings::settingsFilePath(), root.path() + "/cfg/Zorvane/client/client.conf");
    CLocalSettings s;
    s.flush();
    // In protobuf's wire format 0a is field 1 and 1a is field 3, both length-delimited, and each
    // 00 is a length of zero: two messages that are present but empty.
    EXPECT_EQ(fileBytes(), QByteArray::fromHex("0a001a00"));
    EXPECT_EQ(QFile::permissions(CLocalSettings::settingsFilePath()),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
    QSignalSpy skin(&s, &CLocalSettings::skinUpdated);
    s.setSkin(3);
    EXPECT_EQ(skin.count(), 1);
    s.flush();
    EXPECT_EQ(fileBytes(), QByteArray::fromHex("0a0208031a00"));
    // Skin -1 is written as a sign-extended 64-bit varint: tag 08 and ten value bytes give the
    // inner length 0b, which is 11.
    s.setSkin(static_cast<unsigned>(-1));
    s.flush();
    EXPECT_EQ(fileBytes(), QByteArray::fromHex("0a0b08ffffffffffffffffff011a00"));
    // Skin 0 still appears as 08 00, because a field that was set is written even at its default.
    // The 0.5 is eight little-endian bytes, ending in e0 3f.
    s.setSkin(0);
    s.setMiniViewerOpacity(0.5);
    s.flush();
    EXPECT_EQ(fileBytes(), QByteArray::fromHex("0a0d0800520919000000000000e03f1a00"));
}

TEST_F(Settings, ADamagedFileStartsWithDefaultsAndStaysUntilTheFirstChange)
{
    CLocalSettings writer;
    writer.setSkin(5);
    ZV::Gui::Settings::RemoteServer r;
    r.set_host("server.example");
    writer.addServer(r);
    writer.flush();
    const QByteArray good = fileBytes();
    // An autostart entry in line with the default, so loading changes nothing.
    writer.updateAutostart();
    ASSERT_TRUE(writer.isAutostartEnabled());
    // The first sample lacks its last byte and so ends inside a field; the second counts 12 bytes:
    // 3 of ff, 8 of text and the literal's closing zero.
    for (const QByteArray& bad : {good.left(good.size() - 1), QByteArray("\xff\xff\xff garbage", 12)}) {
        writeFile(bad);
        CLocalSettings s;
        s.load();
        // A file that exists, even an unreadable one, means this is not the first run.
        EXPECT_FALSE(s.firstRun());
        EXPECT_EQ(s.guiSettings().skin(), 0);
        EXPECT_TRUE(s.servers().empty());
        s.flush();  // as on quit: the damaged file is kept
        EXPECT_EQ(fileBytes(), bad);
        s.setTrayNotifications(false);
        s.flush();
        EXPECT_NE(fileBytes(), bad);
    }
    writeFile(good);
    CLocalSettings s;
    s.load();
    EXPECT_EQ(s.guiSettings().skin(), 5);
    ASSERT_EQ(s.servers().size(), 1u);
    // No port was set on the record, so it comes back as 7007 and marked as the default.
    EXPECT_EQ(s.servers().front().port(), 7007);
    EXPECT_TRUE(s.servers().front().default_port());
}

// Loading resets the local view to the graph but keeps the view stored for a server. Of the three
// notices only 1.1.1 build 22 with status 1 survives: build 21 is dropped at the same status, and
// status 0 drops even 9.9.9 build 9.
TEST_F(Settings, LoadRules)
{
    ZV::Gui::Settings::Settings file;
    file.mutable_gui()->mutable_views()->set_active_view(ZV::Gui::Settings::VIEW_NETWORK);
    auto* r = file.add_remote_servers();
    r->set_host("h");
    r->mutable_views()->set_active_view(ZV::Gui::Settings::VIEW_NETWORK);
    for (auto [status, major, minor, build] :
         {std::tuple{1u, 1u, 1u, 21u}, std::tuple{1u, 1u, 1u, 22u}, std::tuple{0u, 9u, 9u, 9u}}) {
        auto* nv = file.mutable_update()->mutable_new_version();
        nv->set_status(status);
        nv->mutable_version()->set_major(major);
        nv->mutable_version()->set_minor(minor);
        nv->mutable_version()->set_build(build);
        writeFile(QByteArray::fromStdString(file.SerializeAsString()));
        CLocalSettings s;
        s.load();
        EXPECT_EQ(s.guiSettings().views().active_view(), ZV::Gui::Settings::VIEW_GRAPH);
        EXPECT_EQ(s.servers().front().views().active_view(), ZV::Gui::Settings::VIEW_NETWORK);
        EXPECT_EQ(s.updateSettings().has_new_version(), build == 22u) << build;
    }
}

TEST_F(Settings, UnknownFieldsAndValuesAreDroppedAndNotWrittenBack)
{
    namespace gs = ZV::Gui::Settings;
    gs::Settings known;
    known.mutable_gui()->set_skin(3);
    known.mutable_gui()->mutable_views()->mutable_graph()->set_lower_offset(5);
    auto* r = known.add_remote_servers();
    r->set_host("h");
    r->mutable_views()->mutable_graph()->set_upper_offset(2);
    known.mutable_update()->mutable_new_version()->mutable_version()->set_major(1);

    // The same file with what another build may have written in it.
    gs::Settings file = known;
    // Raw bytes are appended because the generated setters cover known fields only; serialising
    // writes them after the known ones of the same message.
    file.mutable_gui()->mutable_unknown_fields()->append("\x58\x01", 2);                                    // field 11
    file.mutable_gui()->mutable_views()->mutable_graph()->mutable_unknown_fields()->append("\x08\x78", 2);  // scale 120
    file.mutable_remote_servers(0)->mutable_views()->mutable_unknown_fields()->append("\x08\x07", 2);       // view 7
    // Field 30 with wire type 2 makes the tag 30 * 8 + 2 = 242, which needs two varint bytes, f2
    // 01; then come length 1 and the letter, 4 bytes in all.
    file.mutable_remote_servers(0)->mutable_unknown_fields()->append("\xF2\x01\x01\x41", 4);  // field 30, "A"
    file.mutable_update()->mutable_new_version()->mutable_version()->mutable_unknown_fields()->append("\x28\x09", 2);
    writeFile(QByteArray::fromStdString(file.SerializeAsString()));

    CLocalSettings s;
    s.load();
    EXPECT_FALSE(s.guiSettings().views().graph().has_scale());
    EXPECT_EQ(s.guiSettings().views().graph().scale(), gs::SCALE_5_MINUTES);
    ASSERT_EQ(s.servers().size(), 1u);
    EXPECT_FALSE(s.servers().front().views().has_active_view());
    s.flush();
    // What loading itself sets: the local view starts on the graph.
    known.mutable_gui()->mutable_views()->set_active_view(gs::VIEW_GRAPH);
    known.mutable_update()->clear_new_version();  // status 0: no notice kept
    if (s.guiSettings().has_run_on_startup())     // set in line with the autostart entry
        known.mutable_gui()->set_run_on_startup(s.guiSettings().run_on_startup());
    EXPECT_EQ(fileBytes().toHex(), QByteArray::fromStdString(known.SerializeAsString()).toHex());
}

TEST_F(Settings, ServerRecordsAndPins)
{
    CLocalSettings s;
    ZV::Gui::Settings::RemoteServer r;
    r.set_enabled(true);
    // A host of blanks alone is not enabled, whatever the record asks for.
    r.set_host("  ");
    EXPECT_FALSE(s.addServer(r)->enabled());
    r.set_host("server.example");
    // The returned pointer is the handle for later calls; it points into a std::list, whose
    // elements keep their address while others are added or removed.
    const auto* stored = s.addServer(r);
    EXPECT_TRUE(stored->enabled());  // added without a password: kept
    QSignalSpy updating(&s, &CLocalSettings::serverUpdating);
    s.updateServer(stored, r);
    EXPECT_FALSE(stored->enabled());  // updated without a password: disabled
    r.set_password_hash(std::string(20, 'x'));
    s.updateServer(stored, r);
    EXPECT_TRUE(stored->enabled());
    s.setServerCertificate(stored, "ab:cd");
    EXPECT_EQ(stored->cert_sha256(), "ab:cd");
    // Two updateServer calls and one setServerCertificate call, each announced once.
    EXPECT_EQ(updating.count(), 3);
    s.flush();
    CLocalSettings again;
    again.load();
    EXPECT_EQ(again.servers().back().cert_sha256(), "ab:cd");
    QSignalSpy removing(&again, &CLocalSettings::serverRemoving);
    // A null handle is announced but removes nothing, so both records stay.
    again.removeServer(nullptr);
    EXPECT_EQ(removing.count(), 1);
    EXPECT_EQ(again.servers().size(), 2u);
}

TEST_F(Settings, ATypedPasswordIsNeverWrittenTheServersKeyIsAndTheKeyringKeepsThePassword)
{
    namespace kr = zorvane::libplatform::keyring;
    ZV::Gui::Settings::RemoteServer r;
    r.set_host("server.example");
    r.set_port(7007);
    r.set_enabled(true);
    r.set_password_hash(std::string(20, 'd'));  // from a file of before
    r.set_entered_password("typed horse");

    // The field keyring says whether the store is given one, keyring_takes whether the fake
    // accepts passwords. Only when both hold does the file go without the server's key.
    struct case_t {
        const char* what;
        bool keyring;
        bool keyring_takes;
    } cases[] = {
        {"no keyring", false, false},
        {"a keyring that refuses (locked)", true, false},
        {"a keyring that takes it", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(CLocalSettings::settingsFilePath());
        // The raw pointer lets the test look inside the fake after the store has taken ownership;
        // it is valid while s lives. In the case without a keyring no store takes it, hence the
        // delete at the end of the round.
        auto* fake = new kr::fake_keyring_t;
        fake->available = c.keyring_takes;
        {
            CLocalSettings s;
            if (c.keyring)
                s.setKeyring(std::unique_ptr<kr::keyring_t>(fake));
            const auto* stored = s.addServer(r);
            EXPECT_TRUE(stored->enabled());
            EXPECT_EQ(c.keyring_takes, stored->password_in_keyring());
            // A sign-in gives the server's key: kept in the file unless the keyring keeps the password.
            s.setServerKey(stored, std::string(32, 's'), 100000, std::string(32, 'k'));
            // Learning the key drops the old digest in every case, so neither it nor the typed
            // password may show up in the file's bytes.
            EXPECT_FALSE(stored->has_password_hash());
            EXPECT_EQ(c.keyring_takes ? 0u : 32u, stored->scram_salted_password().size());
            EXPECT_TRUE(stored->enabled());
            s.flush();
            const QByteArray bytes = fileBytes();
            EXPECT_FALSE(bytes.contains("typed horse"));
            EXPECT_FALSE(bytes.contains(QByteArray(20, 'd')));
            EXPECT_EQ(!c.keyring_takes, bytes.contains(QByteArray(32, 'k')));
            if (c.keyring_takes) {
                EXPECT_EQ(std::optional<std::string>("typed horse"), fake->lookup("server.example", 7007));
            }
            // The next start finds the password in the keyring, or signs in with the key.
            auto* again_keyring = new kr::fake_keyring_t(*fake);
            // The second store gets a copied keyring, since s is still alive and owns the first
            // one.
            CLocalSettings again;
            if (c.keyring)
                again.setKeyring(std::unique_ptr<kr::keyring_t>(again_keyring));
            else
                delete again_keyring;
            again.load();
            ASSERT_EQ(1u, again.servers().size());
            const auto& loaded = again.servers().front();
            // Loading fills the typed password in from the keyring; otherwise it stays empty and
            // the key kept in the file is the secret.
            EXPECT_EQ(c.keyring_takes ? "typed horse" : "", loaded.entered_password());
            EXPECT_TRUE(hasSignInSecret(loaded));
            // Removing the server forgets its password in the keyring as well.
            again.removeServer(&loaded);
            if (c.keyring_takes) {
                EXPECT_TRUE(again_keyring->items.empty());
            }
        }
        if (!c.keyring)
            delete fake;
    }
}

TEST_F(Settings, AutostartFollowsRunOnStartup)
{
    CLocalSettings s;
    s.load();  // no entry: run_on_startup becomes false
    EXPECT_FALSE(s.guiSettings().run_on_startup());
    EXPECT_FALSE(QFile::exists(CLocalSettings::autostartFilePath()));
    // The setter writes or deletes the entry at once, without waiting for a flush.
    s.setRunOnStartup(true);
    EXPECT_TRUE(QFile::exists(CLocalSettings::autostartFilePath()));
    EXPECT_TRUE(s.isAutostartEnabled());
    s.setRunOnStartup(false);
    EXPECT_FALSE(QFile::exists(CLocalSettings::autostartFilePath()));
    s.setRunOnStartup(true);
    // Saves run_on_startup as true, so that the false read below comes from the entry overruling
    // the file.
    s.flush();
    // An entry that names another path counts as off and is removed at load.
    QFile f(CLocalSettings::autostartFilePath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[Desktop Entry]\nExec=\"/old/place/Zorvane\" -hide\n");
    f.close();
    CLocalSettings moved;
    moved.load();
    EXPECT_FALSE(moved.guiSettings().run_on_startup());
    EXPECT_FALSE(QFile::exists(CLocalSettings::autostartFilePath()));
}

TEST_F(Settings, LocalPortFromTheStateFile)
{
    EXPECT_EQ(readLocalListeningPortEx().status, LocalPortResult::Default);
    EXPECT_EQ(readLocalListeningPort(), 26887);
    writeState("[State]\nLocalListeningPort=27001\n");
    EXPECT_EQ(readLocalListeningPortEx().status, LocalPortResult::Published);
    EXPECT_EQ(readLocalListeningPort(), 27001);
    // Three ways of not being a port: no number, a value over 65535, and digits followed by a
    // letter. All give 0 and not 26887, so a broken value is not mistaken for an absent one.
    for (const char* bad : {"[State]\nLocalListeningPort=abc\n", "[State]\nLocalListeningPort=70000\n",
                            "[State]\nLocalListeningPort=12x\n"}) {
        writeState(bad);
        EXPECT_EQ(readLocalListeningPortEx().status, LocalPortResult::Unreadable) << bad;
        EXPECT_EQ(readLocalListeningPort(), 0);
    }
    EXPECT_EQ(publishedServiceCertificatePath(), (root.path() + "/var/lib/Zorvane/service.crt").toStdString());
}

}  // namespace

int main(int argc, char** argv)
{
    // Created first so that it outlives the stores and their QTimer. No event loop is run, which
    // is why the tests call flush() and do not wait for the delayed save.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
