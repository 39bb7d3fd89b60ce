#include <libtools/base64/base64.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace b64 = zorvane::libtools::base64;

namespace {

struct vector_case_t {
    const char* plain;
    const char* text;
};

// RFC 4648 section 10, and the three-byte case.
const vector_case_t known_vectors[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
    {"abc", "YWJj"},
};

TEST(base64, known_vectors_both_ways)
{
    for (const auto& c : known_vectors) {
        SCOPED_TRACE(c.plain);
        EXPECT_EQ(b64::encode(std::string(c.plain)), c.text);
        EXPECT_EQ(b64::decode(std::string(c.text)), c.plain);
    }
}

TEST(base64, pointer_forms_match_string_forms)
{
    const std::string plain = "foobar";
    const auto text = b64::encode(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size());
    EXPECT_EQ(std::string(text.begin(), text.end()), "Zm9vYmFy");
    const auto back = b64::decode(text.data(), text.size());
    EXPECT_EQ(std::string(back.begin(), back.end()), plain);
}

TEST(base64, long_input_stays_on_one_line)
{
    for (std::size_t n : {std::size_t{48}, std::size_t{64}, std::size_t{100}, std::size_t{10000}}) {
        SCOPED_TRACE(n);
        std::string plain(n, '\0');
        for (std::size_t i = 0; i < n; ++i)
            plain[i] = static_cast<char>(i * 7);
        const std::string text = b64::encode(plain);
        EXPECT_EQ(text.size(), (n + 2) / 3 * 4);
        EXPECT_EQ(text.find('\n'), std::string::npos);
        EXPECT_EQ(text.find('\r'), std::string::npos);
        EXPECT_EQ(b64::decode(text), plain);
    }
    EXPECT_EQ(b64::encode(std::string(100, 'x')).size(), 136u);
}

TEST(base64, every_length_and_byte_round_trips)
{
    std::string all;
    for (int i = 0; i < 256; ++i)
        all.push_back(static_cast<char>(i));
    for (std::size_t n = 0; n <= all.size(); ++n) {
        const std::string plain = all.substr(0, n);
        ASSERT_EQ(b64::decode(b64::encode(plain)), plain) << n;
    }
    const std::string zeros(37, '\0');
    EXPECT_EQ(b64::decode(b64::encode(zeros)), zeros);
}

TEST(base64, malformed_text_decodes_to_nothing)
{
    struct bad_t {
        const char* what;
        std::string text;
    };
    const bad_t cases[] = {
        {"length not a multiple of four", "YWJjZA"},
        {"single character", "Y"},
        {"line break inside", "YWJj\nYWJj"},
        {"trailing line break", "YWJj\n"},
        {"trailing carriage return and line feed", "Zm9v\r\n"},
        {"blank inside", "YW Jj"},
        {"padding in the middle", "YQ==YWJj"},
        {"padding then data", "YW=j"},
        {"three padding characters", "Y==="},
        {"only padding", "===="},
        {"character outside the alphabet", "YWJ*"},
        {"url-safe alphabet", "-_-_"},
        {"byte above 127", std::string("YWJ\xc3", 4)},
        {"embedded zero byte", std::string("YW\0j", 4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(b64::decode(c.text), "");
        EXPECT_TRUE(b64::decode(reinterpret_cast<const std::uint8_t*>(c.text.data()), c.text.size()).empty());
    }
}

}  // namespace
