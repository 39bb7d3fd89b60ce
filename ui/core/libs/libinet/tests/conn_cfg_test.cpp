// Connection configurations: defaults, keys read from ini files, address lists.
#include "support.h"

#include <libinet/server/ssl/server_conf.h>

#include <libcore/config/load_from_file.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

namespace zorvane::libinet::test {
namespace {

using ::testing::ElementsAre;
using addr = boost::asio::ip::address;

// make_address throws on malformed text, so a typing error in a test address fails the test.
addr ip(const char* text) { return boost::asio::ip::make_address(text); }

// The temporary stream closes at the end of the statement, so the text is on disk before a test
// loads the file.
void write_text(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// Pins the values a configuration has before any file is read. The loading tests below lean on
// them, since a key missing from a file falls back to its default.
TEST(conn_cfg_test, defaults_of_client_and_listener)
{
    ssl_cli_conn_cfg_t cli;
    EXPECT_EQ(cli.type, conn_cfg_t::client_k);
    EXPECT_FALSE(cli.secured_conn);
    EXPECT_TRUE(cli.ssl_anonymous);
    EXPECT_EQ(cli.recv_buffer_size, 32767u);
    EXPECT_EQ(cli.send_buffer_size, 32767u);
    EXPECT_TRUE(cli.reuse_addr);
    EXPECT_TRUE(cli.recover_conn);
    EXPECT_EQ(cli.remote_addr_port, 0);
    EXPECT_FALSE(cli.pin_on_first_use);

    ssl_srv_conn_cfg_t srv;
    EXPECT_EQ(srv.type, conn_cfg_t::server_k);
    EXPECT_EQ(srv.backlog, 5u);
    EXPECT_EQ(srv.port_range_low, 7000);
    EXPECT_EQ(srv.port_range_high, 8000);
    EXPECT_TRUE(srv.port_range_select);
    EXPECT_FALSE(srv.enable_allowed_addrs_list);
    EXPECT_EQ(conn_cfg_t().type, conn_cfg_t::none_k);
}

TEST(conn_cfg_test, every_listener_key_is_read_and_missing_keys_keep_defaults)
{
    temp_dir_t dir;
    // The numbers and switches checked against defaults above differ from them here, such as
    // backlog 64 against 5, so a key that was skipped would show up.
    write_text(dir / "l.conf",
               "conn_name = Main listener\nrecv_buffer_size = 1000\nsend_buffer_size = 2000\n"
               "bind_addr_ip = 10.1.2.3\nbind_addr_port = 7007\nreuse_addr = false\nrecover_conn = 0\n"
               "backlog = 64\nport_range_low = 7100\nport_range_high = 7200\nport_range_select = false\n"
               "allowed_addrs_list = 10.0.0.9\nenable_allowed_addrs_list = true\nprivate_key_path = /k\n"
               "key_password = pw\ndh_params_path = /d\ncert_fpath = /c\nsecured_conn = true\n");
    ssl_srv_conn_cfg_t c;
    c.ssl_anonymous = false;  // missing from the file: the declared default comes back
    ASSERT_TRUE(libcore::config::load_from_file(dir / "l.conf", c));
    EXPECT_EQ(c.conn_name, "Main listener");
    EXPECT_EQ(c.recv_buffer_size, 1000u);
    EXPECT_EQ(c.send_buffer_size, 2000u);
    EXPECT_EQ(c.bind_addr_ip, "10.1.2.3");
    EXPECT_EQ(c.bind_addr_port, 7007);
    EXPECT_FALSE(c.reuse_addr);
    // The file writes this switch as 0 and reuse_addr as false; both spellings must read as off.
    EXPECT_FALSE(c.recover_conn);
    EXPECT_EQ(c.backlog, 64u);
    EXPECT_EQ(c.port_range_low, 7100);
    EXPECT_EQ(c.port_range_high, 7200);
    EXPECT_FALSE(c.port_range_select);
    // The file holds only text, so a filled set shows that loading a file also runs the on_load
    // step that parses it.
    EXPECT_THAT(c.allowed_addrs, ElementsAre(ip("10.0.0.9")));
    EXPECT_TRUE(c.enable_allowed_addrs_list);
    EXPECT_EQ(c.private_key_path, "/k");
    EXPECT_EQ(c.get_key_password(), "pw");
    EXPECT_EQ(c.dh_params_path, "/d");
    EXPECT_EQ(c.cert_fpath, "/c");
    EXPECT_TRUE(c.secured_conn);
    EXPECT_TRUE(c.ssl_anonymous);
}

TEST(conn_cfg_test, allowed_address_list_round_trip)
{
    srv_conn_cfg_t c;
    // Commas, semicolons and spaces all separate entries, runs of them add nothing, and a word
    // that is no address is dropped: three addresses remain of four words.
    c.allowed_addrs_list = "10.0.0.1,;  ::1 nonsense 192.168.1.7";
    c.on_load();
    // The order is that of the sorted set, not of the text: IPv4 addresses come before IPv6 ones,
    // so ::1 moves from second to last.
    EXPECT_THAT(c.allowed_addrs, ElementsAre(ip("10.0.0.1"), ip("192.168.1.7"), ip("::1")));
    c.on_save();
    // Saving rebuilds the text from the set, with one separator style and without the dropped
    // word.
    EXPECT_EQ(c.allowed_addrs_list, "10.0.0.1; 192.168.1.7; ::1");

    // An empty list read later leaves the set as it was.
    c.allowed_addrs_list.clear();
    c.on_load();
    EXPECT_EQ(c.allowed_addrs.size(), 3u);

    c.allowed_addrs.clear();
    c.on_save();
    EXPECT_EQ(c.allowed_addrs_list, "");
}

TEST(conn_cfg_test, allowed_address_check)
{
    srv_conn_cfg_t c;
    // One entry is written in IPv4-mapped form, so the cases can check that mapped and plain IPv4
    // match in both directions.
    c.allowed_addrs_list = "10.0.0.1; ::1; ::ffff:192.168.1.7";
    c.on_load();
    struct {
        const char* name;
        bool enabled;
        const char* peer;
        bool allowed;
    } cases[] = {
        {"switched_off_admits_anyone", false, "203.0.113.5", true},
        {"listed_ipv4", true, "10.0.0.1", true},
        {"ipv4_seen_through_a_dual_stack_socket", true, "::ffff:10.0.0.1", true},
        {"listed_as_mapped_seen_as_ipv4", true, "192.168.1.7", true},
        {"listed_ipv6", true, "::1", true},
        {"unlisted_ipv4", true, "10.0.0.2", false},
        {"unlisted_mapped", true, "::ffff:10.0.0.2", false},
        {"ipv4_loopback_is_not_ipv6_loopback", true, "127.0.0.1", false},
    };
    for (const auto& tc : cases) {
        // The list stays loaded in each case, so the first one proves that the switch alone admits
        // an unlisted peer.
        c.enable_allowed_addrs_list = tc.enabled;
        EXPECT_EQ(c.is_addr_allowed(ip(tc.peer)), tc.allowed) << tc.name;
    }
}

TEST(conn_cfg_test, manager_socket_names_are_split_and_trimmed)
{
    conn_mng_cfg_t c;
    c.server_socket = " a , b,,";
    c.client_socket = "x";
    c.on_load();
    // Three commas make four pieces, " a ", " b" and two empty ones. Pieces are trimmed but empty
    // ones are kept, unlike in the address list.
    EXPECT_THAT(c.server_sockets, ElementsAre("a", "b", "", ""));
    EXPECT_THAT(c.client_sockets, ElementsAre("x"));
}

struct server_conf_case_t {
    const char* name;
    // No value and an empty text are different cases: the first leaves the file out, the second
    // writes one that sets no range keys.
    std::optional<std::string> file;  // none: no file
    bool valid;
    std::vector<std::string> logged;
};

TEST(server_conf_test, reading_the_main_listener_file)
{
    // The bounds are checked only while range selection is on: 8000 to 7000 is refused, 7500 to
    // 7500 passes as a range of one port, and 9 to 1 passes because selection is off.
    const server_conf_case_t cases[] = {
        {"missing_file", std::nullopt, false, {}},
        {"empty_file_keeps_defaults", "", true, {"Server configuration file loaded: "}},
        {"low_above_high",
         "port_range_low = 8000\nport_range_high = 7000\n",
         false,
         {"Invalid port range values: low=8000, high=7000\n",
          "Configuration file contains errors. Using default configuration\n"}},
        {"equal_bounds_are_a_range", "port_range_low = 7500\nport_range_high = 7500\n", true, {}},
        {"bad_range_without_range_select",
         "port_range_select = false\nport_range_low = 9\nport_range_high = 1\n",
         true,
         {}},
    };
    for (const auto& tc : cases) {
        // A new log and directory for each case, so no line or file of an earlier case can satisfy
        // a later one.
        log_capture_t log;
        temp_dir_t dir;
        if (tc.file)
            write_text(dir / "server.conf", *tc.file + "allowed_addrs_list = 10.0.0.1\nbind_addr_port = 7010\n");
        auto cfg = load_server_conf(dir.path + "/");
        EXPECT_EQ(cfg->valid, tc.valid) << tc.name;
        // The name and the bind address below hold in every case, even without a file.
        EXPECT_EQ(cfg->conn_name, "Main listener") << tc.name;
        EXPECT_EQ(cfg->bind_addr_ip, "0.0.0.0") << tc.name;
        EXPECT_TRUE(cfg->allowed_addrs.empty()) << tc.name;
        // The appended port proves the file was read; without a file the port stays 0.
        EXPECT_EQ(cfg->bind_addr_port, tc.file ? 7010 : 0) << tc.name;
        for (const auto& line : tc.logged)
            EXPECT_TRUE(log.has(line)) << tc.name << ": " << line;
        if (!tc.file) {
            // A missing file is an ordinary state: the result is not valid, but nothing is logged.
            EXPECT_EQ(log.text(), "") << tc.name;
        }
    }
}

}  // namespace
}  // namespace zorvane::libinet::test
