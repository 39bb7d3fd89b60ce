/*
 * Pins down the byte format of the two-field record and how its parser treats good, unusual and
 * broken input. The expected bytes are written out by hand, so the writer and the parser are each
 * held to the format and not merely to one another. The parser is run on records that already hold
 * values, which shows that success replaces both fields and failure changes neither.
 */
#include <libtools/ssl/sized_buffer.h>

#include <gtest/gtest.h>

#include <string>

using zorvane::libtools::ssl::sized_buffer_t;

namespace {

// Takes ints because values such as 0xAC would be a narrowing error in a list of signed chars, and
// a list keeps zero bytes that a string literal would end at.
std::string bytes(std::initializer_list<int> list)
{
    std::string s;
    for (int b : list)
        s.push_back(static_cast<char>(b));
    return s;
}

TEST(sized_buffer, serializes_as_the_two_field_message)
{
    const sized_buffer_t record{300, "ab"};
    // 300 needs two varint bytes: its low seven bits are 0x2C, sent as 0xAC with the continuation
    // bit, and the remaining 2 follows as 0x02.
    EXPECT_EQ(record.serialize(), bytes({0x08, 0xAC, 0x02, 0x12, 0x02, 'a', 'b'}));
    // Both fields are written even when they are zero or empty, so an empty record still takes
    // four bytes.
    EXPECT_EQ(sized_buffer_t{}.serialize(), bytes({0x08, 0x00, 0x12, 0x00}));

    sized_buffer_t back;
    ASSERT_TRUE(back.parse(record.serialize()));
    EXPECT_EQ(back, record);

    const sized_buffer_t large{0xffffffffu, std::string(70000, '\x01')};
    ASSERT_TRUE(back.parse(large.serialize()));
    EXPECT_EQ(back, large);
}

TEST(sized_buffer, parses_what_a_message_parser_accepts)
{
    struct good_t {
        const char* what;
        std::string wire;
        sized_buffer_t expected;
    };
    // In the row beyond 32 bits, the first byte gives 1 and the fifth adds 0x10 << 28, which is
    // 2^32; keeping the low 32 bits leaves 1.
    const good_t cases[] = {
        {"empty input is the empty record", "", {0, ""}},
        {"fields in reverse order", bytes({0x12, 0x01, 'z', 0x08, 0x05}), {5, "z"}},
        {"last occurrence wins", bytes({0x08, 0x01, 0x12, 0x01, 'a', 0x08, 0x02, 0x12, 0x01, 'b'}), {2, "b"}},
        {"size beyond 32 bits keeps the low bits", bytes({0x08, 0x81, 0x80, 0x80, 0x80, 0x10}), {1, ""}},
        {"unknown varint field skipped", bytes({0x18, 0x96, 0x01, 0x08, 0x07}), {7, ""}},
        {"unknown fixed64 field skipped", bytes({0x21, 1, 2, 3, 4, 5, 6, 7, 8, 0x08, 0x07}), {7, ""}},
        {"unknown fixed32 field skipped", bytes({0x2D, 1, 2, 3, 4, 0x08, 0x07}), {7, ""}},
        {"unknown bytes field skipped", bytes({0x32, 0x02, 'x', 'y', 0x12, 0x01, 'q'}), {0, "q"}},
        {"size with the wrong wire type is an unknown field", bytes({0x0A, 0x01, 'x', 0x12, 0x00}), {0, ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts with old values so that a field absent from the input must be reset to its
        // default and not left over.
        sized_buffer_t record{99, "old"};
        ASSERT_TRUE(record.parse(c.wire));
        EXPECT_EQ(record, c.expected);
    }
}

TEST(sized_buffer, malformed_input_fails_and_leaves_the_record)
{
    struct bad_t {
        const char* what;
        std::string wire;
    };
    const bad_t cases[] = {
        {"truncated size", bytes({0x08, 0x80})},
        {"tag without value", bytes({0x08})},
        {"data longer than the input", bytes({0x12, 0x05, 'a', 'b'})},
        {"huge data length", bytes({0x12, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f})},
        {"varint of eleven bytes", bytes({0x08, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01})},
        {"field number zero", bytes({0x00, 0x01})},
        {"group start", bytes({0x1B, 0x1C})},
        {"wire type 6", bytes({0x0E, 0x00})},
        {"truncated fixed64", bytes({0x21, 1, 2, 3})},
        {"truncated fixed32", bytes({0x2D, 1})},
        {"valid record followed by a torn tag", bytes({0x08, 0x01, 0x92})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The old values must survive a failure. The last row is the hardest one: a complete size
        // field is read before the torn tag, so the parser may store nothing until the whole input
        // has been accepted.
        sized_buffer_t record{99, "old"};
        EXPECT_FALSE(record.parse(c.wire));
        EXPECT_EQ(record, (sized_buffer_t{99, "old"}));
    }
}

}  // namespace
