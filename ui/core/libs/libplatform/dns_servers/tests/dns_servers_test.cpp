// The resolver file parser, the file-backed reader, and the resolved reader
// against a stand-in on a private bus, inside a namespace the test makes.
#include <libplatform/dns_servers/dns_servers.h>
#include <libplatform/dns_servers/fake/fake_dns_servers.h>
#include <libplatform/testing/netns.h>
#include <libplatform/testing/private_bus.h>

#include <systemd/sd-bus.h>
#include <libplatform/testing/bus_stand_in.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

namespace ds = zorvane::libplatform::dns_servers;
namespace zt = zorvane::libplatform::testing;

namespace {

// The family decides whether 4 or 16 bytes are read. The buffer starts zeroed, so a failed
// conversion gives an empty string.
std::string text_of(const ds::dns_server_t& s)
{
    char text[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(s.family == 4 ? AF_INET : AF_INET6, s.addr.data(), text, sizeof text);
    return text;
}

std::vector<std::string> texts(const std::vector<ds::dns_server_t>& servers)
{
    std::vector<std::string> out;
    for (const auto& s : servers)
        out.push_back(text_of(s));
    return out;
}

}  // namespace

TEST(dns_servers, resolver_file_lines)
{
    struct case_t {
        const char* name;
        const char* text;
        std::vector<std::string> servers;
    };
    // The garbage case puts four bad lines together: an octet over 255, a missing value, a longer
    // keyword and a malformed IPv6 address. Each has to be dropped by itself, so the expected list
    // is empty.
    const case_t cases[] = {
        {"two servers in order", "nameserver 10.0.0.2\nnameserver 9.0.0.1\n", {"10.0.0.2", "9.0.0.1"}},
        {"IPv6 with a scope", "nameserver fe80::1%eth0\n", {"fe80::1"}},
        {"comments, options and search lines", "# x\nsearch a b\noptions edns0\n nameserver\t1.1.1.1 \n", {"1.1.1.1"}},
        {"garbage is skipped", "nameserver 300.1.1.1\nnameserver\nnameserverx 1.2.3.4\nnameserver ::ffff:zz\n", {}},
        {"no newline at the end", "nameserver 8.8.8.8", {"8.8.8.8"}},
        {"empty", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(texts(ds::parse_resolv_conf(c.text)), c.servers);
    }
    // The length is given because the text starts with a NUL, which would end a C string at once.
    // It is 23 written bytes plus the literal's own closing NUL, so there is junk on both sides of
    // the one good line.
    const std::string with_nul("\0\xff\nnameserver 1.2.3.4\n\xff", 24);
    EXPECT_EQ(texts(ds::parse_resolv_conf(with_nul)), std::vector<std::string>{"1.2.3.4"});
}

TEST(dns_servers, the_resolver_file_is_one_adapter)
{
    // The process id in the name keeps test processes that run side by side out of each other's
    // files.
    const auto dir = std::filesystem::temp_directory_path() / ("zv_dns_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "resolv.conf").string();
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the reader opens it.
    std::ofstream(path) << "nameserver 10.1.0.1\nnameserver 10.1.0.2\n";
    ds::options_t options;
    // Otherwise a resolved running on the test machine would answer in place of the file.
    options.use_resolved = false;
    options.resolv_conf = path;
    auto reader = ds::make_dns_servers_reader(options);
    std::vector<ds::dns_adapter_t> adapters;
    ASSERT_TRUE(reader->read(adapters));
    ASSERT_EQ(adapters.size(), 1u);
    EXPECT_EQ(adapters[0].name, "resolv.conf");
    EXPECT_EQ(texts(adapters[0].servers), (std::vector<std::string>{"10.1.0.1", "10.1.0.2"}));
    // With the file gone the same reader has to fail and empty the vector, which still holds the
    // adapter of the read before.
    std::filesystem::remove(path);
    EXPECT_FALSE(reader->read(adapters));
    EXPECT_TRUE(adapters.empty());
    std::filesystem::remove_all(dir);
}

TEST(dns_servers, the_fake)
{
    ds::fake_dns_servers_t fake;
    fake.set({ds::dns_adapter_t{"eth0", "", {}}});
    std::vector<ds::dns_adapter_t> got;
    EXPECT_TRUE(fake.read(got));
    EXPECT_EQ(got.size(), 1u);
    fake.fail(true);
    EXPECT_FALSE(fake.read(got));
    EXPECT_TRUE(got.empty());
    // The failed read is counted as well.
    EXPECT_EQ(fake.reads(), 2);
}

// The list of servers whose replies name addresses follows the reader: a server not on
// it is looked for again (not more often than the miss period), the list is refreshed
// so a server taken away leaves it, and a read that fails keeps what was read last.
TEST(dns_servers, the_resolver_list_follows_its_reader)
{
    auto reader = std::make_unique<ds::fake_dns_servers_t>();
    // The list takes over the reader below; this pointer stays good as long as the list lives and
    // lets the steps change what is read.
    auto* fake = reader.get();
    const auto server = [](const char* ip) {
        ds::dns_server_t s;
        ::inet_pton(AF_INET, ip, s.addr.data());
        return s;
    };
    const auto set = [&](std::vector<const char*> ips) {
        ds::dns_adapter_t a{"eth0", "", {}};
        for (const char* ip : ips)
            a.servers.push_back(server(ip));
        // Replaces the whole adapter list, so a server missing from `ips` is one taken away.
        fake->set({a});
    };
    set({"10.0.0.53"});
    ds::resolver_list_t list(std::move(reader));
    const auto has = [&](const char* ip, std::uint64_t now) { return list.contains(4, server(ip).addr.data(), now); };
    using rl = ds::resolver_list_t;
    // A step makes its change, then looks up `ip` at time `at`. `reads` is the running total after
    // that lookup, so the steps depend on their order.
    struct step_t {
        const char* name;
        std::function<void()> change;
        std::uint64_t at;
        const char* ip;
        bool listed;
        int reads;
    };
    // With periods of 5000 and 30000 the lookups fall at 1000, 1000, 5999, 6000, 6001, 36000 and
    // 66000. The refresh counts from the last read, made at 6000 by the miss, so the server taken
    // away at 6001 is gone at 36000.
    const step_t steps[] = {
        {"the first check reads", [] {}, 1000, "10.0.0.53", true, 1},
        {"a stranger is not listed", [] {}, 1000, "10.9.9.9", false, 1},
        {"a server added is not looked for again at once",
         [&] {
             set({"10.0.0.53", "10.0.0.54"});
         },
         1000 + rl::miss_reread_ms - 1, "10.0.0.54", false, 1},
        {"but once the miss period is over", [] {}, 1000 + rl::miss_reread_ms, "10.0.0.54", true, 2},
        {"a server taken away stays until the refresh", [&] { set({"10.0.0.54"}); }, 1000 + rl::miss_reread_ms + 1,
         "10.0.0.53", true, 2},
        {"and leaves with it", [] {}, 1000 + rl::miss_reread_ms + rl::refresh_ms, "10.0.0.53", false, 3},
        {"a failed read keeps the list", [&] { fake->fail(true); }, 1000 + rl::miss_reread_ms + 2 * rl::refresh_ms,
         "10.0.0.54", true, 4},
    };
    for (const auto& st : steps) {
        SCOPED_TRACE(st.name);
        st.change();
        EXPECT_EQ(has(st.ip, st.at), st.listed);
        EXPECT_EQ(list.reads(), st.reads);
    }
    EXPECT_EQ(list.failed_reads(), 1);
    // An IPv6 server is not the IPv4 one of the same first bytes.
    std::array<std::uint8_t, 16> v6{};
    ::inet_pton(AF_INET, "10.0.0.54", v6.data());
    // This is the time of the last read, so neither the refresh nor the miss period is over and
    // the answer comes from the list alone. The bytes are those of a listed server; only the
    // family differs.
    EXPECT_FALSE(list.contains(6, v6.data(), 1000 + rl::miss_reread_ms + 2 * rl::refresh_ms));
}

namespace {

// Answers resolved's "DNS" property with what the test set.
class fake_resolved_t {
public:
    // One element of the property. The bytes are not checked against the family, so a test can
    // send an address of the wrong length.
    struct entry_t {
        int ifindex;
        int family;
        std::vector<std::uint8_t> bytes;
    };
    explicit fake_resolved_t(const std::string& address)
    {
        ready_ = stand_in_.start(
            address, "org.freedesktop.resolve1",
            [this](sd_bus* bus) {
                return sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/resolve1",
                                                "org.freedesktop.resolve1.Manager", vtable, this) >= 0;
            },
            20'000);
    }
    // Members are destroyed in reverse order, so mutex_ and entries_, which get() uses, would go
    // before stand_in_. Stopping by hand first ends the serving while they still exist.
    ~fake_resolved_t() { stand_in_.stop(); }
    bool ready() const { return ready_; }
    void set(std::vector<entry_t> e)
    {
        // Shared with get(), so a reply holds either the whole old list or the whole new one.
        std::lock_guard lock(mutex_);
        entries_ = std::move(e);
    }

private:
    static int get(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata, sd_bus_error*)
    {
        // The property is declared with offset 0, so this is the pointer registered with the
        // table.
        auto* self = static_cast<fake_resolved_t*>(userdata);
        std::lock_guard lock(self->mutex_);
        // r carries the first failure through: once it is negative the later steps are skipped and
        // it is returned to sd-bus. Without entries the reply is an empty array, which is a valid
        // answer.
        int r = sd_bus_message_open_container(reply, 'a', "(iiay)");
        for (const auto& e : self->entries_) {
            if (r >= 0)
                r = sd_bus_message_open_container(reply, 'r', "iiay");
            if (r >= 0)
                r = sd_bus_message_append(reply, "ii", e.ifindex, e.family);
            if (r >= 0)
                r = sd_bus_message_append_array(reply, 'y', e.bytes.data(), e.bytes.size());
            if (r >= 0)
                r = sd_bus_message_close_container(reply);
        }
        if (r >= 0)
            r = sd_bus_message_close_container(reply);
        return r;
    }
    // Static, because sd-bus keeps using the table after it is registered. Only "DNS" is offered,
    // so a request for "FallbackDNS" gets an error.
    static constexpr sd_bus_vtable vtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_PROPERTY("DNS", "a(iiay)", get, 0, 0),
        SD_BUS_VTABLE_END,
    };
    bool ready_ = false;
    zorvane::libplatform::testing::bus_stand_in_t stand_in_;
    std::mutex mutex_;
    std::vector<entry_t> entries_;
};

class dns_servers_bus : public zt::private_bus_test_t {};

}  // namespace

TEST_F(dns_servers_bus, servers_per_link_from_resolved)
{
    if (::geteuid() != 0 || !zt::have_program("ip"))
        GTEST_SKIP() << "needs root and the ip program to make a network namespace";
    zt::netns_pair_t pair("zvds", "zvdsv", 204);
    ASSERT_TRUE(pair.create()) << pair.error();
    fake_resolved_t resolved(address_);
    ASSERT_TRUE(resolved.ready());

    std::vector<ds::dns_adapter_t> adapters;
    bool ok = false;
    {
        zt::in_netns_t inside(pair.a);
        ASSERT_TRUE(inside.ok);
        // The reader joins servers to links by index, so this index and the reader's link dump
        // have to come from the same namespace.
        const int index = static_cast<int>(::if_nametoindex(pair.veth_a().c_str()));
        ASSERT_GT(index, 0);
        resolved.set({{index, AF_INET, {10, 204, 0, 53}},
                      {index, AF_INET6, {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x53}},
                      {0, AF_INET, {9, 9, 9, 9}},
                      {index, AF_INET, {1, 2, 3}}});  // cut short: skipped
        ok = ds::make_dns_servers_reader()->read(adapters);
    }
    ASSERT_TRUE(ok);
    // Keyed by name, so the checks do not depend on the order of the adapters. A missing adapter
    // shows up as an empty list and fails the comparison.
    std::map<std::string, std::vector<std::string>> by_name;
    for (const auto& a : adapters)
        by_name[a.name] = texts(a.servers);
    EXPECT_EQ(by_name[pair.veth_a()], (std::vector<std::string>{"10.204.0.53", "2001:db8::53"}));
    EXPECT_EQ(by_name["global"], std::vector<std::string>{"9.9.9.9"});
    // Looked up with count(), since [] would add the entry it asks for.
    EXPECT_EQ(by_name.count("lo"), 0u);
}
