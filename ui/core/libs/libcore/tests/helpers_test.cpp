/*
 * Checks free helper functions: conversions between UTF-8, UTF-16 and little-endian bytes,
 * upper-casing, time formatting, making folders, and reading and writing whole files. The text and
 * time helpers are mostly run over tables whose row name is added to a failure, the folder and
 * file helpers against a temporary `test_dir_t`. Failure shows in the result: `make_folder`
 * returns an empty string, `read_file` and `write_file` return false.
 */
#include <libcore/helpers.h>

#include <libcore/time/clock.h>

#include "test_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace {

using namespace zorvane::libcore;
using test_support::test_dir_t;

// Malformed UTF-8 never fails the call; U+FFFD takes its place. A sequence cut short gives one
// replacement and decoding goes on at the next character, so E2 82 "z" becomes U+FFFD and "z". An
// overlong or out-of-range sequence also gives one, but FF FE gives two, as neither byte can start
// a character.
TEST(text, narrow_to_wide)
{
    using namespace std::string_literals;
    struct case_t {
        const char* name;
        std::string in;
        std::u16string out;
    } cases[] = {
        {"empty", "", u""},
        {"ascii", "C:\\logs", u"C:\\logs"},
        {"embedded_zero_kept", "a\0b"s, u"a\0b"s},
        {"two_three_four_bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", u"é€😀"},
        {"lone_continuation", "a\x80z", u"a\uFFFDz"},
        {"truncated_sequence", "a\xE2\x82", u"a\uFFFD"},
        {"truncated_before_ascii", "\xE2\x82z", u"\uFFFDz"},
        {"overlong_slash", "\xC0\xAF", u"\uFFFD"},
        {"encoded_surrogate", "\xED\xA0\x80", u"\uFFFD"},
        {"beyond_unicode", "\xF4\x90\x80\x80", u"\uFFFD"},
        {"invalid_lead", "\xFF\xFE", u"\uFFFD\uFFFD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(str_to_wstr(c.in), c.out);
    }
}

// A surrogate without its partner becomes U+FFFD, which is EF BF BD in UTF-8. The reversed pair
// has the two units of the emoji in the wrong order, so each is replaced on its own.
TEST(text, wide_to_narrow)
{
    using namespace std::string_literals;
    struct case_t {
        const char* name;
        std::u16string in;
        std::string out;
    } cases[] = {
        {"empty", u"", ""},
        {"embedded_zero_kept", u"a\0b"s, "a\0b"s},
        {"pairs_and_bmp", u"é€😀", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"lone_high_surrogate", std::u16string{u'a', char16_t(0xD800), u'b'},
         "a\xEF\xBF\xBD"
         "b"},
        {"lone_low_surrogate_at_end", std::u16string{u'a', char16_t(0xDC00)}, "a\xEF\xBF\xBD"},
        {"reversed_pair", std::u16string{char16_t(0xDE00), char16_t(0xD83D)}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(wstr_to_str(c.in), c.out);
    }
    // One character of each UTF-8 length, from one byte to four, has to survive both directions.
    const std::string all = "x\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
    EXPECT_EQ(wstr_to_str(str_to_wstr(all)), all);
}

TEST(text, wide_as_utf16le_bytes)
{
    struct case_t {
        const char* name;
        std::u16string wide;
        std::string bytes;
    };
    // The expected bytes contain zeros, so their lengths are given; without one the string would
    // end at the first zero. U+4E2D is stored as 2D 4E, and U+1F600 as its units D83D DE00, each
    // low byte first.
    const case_t cases[] = {
        {"empty", u"", ""},
        {"ascii, low byte first", u"hosts", std::string("h\0o\0s\0t\0s\0", 10)},
        {"above one byte", u"\u00e9\u4e2d", std::string("\xe9\x00\x2d\x4e", 4)},
        {"surrogate pair kept as two units", u"\U0001F600", std::string("\x3d\xd8\x00\xde", 4)},
        {"embedded NUL unit", std::u16string(u"a\0", 2), std::string("a\0\0\0", 4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(wstr_to_le_bytes(c.wide), c.bytes);
        EXPECT_EQ(le_bytes_to_wstr(c.bytes), c.wide);
    }
    // "a" and the zero form one unit, and "b" has no second byte.
    EXPECT_EQ(le_bytes_to_wstr(std::string("a\0b", 3)), u"a") << "an odd last byte is dropped";
}

// The result can be longer than the input: a sharp s becomes "SS", and U+0390 becomes three units.
// Callers therefore cannot upper-case into a buffer of the same size. Unpaired surrogates pass
// through here, whereas `wstr_to_str` replaces them.
TEST(text, upper_case_is_the_full_unicode_mapping)
{
    struct case_t {
        const char* name;
        std::u16string in;
        std::u16string out;
    };
    const case_t cases[] = {
        {"empty", u"", u""},
        {"ascii key, digits and signs kept", u"tool-2.exe|Acme Ltd", u"TOOL-2.EXE|ACME LTD"},
        {"latin accents", u"caf\u00e9 m\u00fcller \u00ff", u"CAF\u00c9 M\u00dcLLER \u0178"},
        {"alternating pairs, gaps kept", u"\u0101\u0100\u0103\u0131", u"\u0100\u0100\u0102I"},
        {"cyrillic", u"\u043f\u0440\u0438\u0432\u0435\u0442", u"\u041f\u0420\u0418\u0412\u0415\u0422"},
        {"greek final sigma and micro sign", u"\u03bb\u03bf\u03b3\u03bf\u03c2 \u00b5",
         u"\u039b\u039f\u0393\u039f\u03a3 \u039c"},
        {"georgian to mtavruli", u"\u10d0\u10e1", u"\u1c90\u1ca1"},
        {"titlecase digraph", u"\u01c5\u01c6", u"\u01c4\u01c4"},
        {"full mapping sharp s", u"stra\u00dfe", u"STRASSE"},
        {"full mapping to three code points", u"\u0390", u"\u0399\u0308\u0301"},
        {"ligature", u"\ufb03", u"FFI"},
        {"astral letter (deseret)", u"\U00010428x", u"\U00010400X"},
        {"astral without case kept", u"a\U0001F600b", u"A\U0001F600B"},
        {"upper case and uncased scripts kept", u"ABC \u4e2d\u6587 \u0661", u"ABC \u4e2d\u6587 \u0661"},
        {"unpaired surrogates kept",
         {u'a', char16_t(0xD800), u'b', char16_t(0xDC00)},
         {u'A', char16_t(0xD800), u'B', char16_t(0xDC00)}},
        {"embedded NUL unit", std::u16string(u"a\0b", 3), std::u16string(u"A\0B", 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::u16string arg = c.in;
        EXPECT_EQ(to_upper(arg), c.out);
        EXPECT_EQ(arg, c.in) << "the argument is left as it was";
    }
}

// Bit 0 selects the date, bit 1 the time, neither selects both, and with both set bit 0 wins. A
// custom format receives the selected fields in order, largest unit first. Spare fields are
// ignored, and output stops at a placeholder that has no field left: four of them with the time
// alone give "7|8|9|".
TEST(time_str, flags_and_formats)
{
    test_support::use_utc();
    const std::int64_t t = 1420441689;  // 2015-01-05 07:08:09 UTC
    struct case_t {
        const char* name;
        unsigned flags;
        const char* format;
        const char* out;
    } cases[] = {
        {"date", 1, nullptr, "20150105"},
        {"time", 2, nullptr, "07:08:09"},
        {"both", 0, nullptr, "20150105 07:08:09"},
        {"bit_0_wins", 3, nullptr, "20150105"},
        {"backup_suffix", 0, ".%d%02d%02d%02d%02d%02d.backup", ".20150105070809.backup"},
        {"fewer_placeholders", 0, "%d-%02d", "2015-01"},
        {"more_placeholders", 2, "%d|%d|%d|%d", "7|8|9|"},
        {"literal_only", 1, "log", "log"},
        {"malformed_format_gives_nothing", 1, "100%", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(time_to_str(&t, c.flags, c.format), c.out);
    }
}

TEST(time_str, current_time_and_now_ms_come_from_the_clock)
{
    test_support::use_utc();
    // The same second as in the table above plus 123 ms, which the text form drops.
    clock::manual_clock_t clk(1420441689123);
    EXPECT_EQ(time_to_str(nullptr, 0), "20150105 07:08:09");
    // `now_ms` adds a fixed offset to the clock's milliseconds, so its values must not be mixed
    // with plain wall-clock ones.
    EXPECT_EQ(now_ms(), 1420441689123ULL + 11644473600000ULL);
    clk.step(1000);
    EXPECT_EQ(time_to_str(nullptr, 2), "07:08:10");
}

// Success returns the folder's path with exactly one slash at the end, whether the folder was made
// or already there and whether or not the argument had a slash.
TEST(folders, make_folder_cases)
{
    test_dir_t dir;
    const std::string file = dir.write("plain", "x");
    struct case_t {
        const char* name;
        std::string path;
        bool recursive;
        std::string out;
    } cases[] = {
        {"empty_path", "", true, ""},
        {"existing_folder", dir.path(), false, dir.path() + "/"},
        {"existing_with_slash", dir.path() + "/", false, dir.path() + "/"},
        {"new_folder", dir.file("one"), false, dir.file("one") + "/"},
        {"missing_parent_not_recursive", dir.file("a/b"), false, ""},
        {"missing_parents_recursive", dir.file("a/b/c"), true, dir.file("a/b/c") + "/"},
        {"file_in_the_place", file, true, ""},
        {"below_a_file", file + "/sub", true, ""},
    };
    // Row order matters: "a/b" must fail while "a" is still missing, and the recursive row after
    // it creates "a".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(make_folder(c.path, c.recursive), c.out);
        if (!c.out.empty()) {
            EXPECT_TRUE(std::filesystem::is_directory(c.out));
        }
    }
}

TEST(folders, relative_path_made_below_current_folder)
{
    test_dir_t dir;
    char old_cwd[4096];
    ASSERT_NE(::getcwd(old_cwd, sizeof old_cwd), nullptr);
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    const std::string made = make_folder("rel/sub", true);
    // The working folder belongs to the whole process, so it is put back before the expectations.
    // The result is an absolute path although the argument was relative.
    ASSERT_EQ(::chdir(old_cwd), 0);
    EXPECT_EQ(made, dir.path() + "/rel/sub/");
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("rel/sub")));
}

// A failed read leaves `out` as it was; a successful one replaces it, even with nothing.
TEST(files, read_file_cases)
{
    test_dir_t dir;
    std::string out = "untouched";
    EXPECT_FALSE(read_file(dir.file("missing"), out));
    EXPECT_EQ(out, "untouched");
    EXPECT_FALSE(read_file(dir.path(), out)) << "a folder has no bytes to read";
    EXPECT_EQ(out, "untouched");

    EXPECT_TRUE(read_file(dir.write("empty", ""), out));
    EXPECT_EQ(out, "");

    // As 7 is odd, i * 7 runs through all 256 byte values, zeros and line ends included, so a read
    // that stops at or translates one of them is caught.
    std::string big(200000, '\0');
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7);
    EXPECT_TRUE(read_file(dir.write("big", big), out));
    EXPECT_EQ(out, big);
}

TEST(files, write_file_reports_open_write_and_close_failures)
{
    test_dir_t dir;
    const std::string path = dir.file("w");
    EXPECT_TRUE(write_file(path, "one\n"));
    EXPECT_TRUE(write_file(path, "two\n", std::ios::out | std::ios::app));
    EXPECT_EQ(dir.read("w"), "one\ntwo\n");
    EXPECT_TRUE(write_file(path, "three\n", std::ios::out | std::ios::trunc | std::ios::binary));
    EXPECT_EQ(dir.read("w"), "three\n");

    EXPECT_FALSE(write_file(dir.file("no/such/file"), "x"));
    EXPECT_FALSE(write_file(dir.path(), "x"));
    // The device accepts the open and refuses the bytes.
    EXPECT_FALSE(write_file("/dev/full", "x"));
    // One byte can wait in the stream's buffer until the close, while 100000 usually overflow it
    // and fail during the write; both must be reported.
    EXPECT_FALSE(write_file("/dev/full", std::string(100000, 'x'), std::ios::out | std::ios::app));
    EXPECT_TRUE(write_file("/dev/full", "")) << "nothing to write, nothing refused";
}

}  // namespace
