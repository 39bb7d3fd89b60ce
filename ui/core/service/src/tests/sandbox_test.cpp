// ZvWarden confined as its own unit says, without a service manager to do it: the unit
// that `ZvWarden -i` writes names the capabilities, socket families and system calls,
// and the service runs a download, a name look-up and a console under exactly that
// bounding set, with no new privileges and umask 0077, while strace (seccomp-filtered,
// so it stops only on what it must look at) records every call outside the unit's
// filter, every socket's family, every file the service writes and every call the
// unit's other options would refuse; the unit's exposure as systemd-analyze rates it.
// And the confined
// service killed in ask to connect: what its table then lets through.
#include <tests/support/download_peer.h>
#include <tests/support/warden_env.h>

#include <main_mng/network_mng/tests/client_proc.h>

#include <libpkt/proto/network/network.pb.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
namespace pp = zorvane::libpkt::proto;

namespace {

using namespace zorvane::service::testing;

const std::string exe = ZV_WARDEN_EXE;
const std::string client_exe = ZV_TEST_CLIENT;
const std::string storage_db = ZV_STORAGE_DB;

constexpr std::uint16_t server_port = 8080;
constexpr std::size_t download_bytes = 200'000;
const char* const host_name = "confined.zv.test";

std::string output_of(const std::vector<std::string>& args)
{
    warden_proc_t p(args, {"SYSTEMD_COLORS=0"});
    p.wait_exit();
    return p.output();
}

// The [Service] settings of the unit that `ZvWarden -i` writes.
std::map<std::string, std::string> installed_unit(const std::string& dir)
{
    warden_proc_t p({exe, "-i"}, {"ZORVANE_UNIT_DIR=" + dir, "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + dir + "/no-bus"});
    p.wait_exit();
    std::map<std::string, std::string> out;
    std::ifstream in(dir + "/Zorvane.service");
    for (std::string line; std::getline(in, line);)
        if (const auto eq = line.find('='); eq != std::string::npos && line[0] != '#')
            out[line.substr(0, eq)] = line.substr(eq + 1);
    return out;
}

std::vector<std::string> words(const std::string& s)
{
    std::istringstream in(s);
    std::vector<std::string> out;
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

// The system calls of a filter such as "@system-service bpf", its groups expanded as
// systemd-analyze lists them.
std::set<std::string> filter_calls(const std::vector<std::string>& filter)
{
    std::map<std::string, std::vector<std::string>> groups;
    std::string group;
    std::istringstream in(output_of({"systemd-analyze", "syscall-filter", "--no-pager"}));
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line[0] == '@')
            group = words(line).at(0);
        else if (line.rfind("    ", 0) == 0 && !group.empty() && line.find('#') == std::string::npos &&
                 !words(line).empty())
            groups[group].push_back(words(line)[0]);
    }
    std::set<std::string> out;
    std::vector<std::string> todo = filter;
    std::set<std::string> seen;
    while (!todo.empty()) {
        const std::string w = todo.back();
        todo.pop_back();
        if (w[0] != '@') {
            out.insert(w);
            continue;
        }
        if (!seen.insert(w).second)
            continue;
        for (const auto& e : groups[w])
            todo.push_back(e);
    }
    return out;
}

// "CAP_NET_ADMIN CAP_BPF" as setpriv takes it: "-all,+net_admin,+bpf".
std::string bounding_set(const std::string& caps)
{
    std::string out = "-all";
    for (std::string c : words(caps)) {
        c = c.substr(4);
        std::transform(c.begin(), c.end(), c.begin(), [](unsigned char ch) { return std::tolower(ch); });
        out += ",+" + c;
    }
    return out;
}

std::string link_of(const std::string& path)
{
    std::error_code ec;
    const fs::path target = fs::read_symlink(path, ec);
    return ec ? std::string() : target.string();
}

// The service's own process: ZvWarden whose parent is strace (its helpers run the same
// program with ZvWarden as the parent); 0 when none runs.
pid_t traced_service()
{
    const std::string program = fs::canonical(exe).string();
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        if (link_of(e.path().string() + "/exe") != program)
            continue;
        std::ifstream stat(e.path().string() + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const auto close = text.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(text.substr(close + 2));
        std::string state;
        pid_t parent = 0;
        rest >> state >> parent;
        if (link_of("/proc/" + std::to_string(parent) + "/exe") == "/usr/bin/strace")
            return static_cast<pid_t>(std::stoi(name));
    }
    return 0;
}

bool under(const std::string& path, const std::string& folder)
{
    return path == folder || path.rfind(folder + "/", 0) == 0;
}

class sandbox_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const std::string why = cannot_run(); !why.empty())
            GTEST_SKIP() << why;
        for (const char* tool : {"/usr/bin/strace", "/usr/bin/setpriv", "/usr/bin/systemd-analyze"})
            if (::access(tool, X_OK) != 0)
                GTEST_SKIP() << "no " << tool;
        ASSERT_TRUE(env.create(storage_db)) << env.error();
    }

    warden_env_t env{"zvsb", 203};
};

TEST_F(sandbox_test, the_service_does_its_work_within_what_its_unit_grants)
{
    const std::string units = env.root() + "/units";
    const auto unit = installed_unit(units);
    ASSERT_TRUE(unit.count("CapabilityBoundingSet") && unit.count("RestrictAddressFamilies") &&
                unit.count("SystemCallFilter"))
        << "the unit confines nothing";
    ASSERT_EQ(unit.at("UMask"), "0077");
    ASSERT_EQ(unit.at("NoNewPrivileges"), "yes");
    const std::set<std::string> calls = filter_calls(words(unit.at("SystemCallFilter")));
    ASSERT_GT(calls.size(), 100u) << "systemd-analyze listed no system calls";
    const auto families_list = words(unit.at("RestrictAddressFamilies"));
    const std::set<std::string> families(families_list.begin(), families_list.end());

    // The unit's other limits: each option is written, and the exposure systemd-analyze
    // gives the unit stays at 4.5 at most.
    const std::map<std::string, std::string> options = {
        {"ProtectKernelModules", "yes"},   {"ProtectKernelLogs", "yes"},    {"ProtectClock", "yes"},
        {"ProtectHostname", "yes"},        {"ProtectControlGroups", "yes"}, {"ProtectProc", "invisible"},
        {"PrivateMounts", "yes"},          {"DevicePolicy", "closed"},      {"RestrictNamespaces", "net"},
        {"RestrictRealtime", "yes"},       {"RestrictSUIDSGID", "yes"},     {"LockPersonality", "yes"},
        {"MemoryDenyWriteExecute", "yes"},
    };
    for (const auto& [key, value] : options)
        EXPECT_EQ(unit.count(key) ? unit.at(key) : "(none)", value) << key;
    {
        const std::string analysis =
            output_of({"systemd-analyze", "security", "--offline=yes", "--no-pager", units + "/Zorvane.service"});
        std::smatch m;
        const std::regex level_re(R"(Overall exposure level for Zorvane\.service: ([0-9.]+))");
        ASSERT_TRUE(std::regex_search(analysis, m, level_re)) << analysis;
        const double level = std::stod(m[1]);
        std::printf("exposure level of the unit: %.1f\n", level);
        EXPECT_LE(level, 4.5) << analysis;
    }

    // strace stops only on calls outside the filter and on those whose arguments are checked.
    const std::set<std::string> checked = {
        "socket", "open", "openat", "openat2", "creat", "mkdir", "mkdirat", "rename", "renameat", "renameat2", "unlink",
        "unlinkat", "truncate", "link", "linkat", "symlink", "symlinkat",
        // What the unit's other options forbid.
        "setns", "unshare", "clone", "clone3", "mmap", "mprotect", "pkey_mprotect", "chmod", "fchmod", "fchmodat",
        "sched_setscheduler", "sched_setattr", "personality", "mount", "umount2", "init_module", "finit_module",
        "delete_module", "syslog", "clock_settime", "settimeofday", "adjtimex", "clock_adjtime", "sethostname",
        "setdomainname"};
    // The calls no option lets through at all.
    const std::set<std::string> forbidden = {"mount",         "umount2",     "init_module",   "finit_module",
                                             "delete_module", "syslog",      "clock_settime", "settimeofday",
                                             "clock_adjtime", "sethostname", "setdomainname"};
    // What DevicePolicy=closed and the unit's DeviceAllow= leave to open.
    const std::regex device_re(
        R"(^/dev/(null|zero|full|random|urandom|tty|ptmx|pts(/.*)?|shm(/.*)?|snd(/.*)?|video[0-9]+|fd/.*|std(in|out|err))$)");
    std::string trace_calls;
    for (const auto& c : filter_calls({"@known"}))
        if (!calls.count(c) || checked.count(c))
            trace_calls += (trace_calls.empty() ? "?" : ",?") + c;
    const std::string trace = env.root() + "/trace";

    // The harness's own files (type database, log configuration) are not the service's.
    const std::string state = env.root() + "/var/lib/" + unit.at("StateDirectory");
    std::set<fs::path> given;
    for (const auto& e : fs::recursive_directory_iterator(state))
        given.insert(e.path());

    download_peer_t peer(env.ns_peer(), "10.203.0.2", server_port, download_bytes, true);
    ASSERT_TRUE(peer.ok());
    const mode_t old_mask = ::umask(077);
    const bool started = env.start_service(
        exe, {"setpriv", "--bounding-set=" + bounding_set(unit.at("CapabilityBoundingSet")), "--no-new-privs", "--",
              "strace", "-f", "-qq", "--seccomp-bpf", "-o", trace, "-e", "trace=" + trace_calls, "--"});
    ::umask(old_mask);
    ASSERT_TRUE(started) << env.error();

    auto console = env.local_console(client_exe);
    ASSERT_TRUE(console) << "no console signed in to the confined service\n" << env.service->output();
    look_up(env.ns_service(), "10.203.0.2", host_name);
    EXPECT_EQ(download(env.ns_service(), "10.203.0.2", server_port), download_bytes);
    bool named = false;
    for (int i = 0; i < 200 && !named; ++i) {
        for (const auto& u : console->messages<pp::hostname_data_update_t>(122))
            for (const auto& n : u.data().names())
                named |= n.hostname().name() == host_name;
        if (!named)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(named) << "the DNS reply was not captured";
    console.reset();
    // strace keeps fatal signals off itself: the service is asked to stop directly.
    const pid_t service = traced_service();
    ASSERT_GT(service, 0) << "the traced service was not found";
    ASSERT_EQ(::kill(service, SIGTERM), 0);
    const std::string out = env.service->output();
    ASSERT_EQ(env.service->wait_exit(), 0) << out;

    // Writable under the unit: its state and runtime folders (below the test's root here),
    // the private /tmp and the kernel's own file systems.
    const std::string runtime = env.root() + "/run/" + unit.at("RuntimeDirectory");
    const std::vector<std::string> writable = {"/tmp", "/proc", "/sys", "/dev"};
    const std::regex call_re(R"(^\d+ +([a-z0-9_]+)\((.*)$)");
    const std::regex path_re(R"re(^(?:AT_FDCWD, )?"([^"]*)")re");
    const std::regex family_re(R"(^(AF_[A-Z0-9]+))");
    std::ifstream in(trace);
    ASSERT_TRUE(in) << "strace wrote no trace";
    std::size_t lines = 0, sockets = 0, writes = 0;
    std::set<std::string> outside, bad_families, bad_writes, bad_options;
    const std::regex new_ns_re(R"(CLONE_NEW(?!NET\b)[A-Z]+)");
    const std::regex realtime_re(R"(SCHED_(FIFO|RR|DEADLINE))");
    const std::regex suid_re(R"(, 0?[0-7]*[2-7][0-7]{3}[,)])");
    for (std::string line; std::getline(in, line);) {
        ++lines;
        std::smatch m;
        if (!std::regex_search(line, m, call_re))
            continue;  // resumed calls, signals, exits
        const std::string call = m[1], args = m[2];
        if (!calls.count(call))
            outside.insert(call);
        if (line.find(" = -1 ") == std::string::npos) {
            const bool wx = args.find("PROT_WRITE") != std::string::npos && args.find("PROT_EXEC") != std::string::npos;
            if (forbidden.count(call))
                bad_options.insert(call);
            else if ((call == "clone" || call == "clone3" || call == "unshare" || call == "setns") &&
                     std::regex_search(args, new_ns_re))
                bad_options.insert(call + " of a namespace other than a network one");
            else if (call == "setns" && args.find("CLONE_NEWNET") == std::string::npos)
                bad_options.insert("setns into any namespace");
            else if ((call == "mmap" || call == "mprotect" || call == "pkey_mprotect") && wx)
                bad_options.insert(call + " of writable executable memory");
            else if (call.find("chmod") != std::string::npos && std::regex_search(args, suid_re))
                bad_options.insert(call + " with set-id bits: " + args);
            else if (call.rfind("sched_set", 0) == 0 && std::regex_search(args, realtime_re))
                bad_options.insert(call + " to realtime");
            else if (call == "personality" && args.find("0xffffffff") == std::string::npos)
                bad_options.insert("personality " + args);
        }
        if (call.rfind("open", 0) == 0 && line.find(" = -1 ") == std::string::npos) {
            std::smatch p;
            if (std::regex_search(args, p, path_re)) {
                const std::string path = p[1];
                if (under(path, "/dev") && path != "/dev" && !std::regex_match(path, device_re))
                    bad_options.insert("a device the unit does not allow: " + path);
                if (under(path, "/lib/modules") || under(path, "/usr/lib/modules") || path == "/proc/kmsg" ||
                    path == "/dev/kmsg")
                    bad_options.insert("opened " + path);
            }
        }
        if (call == "socket") {
            ++sockets;
            std::smatch f;
            if (std::regex_search(args, f, family_re) && !families.count(f[1]))
                bad_families.insert(f[1]);
            continue;
        }
        const bool opens = call.rfind("open", 0) == 0 || call == "creat";
        if (opens && call != "creat" && args.find("O_WRONLY") == std::string::npos &&
            args.find("O_RDWR") == std::string::npos && args.find("O_CREAT") == std::string::npos)
            continue;
        // Refused calls changed nothing; a path relative to another folder is not judged.
        if (line.find(" = -1 ") != std::string::npos)
            continue;
        std::smatch p;
        if (!std::regex_search(args, p, path_re) || p[1].str().empty() || p[1].str()[0] != '/')
            continue;
        ++writes;
        const std::string path = p[1];
        // The test's root (itself in /tmp) stands for the system's folders: there only the
        // unit's folders are writable, and the folders above them exist on a real system.
        const bool allowed =
            under(path, env.root())
                ? under(path, state) || under(path, runtime) ||
                      (call == "mkdir" && (under(state, path) || under(runtime, path)))
                : std::any_of(writable.begin(), writable.end(), [&](const std::string& w) { return under(path, w); });
        if (!allowed || under(path, "/sys/fs/cgroup"))
            bad_writes.insert(call + " " + path);
    }
    // The capabilities suffice for the socket owners' eBPF programs where the kernel takes them.
    if (const auto refused = out.find("eBPF socket owner programs cannot be used"); refused != std::string::npos) {
        const std::string why = out.substr(refused, out.find('\n', refused) - refused);
        EXPECT_NE(why.find("no cgroup v2 hierarchy"), std::string::npos) << why;
    }
    std::printf("socket owners from eBPF: %s\n",
                out.find("socket owners from eBPF programs") != std::string::npos ? "yes" : "no");
    std::printf("traced: %zu lines, %zu sockets, %zu files written\n", lines, sockets, writes);
    EXPECT_GT(lines, 0u);
    EXPECT_GT(sockets, 0u) << "the trace saw no socket";
    EXPECT_GT(writes, 0u) << "the trace saw no file written";
    for (const auto& c : outside)
        ADD_FAILURE() << "system call outside the unit's filter: " << c;
    for (const auto& f : bad_families)
        ADD_FAILURE() << "socket family outside the unit's list: " << f;
    for (const auto& w : bad_writes)
        ADD_FAILURE() << "written outside the unit's writable folders: " << w;
    for (const auto& o : bad_options)
        ADD_FAILURE() << "what the unit's options forbid: " << o;

    // UMask=0077: what the service made is its own, but for the two files it publishes.
    for (const auto& e : fs::recursive_directory_iterator(state)) {
        if (!e.is_regular_file() || given.count(e.path()))
            continue;
        const auto perms = fs::status(e.path()).permissions();
        const std::string name = e.path().filename().string();
        if (name == "service.crt" || name == "state")
            EXPECT_NE(perms & fs::perms::others_read, fs::perms::none) << e.path() << " is not published";
        else
            EXPECT_EQ(perms & (fs::perms::group_all | fs::perms::others_all), fs::perms::none) << e.path();
    }
}

// One connection attempt of the probe at `program` from the service's namespace: exit 0
// when it connected within `wait_ms`.
int probe(const std::string& ns, const std::string& program, int wait_ms)
{
    warden_proc_t p(
        {"ip", "netns", "exec", ns, program, "tcp", "10.203.0.2", std::to_string(server_port), std::to_string(wait_ms)},
        {});
    return p.wait_exit();
}

// Ask to connect, then kill -9: the table the dead service leaves drops every new
// connection that waits for a verdict, a new program's first of all, until the service
// runs again (the unit starts it half a second after the crash; here the test does).
TEST_F(sandbox_test, a_service_killed_in_ask_to_connect_leaves_new_programs_refused_until_it_runs_again)
{
    const std::string units = env.root() + "/units";
    const auto unit = installed_unit(units);
    ASSERT_EQ(unit.count("Restart") ? unit.at("Restart") : "", "on-failure");
    const std::vector<std::string> confined = {
        "setpriv", "--bounding-set=" + bounding_set(unit.at("CapabilityBoundingSet")), "--no-new-privs", "--"};
    const std::string fresh = env.root() + "/fresh_program";
    fs::copy_file(ZV_FIREWALL_PROBE, fresh);
    fs::permissions(fresh, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);

    download_peer_t peer(env.ns_peer(), "10.203.0.2", server_port, download_bytes, true);
    ASSERT_TRUE(peer.ok());
    ASSERT_TRUE(env.start_service(exe, confined)) << env.error();
    auto console = env.local_console(client_exe);
    ASSERT_TRUE(console);
    ASSERT_EQ(probe(env.ns_service(), fresh, 5000), 0) << "mode 2 lets every program out";

    pp::filter_info_modify_request_t ask;
    ask.set_request_id(41);
    ask.mutable_action()->mutable_info()->set_mode(zorvane::libpkt::data::filter_info_t::mode_ask_to_connect_k);
    console->send(193, ask);
    ASSERT_TRUE(console->wait("msg 194")) << env.service->output();
    const auto reply = console->messages<pp::filter_info_modify_reply_t>(194).at(0);
    ASSERT_TRUE(reply.has_applied()) << "ask to connect refused";
    // The fresh program was seen before the switch; a copy under another name is new.
    const std::string newer = env.root() + "/newer_program";
    fs::copy_file(fresh, newer);
    EXPECT_NE(probe(env.ns_service(), newer, 600), 0) << "a new program passed while the service ran";
    console.reset();

    env.service->signal(SIGKILL);
    EXPECT_EQ(env.service->wait_exit(), -1);
    env.service.reset();
    const std::string newest = env.root() + "/newest_program";
    fs::copy_file(fresh, newest);
    for (const auto& program : {newest, newer})
        EXPECT_NE(probe(env.ns_service(), program, 600), 0) << program << " passed with the service down";

    // What the restart brings back: the service takes its table over and judges again by
    // the mode it comes back in, which is the stored settings' affair (they are written at
    // most once a minute, so a switch just before the crash may not be among them).
    fs::remove(env.root() + "/var/lib/Zorvane/state");
    ASSERT_TRUE(env.start_service(exe, confined)) << env.error();
    auto again = env.local_console(client_exe);
    ASSERT_TRUE(again) << "no console after the restart";
    pp::filter_info_request_t info;
    info.set_request_id(42);
    again->send(190, info);
    ASSERT_TRUE(again->wait("msg 191"));
    const auto mode = again->messages<pp::filter_info_reply_t>(191).at(0).info().mode();
    if (mode == zorvane::libpkt::data::filter_info_t::mode_ask_to_connect_k)
        EXPECT_NE(probe(env.ns_service(), newest, 600), 0) << "a new program passed after the restart";
    else
        EXPECT_EQ(probe(env.ns_service(), newest, 5000), 0) << "cut off after the restart in mode " << mode;
    again.reset();
    EXPECT_EQ(env.stop_service(), 0);
}

}  // namespace
