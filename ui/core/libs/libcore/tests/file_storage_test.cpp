/*
 * Checks how the settings file is parsed, converted, edited and saved, and how configuration
 * objects are filled from it. Tests write small files into the fixture's `dir`, then either drive
 * `file_storage_t` directly or pass a configuration object to `config::load_from_file`. A key
 * inside a section is addressed as "section.key", so "net.port" is `port` below `[net]`. In the
 * table tests SCOPED_TRACE adds the row's name to a failure.
 */
#include <libcore/settings/storages/file_storage.h>

#include <libcore/config/load_from_file.h>
#include <libcore/log/log_mng_cfg.h>
#include <libcore/settings/param_value.h>
#include <libcore/settings/params_cont.h>

#include "test_dir.h"

#include <gtest/gtest.h>

namespace {

using namespace zorvane::libcore;
using settings::param_value_t;
using settings::storages::file_storage_t;
using test_support::test_dir_t;
namespace policies = settings::params::policies;
namespace adapters = settings::params::adapters;

// One member of every parameter kind, constructor values apart from the defaults.
struct all_kinds_cfg_t : config::base_cfg_t {
    // Apart from `flag` in some files, a member's value tells where it came from: `count` is 11
    // from the constructor, 100 from the parameter default, and anything else from the file.
    std::uint32_t count = 11;
    bool flag = true;
    std::uint16_t port = 12;
    std::string text = "ctor";
    std::string cert = "ctor.pem";
    std::u16string db = u"ctor.db";
    std::uint64_t big = 13;
    int loads = 0;

    // Each parameter is given the address of its member, so the object has to outlive the
    // container it fills.
    void add_params(settings::params_cont_t& p) override
    {
        p.add(param_value_t<std::uint32_t>("count", &count, 100));
        p.add(param_value_t<bool>("flag", &flag, false));
        p.add(param_value_t<std::uint16_t, policies::port_policy_t<std::uint16_t>>("port", &port, 26887));
        p.add(param_value_t<std::string>("text", &text, "def"));
        p.add(param_value_t<std::string, policies::path_policy_t<std::string>>("cert", &cert, "def.pem"));
        // The member is UTF-16 while the storage hands out narrow strings; the adapter converts
        // between the two.
        p.add(param_value_t<std::u16string, policies::path_policy_t<std::u16string>,
                            adapters::str_to_wstr_adapter_t<std::u16string>>("db", &db, u"def.db"));
        p.add(param_value_t<std::uint64_t>("big", &big, 200));
    }
    // Counts the calls, which shows that a successful load makes exactly one and a failed load
    // none.
    void on_load() override { ++loads; }
};

class file_storage_test : public ::testing::Test {
protected:
    test_dir_t dir;
};

// A bad file must be refused as a whole. The first four texts begin with a valid `count=1`, so a
// loader that filled members while still parsing would leave 1 there instead of 11, and one that
// applied defaults would leave 100.
TEST_F(file_storage_test, malformed_or_missing_file_leaves_the_object_untouched)
{
    struct case_t {
        const char* name;
        const char* content;
    } cases[] = {
        {"key_without_equals", "count=1\njust a word\n"},
        {"equals_first", "count=1\n=5\n"},
        {"unmatched_bracket", "count=1\n[net\nport=1\n"},
        {"duplicate_key_at_top", "count=1\ncount=2\n"},
        {"duplicate_key_in_section", "[net]\nport=1\nport=2\n"},
        {"duplicate_section", "[net]\nport=1\n[net]\nport=2\n"},
        {"section_named_like_top_key", "net=1\n[net]\nport=2\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        all_kinds_cfg_t cfg;
        EXPECT_FALSE(config::load_from_file(dir.write("bad.conf", c.content), cfg));
        EXPECT_EQ(cfg.count, 11u);
        EXPECT_EQ(cfg.loads, 0);
    }
    all_kinds_cfg_t cfg;
    // A missing file, an empty path and a folder fail alike; one object goes through all three and
    // keeps its constructor values.
    EXPECT_FALSE(config::load_from_file(dir.file("missing.conf"), cfg));
    EXPECT_FALSE(config::load_from_file("", cfg));
    EXPECT_FALSE(config::load_from_file(dir.path(), cfg));
    EXPECT_EQ(cfg.text, "ctor");
    EXPECT_EQ(cfg.loads, 0);
}

// The second file breaks on a line without "=". The 5 from the first must still be there, so a
// load may replace the tree only once the new one has parsed.
TEST_F(file_storage_test, failed_load_keeps_the_previous_tree)
{
    file_storage_t s;
    ASSERT_TRUE(s.load(dir.write("good.conf", "count=5\n")));
    EXPECT_FALSE(s.load(dir.write("bad.conf", "count\n")));
    EXPECT_EQ(s.get_uint("count", 0), 5u);
}

// Shows what the parser takes and how it reads it. Only the first "=" splits a line, so "text=a=b"
// gives "a=b", and a ";" starts a comment at the start of a line but not after a value. A section
// without keys is dropped, which is why `[net]` may follow an empty `[net]` though a repeated
// section with keys is refused.
TEST_F(file_storage_test, accepted_layouts)
{
    struct case_t {
        const char* name;
        const char* content;
        const char* key;
        const char* value;  // null: key absent
    } cases[] = {
        {"comments_and_blank_lines_only", "; comment\n\n# other\n   \n", "count", nullptr},
        {"blanks_around_equals", "log_path=C:\\logs\nlog_flush_timeout = 10\n", "log_flush_timeout", "10"},
        {"backslash_kept", "log_path=C:\\logs\n", "log_path", "C:\\logs"},
        {"crlf_line_ends", "a=1\r\nb=2\r\n", "b", "2"},
        {"byte_order_mark_skipped",
         "\xEF\xBB\xBF"
         "count=3\n",
         "count", "3"},
        {"semicolon_after_value_is_value", "text=7 ; word\n", "text", "7 ; word"},
        {"later_equals_belong_to_value", "text=a=b\n", "text", "a=b"},
        {"nothing_after_equals", "text=\n", "text", ""},
        {"key_in_section", "top=1\n[net]\nport=7007\n", "net.port", "7007"},
        {"section_text_after_bracket_ignored", "[net] trailing\nport=1\n", "net.port", "1"},
        {"empty_section_dropped_then_redeclared", "[net]\n[net]\nport=2\n", "net.port", "2"},
        {"same_key_in_two_sections", "[a]\nk=1\n[b]\nk=2\n", "b.k", "2"},
        {"key_case_matters", "Count=3\n", "count", nullptr},
        {"quotes_kept", "text=\"quoted\"\n", "text", "\"quoted\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        file_storage_t s;
        ASSERT_TRUE(s.load(dir.write("ok.conf", c.content)));
        // The default "<missing>" tells an absent key from one with an empty value, which reads as
        // "".
        EXPECT_EQ(s.get_string(c.key, "<missing>"), c.value ? c.value : "<missing>");
    }
}

// Each getter judges the same text by its own range and gives its default when the text does not
// fit. "70000" is fine for 32 and 64 bits but above the 65535 of a ushort, which therefore yields
// 98. "-1" is refused by all of them and never wraps to a large number.
TEST_F(file_storage_test, typed_gets_convert_or_fall_back_to_the_default)
{
    struct case_t {
        const char* name;
        const char* value;
        std::uint32_t as_uint;    // default 99
        std::uint16_t as_ushort;  // default 98
        std::uint64_t as_uint64;  // default 97
        bool as_bool;             // default true
    } cases[] = {
        {"number", "7", 7, 7, 7, true},
        {"zero", "0", 0, 0, 0, false},
        {"one", "1", 1, 1, 1, true},
        {"trailing_blank_trimmed", "7 ", 7, 7, 7, true},
        {"trailing_letters", "7x", 99, 98, 97, true},
        {"word", "abc", 99, 98, 97, true},
        {"value_with_comment", "7 ; word", 99, 98, 97, true},
        {"empty", "", 99, 98, 97, true},
        {"negative", "-1", 99, 98, 97, true},
        {"beyond_ushort", "70000", 70000, 98, 70000, true},
        {"beyond_uint", "4294967296", 99, 98, 4294967296ULL, true},
        {"uint64_max", "18446744073709551615", 99, 98, 18446744073709551615ULL, true},
        {"beyond_uint64", "18446744073709551616", 99, 98, 97, true},
        {"true_word", "true", 99, 98, 97, true},
        {"false_word", "false", 99, 98, 97, false},
        {"capital_false", "FALSE", 99, 98, 97, true},
        {"yes_is_no_bool", "no", 99, 98, 97, true},
        {"two_is_no_bool", "2", 2, 2, 2, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        file_storage_t s;
        ASSERT_TRUE(s.load(dir.write("v.conf", std::string("v=") + c.value + "\n")));
        EXPECT_EQ(s.get_uint("v", 99), c.as_uint);
        EXPECT_EQ(s.get_ushort("v", 98), c.as_ushort);
        EXPECT_EQ(s.get_uint64("v", 97), c.as_uint64);
        // With true as the default, a false can only come from the value: "0" and "false" give it,
        // while "FALSE", "no" and "2" are no booleans and fall back.
        EXPECT_EQ(s.get_bool("v", true), c.as_bool);
        // The parser drops blanks at the end of a value, so "7 " is expected back as "7".
        std::string trimmed = c.value;
        while (!trimmed.empty() && trimmed.back() == ' ')
            trimmed.pop_back();
        EXPECT_EQ(s.get_string("v", "def"), trimmed);
    }
    file_storage_t s;
    // White space the parser did not trim (a put value) still ends a number.
    s.put_string("v", " 8\t ");
    EXPECT_EQ(s.get_uint("v", 99), 8u);
    EXPECT_FALSE(s.get_bool("v", false));
    EXPECT_EQ(s.get_uint("absent", 5), 5u);
    EXPECT_FALSE(s.get_bool("absent", false));
    EXPECT_EQ(s.get_string("absent", "d"), "d");
}

// A successful load leaves no member as the constructor set it. `count` has no number and `port`
// is above 65535, so both take their parameter defaults, 100 and 26887, just as the absent `cert`
// and `big` do. One unusable value therefore does not fail the load.
TEST_F(file_storage_test, load_fills_every_member_from_file_or_parameter_default)
{
    all_kinds_cfg_t cfg;
    const std::string file = dir.write("all.conf", "count=abc\n"
                                                   "port=70000\n"
                                                   "text = hello world \n"
                                                   "db=/var/lib/Grüße/😀.db\n"
                                                   "flag=1\n");
    ASSERT_TRUE(config::load_from_file(file, cfg));
    EXPECT_EQ(cfg.count, 100u);
    EXPECT_EQ(cfg.port, 26887);
    EXPECT_EQ(cfg.text, "hello world");
    EXPECT_EQ(cfg.cert, "def.pem");
    // The file holds UTF-8 and the member UTF-16, where the emoji takes two units.
    EXPECT_EQ(cfg.db, u"/var/lib/Grüße/😀.db");
    EXPECT_TRUE(cfg.flag);
    EXPECT_EQ(cfg.big, 200u);
    EXPECT_EQ(cfg.loads, 1);
}

// There are two sets of defaults. A failed load leaves those of the constructor, such as a flush
// timeout of 1; a successful one gives absent keys the parameter defaults, such as 5. Changing one
// set does not change the other.
TEST_F(file_storage_test, log_configuration_defaults_differ_from_constructor)
{
    log::log_mng_cfg_t untouched;
    EXPECT_FALSE(config::load_from_file(dir.file("none.conf"), untouched));
    EXPECT_EQ(untouched.log_level_file, 0u);
    EXPECT_EQ(untouched.log_level_screen, 0u);
    EXPECT_TRUE(untouched.log_enable_chache);
    EXPECT_EQ(untouched.log_flush_timeout, 1u);

    log::log_mng_cfg_t cfg;
    ASSERT_TRUE(config::load_from_file(dir.write("log.conf", "log_level_screen=7 \nlog_path=logs\n"), cfg));
    EXPECT_EQ(cfg.log_level_screen, 7u);
    EXPECT_EQ(cfg.log_level_file, 0xFFFFFFFFu);
    EXPECT_FALSE(cfg.log_enable_chache);
    EXPECT_EQ(cfg.log_flush_timeout, 5u);
    EXPECT_EQ(cfg.log_path, "logs");

    ASSERT_TRUE(config::load_from_file(dir.write("log.conf", "log_enable_chache=true\n"), cfg));
    EXPECT_TRUE(cfg.log_enable_chache);
}

// Comments, blank lines and CRLF ends are lost on the way through the tree, while the order of
// keys is kept. New top-level keys are written before the first section, although they were put
// after `[net]` was loaded: below that header they would read back as "net.flag" and "net.big".
TEST_F(file_storage_test, save_writes_keys_in_file_order_without_comments)
{
    file_storage_t s;
    const std::string file = dir.write("rt.conf", "; header\r\n"
                                                  "b = 2\r\n"
                                                  "\r\n"
                                                  "a=1\r\n"
                                                  "[net]\r\n"
                                                  "# c\r\n"
                                                  "port=7007\r\n");
    ASSERT_TRUE(s.load(file));
    EXPECT_FALSE(s.save()) << "load does not set the path";
    s.put_uint("a", 10);       // in place
    s.put_bool("flag", true);  // appended at the top level
    // The part before the dot picks the section, so this replaces the 7007 below `[net]`.
    s.put_ushort("net.port", 8000);
    s.put_string("srv.name", "x");  // new section at the end
    s.put_uint64("big", 18446744073709551615ULL);
    ASSERT_TRUE(s.save(file));
    EXPECT_EQ(dir.read("rt.conf"), "b=2\n"
                                   "a=10\n"
                                   "flag=true\n"
                                   "big=18446744073709551615\n"
                                   "[net]\n"
                                   "port=8000\n"
                                   "[srv]\n"
                                   "name=x\n");
    ASSERT_TRUE(s.save()) << "the path given to save is kept";
}

// The values are picked to strain the round trip: 4000000000 does not fit a signed 32-bit number,
// 1 << 40 needs more than 32 bits, `text` contains a ";" and `db` has characters outside ASCII.
TEST_F(file_storage_test, parameters_survive_a_write_and_read_back)
{
    all_kinds_cfg_t out;
    out.count = 4000000000u;
    out.flag = false;
    out.port = 7007;
    out.text = "a;b c";
    out.cert = "/etc/z.pem";
    out.db = u"/data/日本.db";
    out.big = 1ULL << 40;
    settings::params_cont_t params;
    // The steps of a save are made by hand here: the hook, the list of parameters, the copy into
    // the storage, then the file.
    out.on_save();
    out.add_params(params);
    file_storage_t s;
    s.write_params(params);
    const std::string file = dir.file("w.conf");
    ASSERT_TRUE(s.save(file));

    all_kinds_cfg_t in;
    ASSERT_TRUE(config::load_from_file(file, in));
    EXPECT_EQ(in.count, out.count);
    EXPECT_EQ(in.flag, out.flag);
    EXPECT_EQ(in.port, out.port);
    EXPECT_EQ(in.text, out.text);
    EXPECT_EQ(in.cert, out.cert);
    EXPECT_EQ(in.db, out.db);
    EXPECT_EQ(in.big, out.big);
}

// A save that cannot succeed must return false, and a tree that has no file form must leave the
// existing target as it was.
TEST_F(file_storage_test, unwritable_tree_or_target_fails_and_leaves_file)
{
    const std::string file = dir.write("keep.conf", "x=1\n");
    {
        file_storage_t s;
        s.put_string("a", "1");
        // Would need both a line "a=1" and a header "[a]", a file the parser itself refuses.
        s.put_string("a.b", "2");  // a key that is also a section
        EXPECT_FALSE(s.save(file));
    }
    {
        file_storage_t s;
        s.put_string("a.b.c", "3");  // deeper than sections go
        EXPECT_FALSE(s.save(file));
    }
    EXPECT_EQ(dir.read("keep.conf"), "x=1\n");
    file_storage_t s;
    s.put_string("a", "1");
    EXPECT_FALSE(s.save(dir.file("no/such/folder.conf")));
    // This device can be opened but refuses the bytes, so the error appears only on writing or
    // flushing.
    EXPECT_FALSE(s.save("/dev/full"));
}

}  // namespace
