// The services' addresses and keys as the settings file gives them.
#include "social_server.h"

#include <social/social_services.h>

#include <settings/local_settings.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// Protobuf bytes go straight to the path that CLocalSettings itself reports, so a later load()
// reads exactly this message. Truncation keeps one test's settings out of the next. The function
// returns void because the ASSERT macros need that.
void writeSettingsFile(const ZV::Gui::Settings::Settings& file)
{
    const QString path = CLocalSettings::settingsFilePath();
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    const std::string bytes = file.SerializeAsString();
    // The size is passed along because serialised bytes may contain zeros; the file closes on
    // return, before the caller loads it.
    f.write(bytes.data(), qint64(bytes.size()));
}

TEST(SocialServices, AFileWithoutThemGivesTheDefaultAddressesAndNoKeys)
{
    ZV::Gui::Settings::Settings file;
    // A folder is set so that the check below proves the file was read; otherwise untouched
    // defaults would pass the other checks too.
    file.mutable_gui()->mutable_screenshot_sharing()->set_save_folder("/srv/pictures");
    writeSettingsFile(file);
    CLocalSettings settings;
    settings.load();
    EXPECT_EQ(settings.snapshotFolder(), "/srv/pictures");
    const SocialServices s = SocialServices::fromSettings(settings);
    EXPECT_EQ(s.twitterApi, "https://api.twitter.com");
    EXPECT_EQ(s.facebookGraph, "https://graph.facebook.com");
    EXPECT_EQ(s.facebookRedirectUri, "https://www.facebook.com/connect/login_success.html");
    EXPECT_FALSE(s.twitterConfigured());
    EXPECT_FALSE(s.facebookConfigured());
    EXPECT_TRUE(s.transfer.caFile.isEmpty());
}

// Overrides the Twitter address, both key pairs and the authority file, then expects them in
// SocialServices, with each service counting as configured once its pair is present.
TEST(SocialServices, AddressesKeysAndAuthorityComeFromTheSettingsFile)
{
    ZV::Gui::Settings::Settings file;
    auto* m = file.mutable_gui()->mutable_screenshot_sharing();
    m->set_twitter_api_address("https://127.0.0.1:9443");
    m->set_twitter_consumer_key("key");
    m->set_twitter_consumer_secret("secret");
    m->set_facebook_app_id("123456789012345");
    m->set_facebook_app_secret("0123456789abcdef0123456789abcdef");
    m->set_ca_file("/etc/zorvane/test-ca.pem");
    writeSettingsFile(file);
    CLocalSettings settings;
    settings.load();
    const SocialServices s = SocialServices::fromSettings(settings);
    EXPECT_EQ(s.twitterApi, "https://127.0.0.1:9443");
    EXPECT_TRUE(s.twitterConfigured());
    EXPECT_TRUE(s.facebookConfigured());
    EXPECT_EQ(s.transfer.caFile, "/etc/zorvane/test-ca.pem");
}

}  // namespace
