#include <libtools/ssl/rand.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ssl = zorvane::libtools::ssl;

namespace {

TEST(rand_bytes, zero_length_fails_and_leaves_output)
{
    std::string s = "keep";
    std::vector<std::uint8_t> v(2, 9);
    std::uint8_t buf[1] = {5};
    EXPECT_FALSE(ssl::rand_bytes(s, 0));
    EXPECT_FALSE(ssl::rand_bytes(v, 0));
    EXPECT_FALSE(ssl::rand_bytes(buf, 0));
    EXPECT_FALSE(ssl::rand_bytes(nullptr, 4));
    EXPECT_EQ(s, "keep");
    EXPECT_EQ(v, std::vector<std::uint8_t>(2, 9));
    EXPECT_EQ(buf[0], 5);
}

TEST(rand_bytes, draws_of_the_asked_length_differ)
{
    std::string a, b;
    ASSERT_TRUE(ssl::rand_bytes(a, 64));
    ASSERT_TRUE(ssl::rand_bytes(b, 64));
    EXPECT_EQ(a.size(), 64u);
    EXPECT_NE(a, b);

    std::vector<std::uint8_t> v;
    ASSERT_TRUE(ssl::rand_bytes(v, 1));
    EXPECT_EQ(v.size(), 1u);

    std::uint8_t buf[32] = {};
    ASSERT_TRUE(ssl::rand_bytes(buf, sizeof buf));
    EXPECT_NE(std::string(reinterpret_cast<char*>(buf), sizeof buf), std::string(32, '\0'));
}

}  // namespace

#include <libtools/ssl/ssl.h>

namespace {

TEST(ssl_library, starts_without_seeding_and_twice)
{
    EXPECT_TRUE(zorvane::libtools::ssl::init());
    EXPECT_TRUE(zorvane::libtools::ssl::init());
    std::string bytes;
    EXPECT_TRUE(ssl::rand_bytes(bytes, 16));
    zorvane::libtools::ssl::cleanup();
}

}  // namespace
