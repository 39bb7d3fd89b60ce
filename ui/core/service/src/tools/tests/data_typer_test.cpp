// The data typer over real SQLite files: a small database written here from the
// shipped schema, the database generated from the test's services and vendor files,
// and the generated storage.db itself.
#include <tools/locale_mng.h>
#include <tools/typer/data_typer.h>

#include <libcore/testing/log_capture.h>
#include <libcore/log/log_mng.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <unistd.h>

namespace tools = zorvane::service::tools;
namespace data = zorvane::libpkt::data;
namespace zlog = zorvane::libcore::log;
namespace fs = std::filesystem;

namespace {

// An empty subclass, so that each test builds a typer of its own with nothing loaded yet.
struct typer_t : tools::data_typer_t {};

// A flow type carries the traffic type above bit 15 and the description id below it. For the rows
// in small_rows the upper part equals type_id - 1: port 53 has type_id 4 and description 3, which
// gives 0x30003.
constexpr std::uint32_t web = 0x10000, name_service = 0x30000, voice = 0x60000, net_services = 0x70000;
// Joined to the type with OR, so it can stand alone or beside a port's or program's type.
constexpr std::uint32_t local = tools::data_typer_t::local_network_flag;

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Low byte first, as the typer's messages carry their text: U+00FC becomes the bytes FC 00.
std::string utf16le(const std::u16string& text)
{
    std::string out;
    for (char16_t c : text) {
        out.push_back(char(c & 0xFF));
        out.push_back(char(c >> 8));
    }
    return out;
}

data::application_info_t app(const std::u16string& file_name, const std::u16string& publisher)
{
    data::application_info_t info;
    info.mutable_app()->set_filename(utf16le(file_name));
    info.mutable_app()->set_publisher(utf16le(publisher));
    return info;
}

data::ip_addr_t v4(unsigned a, unsigned b, unsigned c, unsigned d)
{
    data::ip_addr_t addr;
    addr.set_family(data::ip_addr_t::ipv4_k);
    addr.set_ipv4(a | (b << 8) | (c << 16) | (d << 24));
    return addr;
}

// Takes the leading bytes, at most 16, and leaves the rest zero: {0xFD, 0x12, 0x34} is
// fd12:3400::.
data::ip_addr_t v6(std::initializer_list<unsigned> head)
{
    std::string bytes(16, '\0');
    std::size_t i = 0;
    for (unsigned b : head)
        bytes[i++] = char(b);
    data::ip_addr_t addr;
    addr.set_family(data::ip_addr_t::ipv6_k);
    addr.set_ipv6(bytes);
    return addr;
}

// Leaves the type unset, so a case can tell a flow the typer did not touch from one it gave a
// type.
data::flow_t flow(data::flow_t::protocol_e protocol, const data::ip_addr_t& remote, std::uint32_t port)
{
    data::flow_t f;
    f.set_protocol(protocol);
    *f.mutable_remote()->mutable_host()->mutable_addr() = remote;
    f.mutable_remote()->set_port(port);
    return f;
}

// A folder for one test's databases, removed with all its contents when the object goes.
class scratch_dir_t {
public:
    scratch_dir_t()
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The process id and the test's name keep test runs at the same time out of each other's
        // files.
        path = fs::temp_directory_path() / ("typer_" + std::to_string(::getpid()) + "_" + info->name());
        // An earlier process may have had the same id and left files behind; a stale database
        // would make the inserts fail.
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~scratch_dir_t() { fs::remove_all(path); }
    std::string file(const std::string& name) const { return (path / name).string(); }
    fs::path path;
};

// Writes a type database from the shipped schema plus `rows` (SQL).
void write_db(const std::string& path, const std::string& rows, bool with_schema = true)
{
    // sqlite3_open creates the file when it is not there, so `path` need not exist.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // The schema has to run first, because the rows go into its tables. Without it, `rows` must
    // create the tables itself.
    std::string sql = with_schema ? read_file(ZV_TYPER_SCHEMA) : std::string();
    sql += rows;
    char* err = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
    EXPECT_EQ(rc, SQLITE_OK) << (err ? err : "");
    // SQLite allocates the message, so it must be freed by SQLite; after a success it is null and
    // the call does nothing.
    sqlite3_free(err);
    sqlite3_close(db);
}

// Ports and applications chosen so that each rule of the typing decides one case.
const char* small_rows = R"sql(
INSERT INTO proto_description (id, description) VALUES
  (1, 'http'), (2, 'https'), (3, 'dns'), (4, 'toolproto'), (5, 'range-a'), (6, 'range-b'), (7, 'voix ü');
INSERT INTO proto_port_info (id, port_l, port_h, transport, description_id, type_id) VALUES
  (1, 443, 443, 3, 2, 2),
  (2, 53, 53, 2, 3, 4),
  (3, 80, 80, 1, 1, 2),
  (4, 6000, 6010, 3, 5, 8),
  (5, 6005, 6020, 3, 6, 1);
INSERT INTO app_info (id, publisher, app_name, app_type) VALUES
  (1, 'acme ltd', 'TOOL.EXE', 1),
  (2, 'Acme Ltd.', 'tool.exe', 2),
  (3, 'Dup Inc', 'dup.exe', 1),
  (4, 'DUP INC', 'DUP.EXE', 3),
  (5, 'Assoc', 'assoc.exe', 4),
  (6, 'NoAssoc', 'plain.exe', 1);
INSERT INTO proto_app_info (app_id, description_id, type_id) VALUES
  (5, 1, 2),
  (5, 4, 7),
  (4, 1, 2),
  (99, 1, 2);
INSERT INTO device_vendor_info (mac_prefix, vendor_name) VALUES
  (8818, 'American Micro-Fuel Device Corp.'), (16039326, 'Cisco Systems, Inc');
)sql";

// GoogleTest builds a new fixture for each test, so every test starts with an empty folder. The
// fixture also outlives the test body, so a typer declared there is gone before its database file
// is removed.
class data_typer_test : public ::testing::Test {
protected:
    static void SetUpTestSuite() { tools::locale_mng_t::instance().startup(); }

    // Runs startup with the log captured.
    bool start(typer_t& typer, const std::string& path)
    {
        // The capture covers startup alone: `printed` holds what that call logged and nothing from
        // later look-ups.
        zorvane::libcore::testing::screen_capture_t log(zlog::ERROR);
        const bool ok = typer.startup(path);
        printed = log.take();
        return ok;
    }

    // Replaced by each start, so check it before starting again.
    std::string printed;
    scratch_dir_t dir;
};

// One flow before and after typing. `before` counts only when had_type is set; when has_type is
// false, `after` is 0, the value protobuf returns for an unset field.
struct flow_case_t {
    const char* what;
    data::application_info_t app;
    data::flow_t flow;
    bool had_type;
    std::uint32_t before;
    bool has_type;
    std::uint32_t after;
};

// Covers the order of the rules: a program's own association comes first, then the first port row
// that fits the transport, and the local flag is added to whatever came out. When no rule decides,
// the old type stays.
TEST_F(data_typer_test, types_flows)
{
    const std::string path = dir.file("small.db");
    write_db(path, small_rows);
    typer_t typer;
    ASSERT_TRUE(start(typer, path));
    // The rows hold a repeated program key and an association for program 99, which does not
    // exist; neither may be logged as an error.
    EXPECT_EQ(printed, "");

    using p = data::flow_t;
    // This program has a row but no association, while `nobody` has no row at all; both therefore
    // fall through to the port rows.
    const auto plain = app(u"plain.exe", u"NoAssoc");
    const auto nobody = app(u"nobody.exe", u"Nobody");
    // A public address, which keeps the local flag out of the cases about ports and programs.
    const auto pub = v4(8, 8, 8, 8);
    const flow_case_t cases[] = {
        {"protocol_0_untouched_even_when_local", plain, flow(p::other_k, v4(10, 0, 0, 1), 443), true, 7, true, 7},
        {"port_443_both_transports_tcp", plain, flow(p::tcp_k, pub, 443), false, 0, true, web | 2},
        {"port_443_both_transports_udp", plain, flow(p::udp_k, pub, 443), false, 0, true, web | 2},
        {"transport_2_is_udp_only", nobody, flow(p::udp_k, pub, 53), false, 0, true, name_service | 3},
        {"transport_2_skips_tcp", nobody, flow(p::tcp_k, pub, 53), false, 0, false, 0},
        {"transport_1_skips_udp", nobody, flow(p::udp_k, pub, 80), true, 0x42, true, 0x42},
        {"range_low_end_inclusive", nobody, flow(p::tcp_k, pub, 6000), false, 0, true, net_services | 5},
        {"overlap_first_row_wins", nobody, flow(p::tcp_k, pub, 6005), false, 0, true, net_services | 5},
        {"range_high_end_inclusive", nobody, flow(p::tcp_k, pub, 6010), false, 0, true, net_services | 5},
        {"next_range_after_end", nobody, flow(p::tcp_k, pub, 6011), false, 0, true, 6},
        {"past_every_range_keeps_old", nobody, flow(p::tcp_k, pub, 6021), true, 0x42, true, 0x42},
        {"association_beats_port", app(u"assoc.exe", u"Assoc"), flow(p::tcp_k, pub, 443), true, 0x42, true, voice | 4},
        {"association_for_any_port", app(u"ASSOC.EXE", u"assoc"), flow(p::udp_k, pub, 9), false, 0, true, voice | 4},
        {"association_of_dropped_duplicate_ignored", app(u"dup.exe", u"Dup Inc"), flow(p::tcp_k, pub, 443), false, 0,
         true, web | 2},
        {"local_10", nobody, flow(p::tcp_k, v4(10, 1, 2, 3), 443), false, 0, true, web | 2 | local},
        {"local_172_16", nobody, flow(p::tcp_k, v4(172, 16, 0, 0), 443), false, 0, true, web | 2 | local},
        {"local_172_31_255_255", nobody, flow(p::tcp_k, v4(172, 31, 255, 255), 443), false, 0, true, web | 2 | local},
        {"not_local_172_15", nobody, flow(p::tcp_k, v4(172, 15, 0, 1), 443), false, 0, true, web | 2},
        {"not_local_172_32", nobody, flow(p::tcp_k, v4(172, 32, 0, 1), 443), false, 0, true, web | 2},
        {"local_192_168", nobody, flow(p::tcp_k, v4(192, 168, 0, 1), 443), false, 0, true, web | 2 | local},
        {"not_local_192_169", nobody, flow(p::tcp_k, v4(192, 169, 0, 1), 443), false, 0, true, web | 2},
        {"not_local_loopback", nobody, flow(p::tcp_k, v4(127, 0, 0, 1), 443), false, 0, true, web | 2},
        {"local_flag_without_port_row", nobody, flow(p::tcp_k, v4(10, 0, 0, 9), 9999), false, 0, true, local},
        {"local_flag_kept_on_old_type", nobody, flow(p::tcp_k, v4(10, 0, 0, 9), 9999), true, 0x42, true, 0x42 | local},
        {"local_fd00", nobody, flow(p::tcp_k, v6({0xFD, 0x00}), 443), false, 0, true, web | 2 | local},
        {"local_fd12", nobody, flow(p::tcp_k, v6({0xFD, 0x12, 0x34}), 443), false, 0, true, web | 2 | local},
        {"local_fc00", nobody, flow(p::tcp_k, v6({0xFC, 0x00}), 443), false, 0, true, web | 2 | local},
        {"not_local_fe80", nobody, flow(p::tcp_k, v6({0xFE, 0x80}), 443), false, 0, true, web | 2},
        {"not_local_global_v6", nobody, flow(p::tcp_k, v6({0x20, 0x01, 0x0D, 0xB8}), 443), false, 0, true, web | 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // type_flow writes into the flow, and the table is const, so each case works on a copy.
        data::flow_t f = c.flow;
        // Calling mutable_type creates the field, so it must be skipped for cases that start
        // without a type.
        if (c.had_type)
            f.mutable_type()->set_type(c.before);
        typer.type_flow(f, c.app);
        // Needed beside the value check, since an absent type also reads as 0.
        EXPECT_EQ(f.has_type(), c.has_type);
        EXPECT_EQ(f.type().type(), c.after);
    }
}

// Flows of one program come one after another: the typing of the last program
// holds until another program or a new database comes.
TEST_F(data_typer_test, the_last_program_is_typed_again_from_the_current_database)
{
    const std::string with = dir.file("with.db");
    write_db(with, small_rows);
    std::string rows = small_rows;
    // Program 5 gets another key but keeps its id, so its associations are still in the database
    // and belong to other.exe. For assoc.exe only the port rule is left.
    rows.replace(rows.find("(5, 'Assoc', 'assoc.exe', 4)"), std::string("(5, 'Assoc', 'assoc.exe', 4)").size(),
                 "(5, 'Other', 'other.exe', 4)");
    const std::string without = dir.file("without.db");
    write_db(without, rows);

    typer_t typer;
    ASSERT_TRUE(start(typer, with));
    const auto assoc = app(u"assoc.exe", u"Assoc");
    const auto plain = app(u"plain.exe", u"NoAssoc");
    // Port 443 at a public address gives voice | 4 through the association and web | 2 without it,
    // so the result shows which rule decided.
    const auto type_of = [&](const data::application_info_t& a) {
        data::flow_t f = flow(data::flow_t::tcp_k, v4(8, 8, 8, 8), 443);
        typer.type_flow(f, a);
        return f.type().type();
    };
    // Asks twice in a row, then switches program and comes back, so that a remembered result is
    // both used and replaced.
    EXPECT_EQ(type_of(assoc), voice | 4);
    EXPECT_EQ(type_of(assoc), voice | 4);
    EXPECT_EQ(type_of(plain), web | 2);
    EXPECT_EQ(type_of(assoc), voice | 4);

    // Starts the same typer again while assoc.exe is the last program it typed; the remembered
    // association must not survive the new database.
    ASSERT_TRUE(start(typer, without));
    EXPECT_EQ(type_of(assoc), web | 2) << "the association went with the first database";
}

TEST_F(data_typer_test, types_applications)
{
    const std::string path = dir.file("small.db");
    write_db(path, small_rows);
    typer_t typer;
    ASSERT_TRUE(start(typer, path));

    // The expected values equal 256 << app_type: 1 gives 512 and 2 gives 1024. A known program's
    // type is added to the bits already there, 0x06 | 0x200 = 0x206, whereas an unknown one
    // replaces them, so 0x20F becomes 256. dup.exe has rows of type 1 and 3, and the first
    // decides.
    struct {
        const char* what;
        data::application_info_t app;
        bool had_type;
        std::uint32_t before;
        std::uint32_t after;
    } cases[] = {
        {"keys_are_upper_cased_both_sides", app(u"tool.exe", u"Acme Ltd"), false, 0, 512},
        {"final_dot_is_another_publisher", app(u"tool.exe", u"Acme Ltd."), false, 0, 1024},
        {"present_bits_or_entry_type", app(u"TOOL.exe", u"ACME ltd"), true, 0x06, 0x206},
        {"first_duplicate_key_wins", app(u"dup.exe", u"Dup Inc"), false, 0, 512},
        {"unknown_gets_exactly_256", app(u"nobody.exe", u"Acme Ltd"), true, 0x20F, 256},
        {"absent_app_is_key_bar", data::application_info_t(), false, 0, 256},
        {"non_ascii_folded", app(u"Pl\u00e4in.exe", u"x"), false, 0, 256},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        data::application_info_t info = c.app;
        if (c.had_type)
            info.mutable_app()->mutable_type()->set_type(c.before);
        typer.type_app(info);
        // The case without any app field must come out with one, since the typer has to store its
        // answer there.
        ASSERT_TRUE(info.has_app());
        ASSERT_TRUE(info.app().has_type());
        EXPECT_EQ(info.app().type().type(), c.after);
    }
}

TEST_F(data_typer_test, protocols_and_vendors)
{
    const std::string path = dir.file("small.db");
    write_db(path, small_rows);
    typer_t typer;
    int calls = 0;
    // Starts at a value no empty list can give, so the 0 below really comes from the callback.
    std::size_t before_load = 99;
    typer.get_protocols([&](tools::data_typer_t::protocols_t& list) {
        ++calls;
        before_load = list.size();
    });
    // The callback runs even before a database is loaded, and then gets an empty list.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(before_load, 0u);

    tools::data_typer_t::vendors_t vendors;
    // Set before the start, because startup is what hands the vendors over.
    typer.set_vendor_sink([&](tools::data_typer_t::vendors_t& list) { vendors.swap(list); });
    ASSERT_TRUE(start(typer, path));
    ASSERT_EQ(vendors.size(), 2u);
    // The database stores prefixes as decimal numbers: 8818 is 0x002272, the MAC prefix 00:22:72,
    // and 16039326 is 0xF4BD9E.
    EXPECT_EQ(vendors[0].prefix, 0x002272);
    EXPECT_EQ(vendors[1].prefix, 0xF4BD9E);
    EXPECT_EQ(vendors[1].vendor_name, u"Cisco Systems, Inc");

    tools::data_typer_t::protocols_t protocols;
    typer.get_protocols([&](tools::data_typer_t::protocols_t& list) {
        protocols = list;
        // the lock is free again: the callback may call back into the typer
        data::flow_t f = flow(data::flow_t::tcp_k, v4(8, 8, 8, 8), 443);
        typer.type_flow(f, data::application_info_t());
    });
    ASSERT_EQ(protocols.size(), 7u);
    EXPECT_EQ(protocols[0].id(), 1u);
    EXPECT_EQ(protocols[0].description(), utf16le(u"http"));
    // The length is given because the text holds zero bytes: 6 characters of 2 bytes make 12. The
    // last one checks that UTF-8 from the database is converted and not just widened byte by byte.
    EXPECT_EQ(protocols[6].description(), std::string("v\0o\0i\0x\0 \0\xfc\0", 12));
}

// Missing, empty, corrupt or partial databases: a refusal or ERROR lines, never a
// crash, and never a file written.
TEST_F(data_typer_test, bad_databases)
{
    const std::string missing = dir.file("missing.db");
    {
        typer_t typer;
        EXPECT_FALSE(start(typer, missing));
        EXPECT_NE(printed.find("Helper db not found " + missing), std::string::npos) << printed;
        // SQLite creates a missing file when opened in its default mode, so this shows that the
        // typer does not.
        EXPECT_FALSE(fs::exists(missing));
    }
    {
        typer_t typer;
        EXPECT_FALSE(start(typer, ""));
        EXPECT_EQ(printed, "");
    }
    {
        typer_t typer;
        // A path that exists but is a folder is refused like a missing file.
        EXPECT_FALSE(start(typer, dir.path.string()));
        EXPECT_NE(printed.find("Helper db not found"), std::string::npos);
    }
    // Unlike a missing file, these two exist: startup logs the trouble but returns true, and
    // typing goes on without any rows.
    for (const char* kind : {"empty", "corrupt"}) {
        SCOPED_TRACE(kind);
        const std::string path = dir.file(std::string(kind) + ".db");
        {
            std::ofstream out(path, std::ios::binary);
            // The pattern begins 00 83 06, which is not the header of an SQLite file.
            if (std::string(kind) == "corrupt")
                for (int i = 0; i < 8192; ++i)
                    out.put(char((i * 131) & 0xFF));
        }
        // Read before the start, to compare with the file afterwards.
        const std::string bytes = read_file(path);
        typer_t typer;
        EXPECT_TRUE(start(typer, path));
        EXPECT_NE(printed.find("[ERROR"), std::string::npos) << printed;
        EXPECT_EQ(read_file(path), bytes);
        data::application_info_t info = app(u"tool.exe", u"Acme Ltd");
        typer.type_app(info);
        // With small_rows this program would get 512; with nothing loaded it counts as unknown.
        EXPECT_EQ(info.app().type().type(), 256u);
        data::flow_t f = flow(data::flow_t::tcp_k, v4(192, 168, 1, 1), 443);
        typer.type_flow(f, info);
        // The local flag comes from the address alone and so needs no database; no port row adds
        // to it.
        EXPECT_EQ(f.type().type(), local);
    }
}

TEST_F(data_typer_test, without_vendor_table_still_types)
{
    std::string schema = read_file(ZV_TYPER_SCHEMA);
    // Cuts everything from the vendor table to the end of the schema. That also takes the traffic
    // type rows, which are put back below from a second reading.
    schema.erase(schema.find("CREATE TABLE device_vendor_info"));
    std::string rows = small_rows;
    // The vendor rows come last in small_rows, so erasing to the end removes nothing else.
    rows.erase(rows.find("INSERT INTO device_vendor_info"));
    schema += read_file(ZV_TYPER_SCHEMA).substr(read_file(ZV_TYPER_SCHEMA).find("INSERT INTO traffic_types"));
    // The characters ?, # and % have a meaning in SQLite's URI file names, so the typer must still
    // reach exactly this file.
    const std::string path = dir.file("odd name ?#%.db");
    // The text already carries its own schema, hence false.
    write_db(path, schema + rows, false);
    const std::string bytes = read_file(path);

    typer_t typer;
    bool sink_called = false;
    typer.set_vendor_sink([&](tools::data_typer_t::vendors_t&) { sink_called = true; });
    EXPECT_TRUE(start(typer, path));
    // A table that cannot be read must not reach the sink as an empty list.
    EXPECT_FALSE(sink_called);
    EXPECT_NE(printed.find("device_vendor_info"), std::string::npos) << printed;

    data::application_info_t info = app(u"tool.exe", u"Acme Ltd");
    typer.type_app(info);
    EXPECT_EQ(info.app().type().type(), 512u);
    data::flow_t f = flow(data::flow_t::tcp_k, v4(8, 8, 8, 8), 443);
    typer.type_flow(f, info);
    EXPECT_EQ(f.type().type(), web | 2);
    // read-only: not a byte changed, no journal left
    EXPECT_EQ(read_file(path), bytes);
    EXPECT_FALSE(fs::exists(path + "-journal"));
}

// The database generated from the test's services and vendor files.
TEST_F(data_typer_test, generated_fixture_database)
{
    typer_t typer;
    tools::data_typer_t::vendors_t vendors;
    typer.set_vendor_sink([&](tools::data_typer_t::vendors_t& list) { vendors.swap(list); });
    ASSERT_TRUE(start(typer, ZV_TYPER_FIXTURE_DB));
    EXPECT_EQ(printed, "");

    // https has one description for both transports, so TCP and UDP give the same id 4. ssh has no
    // UDP row and port 6 has no row at all, so those flows stay without a type. tcpmux has no
    // traffic type bits and shows its bare id 1.
    struct {
        const char* what;
        data::flow_t::protocol_e protocol;
        std::uint32_t port;
        bool has_type;
        std::uint32_t after;
    } cases[] = {
        {"https_tcp", data::flow_t::tcp_k, 443, true, web | 4},
        {"https_udp_merged", data::flow_t::udp_k, 443, true, web | 4},
        {"domain_udp", data::flow_t::udp_k, 53, true, name_service | 2},
        {"ssh_tcp_only", data::flow_t::udp_k, 22, false, 0},
        {"tcpmux_other", data::flow_t::tcp_k, 1, true, 1},
        {"ntp", data::flow_t::udp_k, 123, true, net_services | 6},
        {"skipped_ddp_line", data::flow_t::tcp_k, 6, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        data::flow_t f = flow(c.protocol, v4(8, 8, 8, 8), c.port);
        typer.type_flow(f, data::application_info_t());
        EXPECT_EQ(f.has_type(), c.has_type);
        EXPECT_EQ(f.type().type(), c.after);
    }

    // Stops the test when the count is wrong, since the lines below index into the list.
    ASSERT_EQ(vendors.size(), 3u);
    EXPECT_EQ(vendors[0].prefix, 0x002272);
    EXPECT_EQ(vendors[1].vendor_name, u"Cisco Systems, Inc");
    EXPECT_EQ(vendors[2].prefix, 0x08EA44);

    std::size_t count = 0;
    typer.get_protocols([&](tools::data_typer_t::protocols_t& list) { count = list.size(); });
    EXPECT_EQ(count, 6u);
}

// The storage.db the build ships, from the system's own services and vendor registry.
TEST_F(data_typer_test, shipped_database)
{
    typer_t typer;
    tools::data_typer_t::vendors_t vendors;
    typer.set_vendor_sink([&](tools::data_typer_t::vendors_t& list) { vendors.swap(list); });
    ASSERT_TRUE(start(typer, ZV_STORAGE_DB));
    EXPECT_EQ(printed, "");
    // The list depends on the machine that built the database, so only a lower bound can be
    // checked.
    EXPECT_GT(vendors.size(), 1000u);

    tools::data_typer_t::protocols_t protocols;
    typer.get_protocols([&](tools::data_typer_t::protocols_t& list) { protocols.swap(list); });
    // The id of https also varies with the system's services, so it is looked up by its
    // description; 0 means it was not found.
    std::uint32_t https_id = 0;
    for (const auto& p : protocols)
        if (p.description() == utf16le(u"https"))
            https_id = p.id();
    ASSERT_NE(https_id, 0u);
    data::flow_t f = flow(data::flow_t::tcp_k, v4(8, 8, 8, 8), 443);
    typer.type_flow(f, data::application_info_t());
    EXPECT_EQ(f.type().type(), web | https_id);
}

}  // namespace
