/*
 * Checks where the service looks for its files: the data folder follows ZORVANE_ROOT, and a
 * configured path wins over the default name in that folder. The first test overwrites the
 * variable for the whole process, so the fixture saves it before each test and restores it
 * afterwards.
 */
#include <tools/file_names.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace svc = zorvane::service;

namespace {

class file_names_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const char* r = std::getenv("ZORVANE_ROOT"))
            saved = r;
    }
    void TearDown() override
    {
        if (saved.empty())
            ::unsetenv("ZORVANE_ROOT");
        else
            ::setenv("ZORVANE_ROOT", saved.c_str(), 1);
    }
    // Stays empty when the variable was unset or empty; TearDown then unsets it.
    std::string saved;
};

TEST_F(file_names_test, data_folder_under_common_app_data)
{
    // Each folder ends in a slash, so a file name can be appended directly.
    struct {
        const char* what;
        const char* root;
        const char* folder;
    } cases[] = {
        {"no_root", "", "/var/lib/Zorvane/service/"},
        {"root_prefix", "/tmp/zv-root", "/tmp/zv-root/var/lib/Zorvane/service/"},
        {"root_with_slash_gets_no_second", "/tmp/zv-root/", "/tmp/zv-root/var/lib/Zorvane/service/"},
    };
    for (const auto& c : cases) {
        ::setenv("ZORVANE_ROOT", c.root, 1);
        const std::string folder = svc::get_data_folder();
        EXPECT_EQ(folder, c.folder) << c.what;
        EXPECT_EQ(folder + svc::main_cfg_file_name, std::string(c.folder) + "zorvane.conf") << c.what;
    }
}

TEST_F(file_names_test, configured_paths_used_as_written)
{
    const std::string folder = "/var/lib/Zorvane/service/";
    EXPECT_EQ(svc::path_or_default("", folder, svc::storage_file_name), "/var/lib/Zorvane/service/storage.db");
    EXPECT_EQ(svc::path_or_default("", folder, svc::geoip_db_file_name), "/var/lib/Zorvane/service/GeoIP.dat");
    EXPECT_EQ(svc::path_or_default("", folder, svc::db_file_name), "/var/lib/Zorvane/service/zorvane.db");
    EXPECT_EQ(svc::path_or_default("/usr/share/GeoIP/GeoIP.dat", folder, svc::geoip_db_file_name),
              "/usr/share/GeoIP/GeoIP.dat");
    // A relative path is not joined to the folder.
    EXPECT_EQ(svc::path_or_default("relative.db", folder, svc::db_file_name), "relative.db");
}

}  // namespace
