/*
 * Checks the 64-bit FNV-1a hash against known values, and its three forms against each other:
 * bytes with a length, zero-terminated text and wide text. Each form takes the start value as its
 * last argument.
 */
#include <tools/fnv1a.h>

#include <gtest/gtest.h>

#include <string>

namespace tools = zorvane::service::tools;

namespace {

TEST(fnv1a_hash64, known_values)
{
    // A hash of 0 means that no known value is given; that case only compares the two forms. For
    // a, 0, b the zero-terminated form must hash just the a.
    struct {
        const char* what;
        std::string bytes;
        std::uint64_t hash;
    } cases[] = {
        {"empty_is_start_value", "", 0xCBF29CE484222325ull},
        {"a", "a", 0xAF63DC4C8601EC8Cull},
        {"foobar", "foobar", 0x85944171F73967E8ull},
        {"embedded_zero", std::string("a\0b", 3), 0},
    };
    for (const auto& c : cases) {
        const std::uint64_t by_range = tools::fnv1a_hash64(c.bytes.data(), c.bytes.size(), tools::fnv1a_basis64);
        if (c.hash != 0) {
            EXPECT_EQ(by_range, c.hash) << c.what;
        }
        // the zero-terminated form stops at the first zero byte
        const std::string up_to_zero = c.bytes.substr(0, c.bytes.find('\0'));
        EXPECT_EQ(tools::fnv1a_hash64(c.bytes.c_str(), tools::fnv1a_basis64),
                  tools::fnv1a_hash64(up_to_zero.data(), up_to_zero.size(), tools::fnv1a_basis64))
            << c.what;
    }
    // Without input the start value comes back unchanged.
    EXPECT_EQ(tools::fnv1a_hash64("", 42), 42u);
}

// Wide text hashes as UTF-16LE: low byte of each character first.
TEST(fnv1a_hash64, wide_text_low_byte_first)
{
    const std::u16string text = u"A\u20AC";  // 41 00 AC 20
    const unsigned char le[] = {0x41, 0x00, 0xAC, 0x20};
    EXPECT_EQ(tools::fnv1a_hash64(text, tools::fnv1a_basis64), tools::fnv1a_hash64(le, 4, tools::fnv1a_basis64));
    // The order of characters matters, not just their sum.
    EXPECT_NE(tools::fnv1a_hash64(u"AB", tools::fnv1a_basis64), tools::fnv1a_hash64(u"BA", tools::fnv1a_basis64));
    EXPECT_EQ(tools::fnv1a_hash64(std::u16string(), 7), 7u);
}

}  // namespace
