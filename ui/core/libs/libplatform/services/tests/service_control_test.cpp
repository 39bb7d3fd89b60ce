// Units written into and removed from a unit folder of the test's own; no service
// manager needs to run for these.
#include <libplatform/services/linux/systemd_control.h>

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace services = zorvane::libplatform::services;
namespace fs = std::filesystem;

namespace {

// Gives each test a temporary root of its own. The unit folder under it is named but not created,
// so an install has to cope with a folder that does not exist yet.
class service_control_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the six X characters in place, so it needs a writable buffer, and root
        // is taken from that buffer only after the call succeeded.
        std::string tmpl = (fs::temp_directory_path() / "zv_units_XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        root = tmpl;
        dir = root + "/system";
        // No bus: the reloads and stops that go with an install find no manager.
        setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + root + "/no-bus").c_str(), 1);
    }
    void TearDown() override
    {
        // The environment belongs to the whole process, so the address would otherwise reach tests
        // that run later. The error_code overload below keeps a failed cleanup from throwing out
        // of the teardown.
        unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    // A unit that installs as it stands; tests change single fields of it, so a refusal can be put
    // down to the changed field.
    static services::unit_t unit(const std::string& exec = "/usr/sbin/ZvWarden")
    {
        services::unit_t u;
        u.name = "Zorvane";
        u.display_name = "Zorvane Control Service";
        u.description = "Helps protect your computer";
        u.exec_path = exec;
        u.after = {"network.target"};
        return u;
    }

    static std::string read(const std::string& path)
    {
        // A file that cannot be opened reads as an empty string. Tests that look for the absence
        // of a text therefore assert first that the install succeeded.
        std::ifstream in(path);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    std::string root;
    std::string dir;
};

TEST_F(service_control_test, install_writes_an_enabled_unit_and_uninstall_removes_it)
{
    services::systemd_control_t control(dir);
    ASSERT_EQ(control.install(unit()), services::install_e::ok_k);
    const std::string file = dir + "/Zorvane.service";
    // systemd starts what this folder links to when it reaches multi-user.target, so the link is
    // what makes the unit enabled.
    const std::string link = dir + "/multi-user.target.wants/Zorvane.service";
    const std::string text = read(file);
    EXPECT_NE(text.find("Description=Zorvane Control Service\n"), std::string::npos) << text;
    EXPECT_NE(text.find("ExecStart=\"/usr/sbin/ZvWarden\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Type=notify\n"), std::string::npos) << text;
    EXPECT_NE(text.find("LimitNOFILE=65536\n"), std::string::npos) << text;
    EXPECT_NE(text.find("After=network.target\n"), std::string::npos) << text;
    EXPECT_NE(text.find("WantedBy=multi-user.target\n"), std::string::npos) << text;
    ASSERT_TRUE(fs::is_symlink(link));
    // The link holds the full path of the unit file, not a relative one.
    EXPECT_EQ(fs::read_symlink(link), fs::path(file));
    // Exactly 0644 is expected, whatever mode the file had while it was being written.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);

    // A second install reports the existing unit instead of replacing it; the file and link remain
    // for the uninstall below.
    EXPECT_EQ(control.install(unit()), services::install_e::exists_k);

    EXPECT_EQ(control.uninstall("Zorvane"), services::uninstall_e::ok_k);
    EXPECT_FALSE(fs::exists(file));
    // is_symlink looks at the link itself. exists would follow it and report false for a dangling
    // link, hiding one that was left behind.
    EXPECT_FALSE(fs::is_symlink(link));
    EXPECT_EQ(control.uninstall("Zorvane"), services::uninstall_e::not_installed_k);
    // Nothing but the folders stays behind.
    for (const auto& e : fs::recursive_directory_iterator(dir))
        EXPECT_TRUE(e.is_directory()) << e.path();
}

// systemd expands % specifiers and $ variables in ExecStart=, so both are doubled, while a quote
// or backslash inside the quotes gets a backslash in front. Here "100%" becomes "100%%", "$HOME"
// becomes "$$HOME", and the space needs nothing more than the surrounding quotes.
TEST_F(service_control_test, program_path_is_quoted_with_its_specials_taken_literally)
{
    services::systemd_control_t control(dir);
    ASSERT_EQ(control.install(unit("/opt/my tools/100%/$HOME/a\"b\\c/ZvWarden")), services::install_e::ok_k);
    EXPECT_NE(read(dir + "/Zorvane.service").find("ExecStart=\"/opt/my tools/100%%/$$HOME/a\\\"b\\\\c/ZvWarden\"\n"),
              std::string::npos)
        << read(dir + "/Zorvane.service");
}

TEST_F(service_control_test, units_that_cannot_be_written_leave_nothing)
{
    // Each case spoils one field of a unit that is otherwise valid.
    struct bad_t {
        const char* what;
        services::unit_t unit;
    };
    services::unit_t relative = unit("ZvWarden");
    // Written as it is, the text after the line break would become a directive of its own, and
    // systemd would run /bin/sh before the program.
    services::unit_t broken_line = unit("/usr/sbin/ZvWarden\nExecStartPre=/bin/sh");
    services::unit_t slash = unit();
    // The name becomes part of a file path: joined to root/system, "../Zorvane" would lead to
    // root/Zorvane.service, outside the unit folder.
    slash.name = "../Zorvane";
    services::unit_t empty = unit();
    empty.name.clear();
    services::unit_t description = unit();
    // The line break would end Description= and open a [Service] section from within a display
    // name.
    description.display_name = "x\n[Service]";
    const bad_t cases[] = {
        {"relative program path", relative},
        {"line break in the program path", broken_line},
        {"slash in the name", slash},
        {"empty name", empty},
        {"line break in the display name", description},
    };
    services::systemd_control_t control(dir);
    for (const auto& c : cases) {
        EXPECT_EQ(control.install(c.unit), services::install_e::failed_k) << c.what;
        EXPECT_FALSE(fs::exists(dir + "/Zorvane.service")) << c.what;
    }
    // A name that is no valid unit name gives failed_k, distinct from the not_installed_k of a
    // valid name without a unit.
    EXPECT_EQ(control.uninstall("../x"), services::uninstall_e::failed_k);
}

// Fills every sandbox list, checks the directives it yields, then installs again without
// capabilities and finally without a sandbox. The uninstalls in between are needed, since install
// answers exists_k while the unit file is there.
TEST_F(service_control_test, a_confined_unit_restarts_on_failure_and_grants_only_what_it_names)
{
    services::unit_t u = unit();
    u.restart_on_failure = true;
    services::sandbox_t s;
    s.state_dirs = {"Zorvane"};
    s.runtime_dirs = {"zorvane"};
    s.capabilities = {"CAP_NET_ADMIN", "CAP_NET_RAW"};
    s.address_families = {"AF_INET", "AF_NETLINK"};
    s.system_calls = {"@system-service", "bpf"};
    s.shared_tmp_paths = {"/tmp/.X11-unix"};
    s.device_allow = {"char-alsa r"};
    u.sandbox = s;
    services::systemd_control_t control(dir);
    ASSERT_EQ(control.install(u), services::install_e::ok_k);
    const std::string text = read(dir + "/Zorvane.service");
    // Only the text from [Service] up to [Install] is searched, because systemd ignores these
    // directives in a section they do not belong to. The length is the difference of the two
    // header positions.
    const std::string service =
        text.substr(text.find("[Service]\n"), text.find("[Install]") - text.find("[Service]\n"));
    // Each expected text ends in a line break, so a value with anything appended does not match.
    // The "-" before /tmp/.X11-unix lets systemd skip the path when it is missing, and
    // RestrictNamespaces=net is an allow list that leaves network namespaces as the one kind the
    // service may create.
    for (const char* line : {"Restart=on-failure\n",
                             "RestartSec=500ms\n",
                             "StateDirectory=Zorvane\n",
                             "StateDirectoryMode=0755\n",
                             "RuntimeDirectory=zorvane\n",
                             "RuntimeDirectoryPreserve=yes\n",
                             "ProtectSystem=strict\n",
                             "ProtectHome=read-only\n",
                             "PrivateTmp=yes\n",
                             "BindReadOnlyPaths=-/tmp/.X11-unix\n",
                             "NoNewPrivileges=yes\n",
                             "UMask=0077\n",
                             "CapabilityBoundingSet=CAP_NET_ADMIN CAP_NET_RAW\n",
                             "RestrictAddressFamilies=AF_INET AF_NETLINK\n",
                             "SystemCallArchitectures=native\n",
                             "SystemCallFilter=@system-service bpf\n",
                             "SystemCallErrorNumber=EPERM\n",
                             "ProtectKernelModules=yes\n",
                             "ProtectKernelLogs=yes\n",
                             "ProtectClock=yes\n",
                             "ProtectHostname=yes\n",
                             "ProtectControlGroups=yes\n",
                             "ProtectProc=invisible\n",
                             "PrivateMounts=yes\n",
                             "DevicePolicy=closed\n",
                             "DeviceAllow=char-alsa r\n",
                             "RestrictNamespaces=net\n",
                             "RestrictRealtime=yes\n",
                             "RestrictSUIDSGID=yes\n",
                             "LockPersonality=yes\n",
                             "MemoryDenyWriteExecute=yes\n"})
        EXPECT_NE(service.find(line), std::string::npos) << line << text;
    ASSERT_EQ(control.uninstall("Zorvane"), services::uninstall_e::ok_k);

    // No capability at all is an empty bounding set, not the manager's default of all.
    u.sandbox->capabilities.clear();
    // The sandbox is still present here, so the directive has to appear with nothing after the
    // equals sign; leaving it out would keep the manager's default set.
    ASSERT_EQ(control.install(u), services::install_e::ok_k);
    EXPECT_NE(read(dir + "/Zorvane.service").find("CapabilityBoundingSet=\n"), std::string::npos);
    ASSERT_EQ(control.uninstall("Zorvane"), services::uninstall_e::ok_k);

    // Without a sandbox nothing of it is written.
    ASSERT_EQ(control.install(unit()), services::install_e::ok_k);
    // The plain unit also leaves restart_on_failure at its default of false, which is why Restart=
    // is absent along with the sandbox directives.
    const std::string plain = read(dir + "/Zorvane.service");
    EXPECT_EQ(plain.find("Restart="), std::string::npos) << plain;
    EXPECT_EQ(plain.find("ProtectSystem="), std::string::npos) << plain;
}

// Lists are written as words separated by spaces on one line, so a space, a line break or a %
// inside a word could change what the unit grants. Such words make the whole install fail; they
// are not dropped or escaped.
TEST_F(service_control_test, sandbox_words_that_would_change_the_unit_are_refused)
{
    struct bad_t {
        const char* what;
        // The lambdas capture nothing, so they convert to plain function pointers and the table
        // needs no std::function.
        void (*spoil)(services::sandbox_t&);
    };
    const bad_t cases[] = {
        {"a path as a state folder", [](services::sandbox_t& s) { s.state_dirs = {"../etc"}; }},
        {"a nested runtime folder", [](services::sandbox_t& s) { s.runtime_dirs = {"a/b"}; }},
        {"a line break in a capability", [](services::sandbox_t& s) { s.capabilities = {"CAP_KILL\nUser=x"}; }},
        {"two words in one", [](services::sandbox_t& s) { s.capabilities = {"CAP_KILL CAP_SYS_ADMIN"}; }},
        {"a specifier in a system call", [](services::sandbox_t& s) { s.system_calls = {"%n"}; }},
        {"an empty family", [](services::sandbox_t& s) { s.address_families = {""}; }},
        {"no family: every one", [](services::sandbox_t& s) { s.address_families.clear(); }},
        {"no system call: every one", [](services::sandbox_t& s) { s.system_calls.clear(); }},
        {"a shared path outside /tmp", [](services::sandbox_t& s) { s.shared_tmp_paths = {"/etc/shadow"}; }},
        {"a shared path that climbs out", [](services::sandbox_t& s) { s.shared_tmp_paths = {"/tmp/../etc"}; }},
        {"a shared path with a space", [](services::sandbox_t& s) { s.shared_tmp_paths = {"/tmp/a b"}; }},
        {"a device without its access", [](services::sandbox_t& s) { s.device_allow = {"char-alsa"}; }},
        {"a device with a line break", [](services::sandbox_t& s) { s.device_allow = {"char-alsa r\nUser=x"}; }},
        {"a device with an unknown access", [](services::sandbox_t& s) { s.device_allow = {"char-alsa rx"}; }},
    };
    services::systemd_control_t control(dir);
    for (const auto& c : cases) {
        services::unit_t u = unit();
        // The sandbox starts with one address family and one system call group, because an empty
        // list of either is refused. Without them every case would fail for that reason and not
        // for its own. An empty capability list, by contrast, is valid.
        services::sandbox_t s;
        s.address_families = {"AF_INET"};
        s.system_calls = {"@system-service"};
        c.spoil(s);
        u.sandbox = s;
        EXPECT_EQ(control.install(u), services::install_e::failed_k) << c.what;
        EXPECT_FALSE(fs::exists(dir + "/Zorvane.service")) << c.what;
    }
}

// The bus address set up by the fixture names a socket that does not exist. The install still
// succeeds, so writing and enabling a unit does not depend on reaching the manager, whereas start
// and stop do.
TEST_F(service_control_test, start_and_stop_fail_without_a_service_manager)
{
    services::systemd_control_t control(dir);
    ASSERT_EQ(control.install(unit()), services::install_e::ok_k);
    EXPECT_FALSE(control.start("Zorvane"));
    EXPECT_FALSE(control.stop("Zorvane"));
}

TEST_F(service_control_test, unit_folder_comes_from_the_environment)
{
    setenv("ZORVANE_UNIT_DIR", dir.c_str(), 1);
    // An EXPECT does not leave the test on a mismatch, so the unsetenv below is reached and the
    // variable does not leak into other tests.
    EXPECT_EQ(services::default_unit_dir(), dir);
    unsetenv("ZORVANE_UNIT_DIR");
    EXPECT_EQ(services::default_unit_dir(), "/etc/systemd/system");
}

TEST_F(service_control_test, notify_without_a_manager_reports_false)
{
    // The test run may itself be a child of a systemd service and have inherited this variable, in
    // which case a real manager could receive the message.
    unsetenv("NOTIFY_SOCKET");
    EXPECT_FALSE(services::notify_manager("READY=1"));
}

}  // namespace
