// The program's backend: the root manager's seam over the real settings store and the
// client link's controllers.
#include "settings_port.h"

#include <connection_controller.h>
#include <shell/skin_info.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>

namespace gs = ZV::Gui::Settings;

namespace {

// Points the configuration directory at a temporary one. A new fixture object is made for each
// test, so settings stored by one do not reach the next.
class Backend : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        // Must happen before a settings path is worked out. The variable belongs to the whole
        // process and stays set after the test, until the next SetUp replaces it.
        qputenv("XDG_CONFIG_HOME", home.filePath("config").toLocal8Bit());
    }
    QTemporaryDir home;
};

TEST_F(Backend, RemoteControllerFollowsItsRecordAndStoresItsViews)
{
    CProgramBackend backend;
    std::unique_ptr<CRootSettings> settings = backend.createSettings();
    auto* port = qobject_cast<CLocalSettingsPort*>(settings.get());
    ASSERT_NE(port, nullptr);
    gs::RemoteServer r;
    r.set_name("alpha");
    r.set_host("127.0.0.1");
    r.set_enabled(false);  // no attempt to connect in this test
    // The returned pointer is the identity of the record: the checks below compare addresses, not
    // contents.
    const gs::RemoteServer* stored = port->store().addServer(r);
    EXPECT_EQ(port->remoteServers(), QList<ServerRecord>({stored}));
    EXPECT_FALSE(port->isServerEnabled(stored));

    // Owned here and declared after the settings, so it is destroyed before them.
    std::unique_ptr<CConnectionController> c(backend.createRemoteConnection(settings.get(), stored));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->serverRecord(), stored);
    EXPECT_EQ(c->connectionName(), "alpha");

    // A copy is edited, so the new name can reach the controller only through applyServerUpdate(),
    // not through a record changed in place.
    gs::RemoteServer renamed = *stored;
    renamed.set_name("beta");
    c->applyServerUpdate(renamed);
    EXPECT_EQ(c->connectionName(), "beta");

    // The view is changed on the controller's settings first; storeViews() then has to carry it
    // into the record of its server, the only one in the store.
    c->serverSettings()->set_active_view(gs::VIEW_ALERTS);
    settings->storeViews(c.get());
    EXPECT_EQ(port->store().servers().front().views().active_view(), gs::VIEW_ALERTS);
}

TEST_F(Backend, LocalViewsSnoozeVersionAndFollowFlags)
{
    CProgramBackend backend;
    std::unique_ptr<CRootSettings> settings = backend.createSettings();
    auto* port = qobject_cast<CLocalSettingsPort*>(settings.get());
    std::unique_ptr<CConnectionController> local(backend.createLocalConnection(settings.get()));
    // A null record marks the local connection, whose views are expected in the GUI settings
    // instead of a server's record.
    EXPECT_EQ(local->serverRecord(), nullptr);
    local->serverSettings()->set_active_view(gs::VIEW_USAGE);
    settings->storeViews(local.get());
    EXPECT_EQ(port->store().guiSettings().views().active_view(), gs::VIEW_USAGE);

    settings->setSnoozeStart(1700000000);
    EXPECT_EQ(settings->snoozeStart(), 1700000000);
    // Zero is written over a nonzero start, so a setter that ignored zero would fail here.
    settings->setSnoozeStart(0);
    EXPECT_EQ(settings->snoozeStart(), 0);
    settings->setNextVersionCheck(1700003600);
    EXPECT_EQ(settings->nextVersionCheck(), 1700003600);
    VersionDetails d;
    d.status = 2;
    d.major = 1;
    d.minor = 2;
    d.build = 30;
    d.url = QUrl("https://zorvane.example/download");
    settings->setNewVersion(d);
    EXPECT_EQ(settings->newVersion().build, 30u);
    EXPECT_EQ(settings->newVersion().url, d.url);
    settings->setFollowFlags(2);
    EXPECT_EQ(settings->followFlags(), 2);
    settings->setFollowFlags(3);
    EXPECT_EQ(settings->followFlags(), 3);
    // No address was set and load() was not called, so this is the built-in default.
    EXPECT_EQ(settings->versionCheckAddress(), "https://update.zorvane.net");
}

TEST_F(Backend, VersionCheckAddressComesFromTheSettingsFile)
{
    gs::Settings file;
    file.mutable_gui()->set_version_check_address("https://127.0.0.1:8443/check");
    const QString path = CLocalSettings::settingsFilePath();
    // The fresh home has no configuration directory yet, and QFile does not create missing
    // directories.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    const std::string bytes = file.SerializeAsString();
    f.write(bytes.data(), qint64(bytes.size()));
    // Flushes the buffered bytes, which load() could otherwise miss.
    f.close();

    CProgramBackend backend;
    std::unique_ptr<CRootSettings> settings = backend.createSettings();
    settings->load();
    EXPECT_EQ(settings->versionCheckAddress(), "https://127.0.0.1:8443/check");
}

TEST_F(Backend, StoredSkinReachesTheSkinList)
{
    CProgramBackend backend;
    std::unique_ptr<CRootSettings> settings = backend.createSettings();
    auto* port = qobject_cast<CLocalSettingsPort*>(settings.get());
    port->store().setSkin(7);
    // The test sets 7 only in the store, so the skin list must have been told by it.
    EXPECT_EQ(CSkinInfo::instance().skin(), 7);
    // The skin list is a singleton that outlives the test; without the reset, later tests in this
    // process would start with skin 7. The check above is an EXPECT, so this line runs even when
    // it fails.
    CSkinInfo::instance().setSkin(0);
}

}  // namespace
