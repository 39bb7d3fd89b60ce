#include <libtools/ssl/hmac.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ssl = zorvane::libtools::ssl;

namespace {

std::string to_hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

struct vector_t {
    const char* name;
    std::string key;
    std::string data;
    const char* digest;
};

std::vector<vector_t> rfc2202()
{
    std::string key4;
    for (int i = 1; i <= 25; ++i)
        key4.push_back(static_cast<char>(i));
    return {
        {"case 1", std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
        {"case 2", "Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {"case 3", std::string(20, '\xaa'), std::string(50, '\xdd'), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {"case 4", key4, std::string(50, '\xcd'), "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
        {"case 5", std::string(20, '\x0c'), "Test With Truncation", "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
        {"case 6", std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {"case 7", std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
         "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
    };
}

TEST(hmac, rfc2202_vectors_through_every_form)
{
    for (const auto& v : rfc2202()) {
        SCOPED_TRACE(v.name);
        std::string digest;
        ASSERT_TRUE(ssl::hmac_digest(v.key, v.data, digest));
        EXPECT_EQ(to_hex(digest), v.digest);

        // Data fed in two pieces, key and output as vectors.
        ssl::hmac_t h;
        ASSERT_TRUE(h.init(std::vector<std::uint8_t>(v.key.begin(), v.key.end())));
        const std::size_t half = v.data.size() / 2;
        ASSERT_TRUE(h.update(v.data.substr(0, half)));
        ASSERT_TRUE(h.update(std::vector<std::uint8_t>(v.data.begin() + half, v.data.end())));
        std::vector<std::uint8_t> out;
        ASSERT_TRUE(h.final(out));
        EXPECT_EQ(to_hex(std::string(out.begin(), out.end())), v.digest);

        // The same key starts a new message after a digest; raw buffer output.
        ASSERT_TRUE(h.update(reinterpret_cast<const std::uint8_t*>(v.data.data()), v.data.size()));
        std::uint8_t raw[32] = {};
        std::size_t length = sizeof raw;
        ASSERT_TRUE(h.final(raw, &length));
        EXPECT_EQ(length, ssl::hmac_digest_size);
        EXPECT_EQ(to_hex(std::string(reinterpret_cast<char*>(raw), length)), v.digest);
    }
}

TEST(hmac, init_again_rekeys_the_same_object)
{
    const auto v = rfc2202();
    ssl::hmac_t h;
    ASSERT_TRUE(h.init(v[0].key));
    ASSERT_TRUE(h.init(v[1].key));
    ASSERT_TRUE(h.update(v[1].data));
    std::string digest;
    ASSERT_TRUE(h.final(digest));
    EXPECT_EQ(to_hex(digest), v[1].digest);
}

TEST(hmac, refuses_what_it_cannot_do)
{
    ssl::hmac_t h;
    EXPECT_FALSE(h.update("data"));
    std::string digest = "previous";
    EXPECT_FALSE(h.final(digest));
    EXPECT_EQ(digest, std::string(20, '\0'));
    std::vector<std::uint8_t> vec(3, 7);
    EXPECT_FALSE(h.final(vec));
    EXPECT_EQ(vec, std::vector<std::uint8_t>(20, 0));

    EXPECT_FALSE(h.init(std::string()));
    EXPECT_FALSE(h.init(nullptr, 5));
    ASSERT_TRUE(h.init("key"));
    EXPECT_FALSE(h.update(std::string()));
    EXPECT_FALSE(h.update(nullptr, 4));
    ASSERT_TRUE(h.update("data"));

    std::uint8_t small[19];
    std::size_t length = sizeof small;
    EXPECT_FALSE(h.final(small, &length));  // too small for a digest: nothing is written
    EXPECT_FALSE(h.final(nullptr, &length));
    EXPECT_FALSE(h.final(small, nullptr));
    std::string ok;
    EXPECT_TRUE(h.final(ok));
    std::string expected;
    ASSERT_TRUE(ssl::hmac_digest("key", "data", expected));
    EXPECT_EQ(ok, expected);
}

TEST(hmac, digest_with_empty_key_or_data_leaves_output)
{
    std::string digest = "untouched";
    EXPECT_FALSE(ssl::hmac_digest("", "data", digest));
    EXPECT_FALSE(ssl::hmac_digest("key", "", digest));
    EXPECT_EQ(digest, "untouched");
}

TEST(hmac, digest_is_stable)
{
    std::string a, b;
    ASSERT_TRUE(ssl::hmac_digest("k", "password", a));
    ASSERT_TRUE(ssl::hmac_digest("k", "password", b));
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.size(), 20u);
}

TEST(hmac, generate_draws_a_fresh_key_each_time)
{
    std::string d1, k1, d2, k2;
    ASSERT_TRUE(ssl::hmac_generate("secret", d1, k1));
    ASSERT_TRUE(ssl::hmac_generate("secret", d2, k2));
    EXPECT_EQ(k1.size(), 128u);
    EXPECT_EQ(d1.size(), 20u);
    EXPECT_NE(k1, k2);
    EXPECT_NE(d1, d2);

    // The stored pair checks the password and rejects another one.
    std::string check;
    ASSERT_TRUE(ssl::hmac_digest(k1, "secret", check));
    EXPECT_EQ(check, d1);
    ASSERT_TRUE(ssl::hmac_digest(k1, "Secret", check));
    EXPECT_NE(check, d1);

    std::string digest = "d", key = "k";
    EXPECT_FALSE(ssl::hmac_generate("", digest, key));
    EXPECT_EQ(digest, "d");
    EXPECT_EQ(key, "k");
}

}  // namespace
