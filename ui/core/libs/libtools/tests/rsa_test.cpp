#include <libtools/ssl/rsa.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace ssl = zorvane::libtools::ssl;
using bytes_t = std::vector<std::uint8_t>;

namespace {

// Keys are costly to make; each test process makes the ones it uses once.
const ssl::rsa_t& key_a()
{
    static const auto key = [] {
        auto k = std::make_unique<ssl::rsa_t>();
        EXPECT_TRUE(k->generate(2048));
        return k;
    }();
    return *key;
}

const ssl::rsa_t& key_b()
{
    static const auto key = [] {
        auto k = std::make_unique<ssl::rsa_t>();
        EXPECT_TRUE(k->generate(2048));
        return k;
    }();
    return *key;
}

std::unique_ptr<ssl::rsa_t> public_half(const ssl::rsa_t& key)
{
    bytes_t der;
    EXPECT_TRUE(key.public_key_der(der));
    auto pub = std::make_unique<ssl::rsa_t>();
    EXPECT_TRUE(pub->load_public_key(der));
    return pub;
}

bytes_t pattern(std::size_t n)
{
    bytes_t v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<std::uint8_t>(i % 3 == 0 ? 0 : i * 31);
    return v;
}

TEST(rsa, block_layout_follows_the_plaintext_length)
{
    struct case_t {
        std::size_t length;
        std::size_t blocks;
    };
    const case_t cases[] = {{1, 1}, {244, 1}, {245, 1}, {246, 2}, {300, 2}, {490, 2}, {491, 3}};
    const auto& key = key_a();
    const auto pub = public_half(key);
    ASSERT_EQ(key.key_size(), 256u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        const bytes_t plain = pattern(c.length);

        const ssl::sized_buffer_t signed_blocks = key.private_encrypt(plain);
        EXPECT_EQ(signed_blocks.size, c.length);
        EXPECT_EQ(signed_blocks.data.size(), c.blocks * 256);
        EXPECT_EQ(pub->public_decrypt(signed_blocks), plain);

        const ssl::sized_buffer_t sealed = pub->public_encrypt(plain);
        EXPECT_EQ(sealed.size, c.length);
        EXPECT_EQ(sealed.data.size(), c.blocks * 256);
        EXPECT_EQ(key.private_decrypt(sealed), plain);
    }
    const std::string text = "string form";
    const auto from_text = key.private_encrypt(text);
    const auto opened = pub->public_decrypt(from_text);
    EXPECT_EQ(std::string(opened.begin(), opened.end()), text);
    const auto sealed_text = pub->public_encrypt(text);
    const auto unsealed = key.private_decrypt(sealed_text);
    EXPECT_EQ(std::string(unsealed.begin(), unsealed.end()), text);
}

TEST(rsa, empty_plaintext_gives_an_empty_record)
{
    const auto out = key_a().private_encrypt(bytes_t{});
    EXPECT_EQ(out.size, 0u);
    EXPECT_TRUE(out.data.empty());
    EXPECT_TRUE(key_a().public_decrypt(out).empty());
}

TEST(rsa, damaged_or_foreign_blocks_open_to_nothing)
{
    const auto& key = key_a();
    const ssl::sized_buffer_t good = key.private_encrypt(pattern(300));
    ASSERT_EQ(good.data.size(), 512u);
    const auto other_pub = public_half(key_b());

    struct case_t {
        const char* what;
        ssl::sized_buffer_t record;
        const ssl::rsa_t* opener;
    };
    auto altered = [&](std::size_t at) {
        auto r = good;
        r.data[at] = static_cast<char>(r.data[at] ^ 0x01);
        return r;
    };
    auto with_size = [&](std::uint32_t size) {
        auto r = good;
        r.size = size;
        return r;
    };
    auto with_data = [&](std::string data) {
        auto r = good;
        r.data = std::move(data);
        return r;
    };
    const case_t cases[] = {
        {"another key's public half", good, other_pub.get()},
        {"altered first block", altered(10), &key},
        {"altered last byte of the second block", altered(511), &key},
        {"size past the decrypted bytes", with_size(491), &key},
        {"data not a multiple of the block size", with_data(good.data.substr(0, 511)), &key},
        {"data one byte too long", with_data(good.data + '\0'), &key},
        {"no data", with_data(""), &key},
        {"blocks sealed with the public key", key.public_encrypt(pattern(300)), &key},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(c.opener->public_decrypt(c.record).empty());
    }
    // A private decrypt refuses signed blocks too.
    EXPECT_TRUE(key.private_decrypt(good).empty());
    // The largest size the blocks carry is still accepted.
    EXPECT_EQ(key.public_decrypt(with_size(490)).size(), 490u);
    EXPECT_EQ(key.public_decrypt(with_size(5)), pattern(5));
}

TEST(rsa, block_that_carries_fewer_bytes_is_refused)
{
    // A well-formed signature block around 10 bytes instead of 245.
    const auto& key = key_a();
    bytes_t der;
    ASSERT_TRUE(key.private_key_der(der));
    const unsigned char* p = der.data();
    EVP_PKEY* raw = d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(der.size()));
    ASSERT_NE(raw, nullptr);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(raw, EVP_PKEY_free);
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
        EVP_PKEY_CTX_new_from_pkey(nullptr, pkey.get(), nullptr), EVP_PKEY_CTX_free);
    ASSERT_EQ(EVP_PKEY_sign_init(ctx.get()), 1);
    ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING), 1);
    const unsigned char short_chunk[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    std::string block(256, '\0');
    std::size_t len = block.size();
    ASSERT_EQ(
        EVP_PKEY_sign(ctx.get(), reinterpret_cast<unsigned char*>(block.data()), &len, short_chunk, sizeof short_chunk),
        1);
    ASSERT_EQ(len, 256u);
    EXPECT_TRUE(key.public_decrypt(ssl::sized_buffer_t{10, block}).empty());
}

TEST(rsa, a_key_is_set_only_once)
{
    bytes_t first_der;
    bytes_t other_der;
    ASSERT_TRUE(key_a().private_key_der(first_der));
    ASSERT_TRUE(key_b().private_key_der(other_der));

    ssl::rsa_t key;
    ASSERT_TRUE(key.load_private_key(first_der));
    EXPECT_FALSE(key.load_private_key(other_der));
    EXPECT_FALSE(key.generate(1024));
    bytes_t pub_der;
    ASSERT_TRUE(key_b().public_key_der(pub_der));
    EXPECT_FALSE(key.load_public_key(pub_der));

    bytes_t now;
    ASSERT_TRUE(key.private_key_der(now));
    EXPECT_EQ(now, first_der);
}

TEST(rsa, keys_travel_as_der_and_pem)
{
    const auto& key = key_a();
    bytes_t priv_der, pub_der;
    ASSERT_TRUE(key.private_key_der(priv_der));
    ASSERT_TRUE(key.public_key_der(pub_der));
    EXPECT_EQ(pub_der.size(), 270u);  // PKCS#1 RSAPublicKey of a 2048-bit key, exponent 65537

    ssl::rsa_t from_der;
    ASSERT_TRUE(from_der.load_private_key(priv_der));
    bytes_t again;
    ASSERT_TRUE(from_der.public_key_der(again));
    EXPECT_EQ(again, pub_der);

    // PEM forms made by OpenSSL's own writers.
    const unsigned char* p = priv_der.data();
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(priv_der.size())), EVP_PKEY_free);
    ASSERT_TRUE(pkey);
    auto pem_of = [&](auto writer) {
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
        EXPECT_EQ(writer(bio.get(), pkey.get()), 1);
        char* data = nullptr;
        const long n = BIO_get_mem_data(bio.get(), &data);
        return std::string(data, static_cast<std::size_t>(n));
    };
    const std::string priv_pem = pem_of(
        [](BIO* b, EVP_PKEY* k) { return PEM_write_bio_PrivateKey(b, k, nullptr, nullptr, 0, nullptr, nullptr); });
    const std::string spki_pem = pem_of([](BIO* b, EVP_PKEY* k) { return PEM_write_bio_PUBKEY(b, k); });

    ssl::rsa_t from_pem;
    ASSERT_TRUE(from_pem.load_private_key(priv_pem));
    ASSERT_TRUE(from_pem.public_key_der(again));
    EXPECT_EQ(again, pub_der);

    ssl::rsa_t pub_from_pem;
    ASSERT_TRUE(pub_from_pem.load_public_key(spki_pem));
    ASSERT_TRUE(pub_from_pem.public_key_der(again));
    EXPECT_EQ(again, pub_der);
    // A public key cannot sign or give a private DER.
    EXPECT_FALSE(pub_from_pem.private_key_der(again));
    EXPECT_TRUE(pub_from_pem.private_encrypt(pattern(10)).data.empty());
}

TEST(rsa, unusable_key_bytes_are_refused)
{
    bytes_t pub_der, priv_der;
    ASSERT_TRUE(key_a().public_key_der(pub_der));
    ASSERT_TRUE(key_a().private_key_der(priv_der));
    struct case_t {
        const char* what;
        bytes_t der;
        bool as_private;
    };
    auto trailing = [](bytes_t v) {
        v.push_back(0);
        return v;
    };
    auto cut = [](bytes_t v) {
        v.resize(v.size() / 2);
        return v;
    };
    const case_t cases[] = {
        {"empty private", {}, true},
        {"empty public", {}, false},
        {"garbage", {0x30, 0x03, 0x02, 0x01}, true},
        {"cut private", cut(priv_der), true},
        {"cut public", cut(pub_der), false},
        {"private with a trailing byte", trailing(priv_der), true},
        {"public with a trailing byte", trailing(pub_der), false},
        {"public bytes as a private key", pub_der, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ssl::rsa_t key;
        EXPECT_FALSE(c.as_private ? key.load_private_key(c.der) : key.load_public_key(c.der));
        EXPECT_EQ(key.key_size(), 0u);
    }
    ssl::rsa_t key;
    EXPECT_FALSE(key.load_private_key(std::string("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n")));
    EXPECT_FALSE(key.load_public_key(std::string("not a key")));
}

TEST(rsa, object_without_key_does_nothing)
{
    const ssl::rsa_t key;
    bytes_t der;
    EXPECT_EQ(key.key_size(), 0u);
    EXPECT_FALSE(key.public_key_der(der));
    EXPECT_FALSE(key.private_key_der(der));
    EXPECT_TRUE(key.public_encrypt(pattern(5)).data.empty());
    EXPECT_TRUE(key.private_encrypt(pattern(5)).data.empty());
    EXPECT_TRUE(key.public_decrypt(key_a().private_encrypt(pattern(5))).empty());
    EXPECT_TRUE(key.private_decrypt(ssl::sized_buffer_t{5, std::string(256, 'x')}).empty());
}

}  // namespace

namespace {

TEST(rsa, failures_leave_no_errors_behind)
{
    ERR_clear_error();
    ERR_raise(ERR_LIB_USER, 1);  // someone else's error, queued before
    const unsigned long before = ERR_peek_last_error();

    ssl::rsa_t key;
    EXPECT_FALSE(key.load_private_key(bytes_t{0x30, 0x03, 0x02, 0x01, 0x00}));
    EXPECT_FALSE(
        key.load_public_key(std::string("-----BEGIN RSA PUBLIC KEY-----\nAA==\n-----END RSA PUBLIC KEY-----\n")));
    const auto other_pub = public_half(key_b());
    EXPECT_TRUE(other_pub->public_decrypt(key_a().private_encrypt(pattern(20))).empty());
    EXPECT_TRUE(key_a().private_decrypt(ssl::sized_buffer_t{5, std::string(256, 'x')}).empty());

    EXPECT_EQ(ERR_peek_last_error(), before);
    ERR_get_error();
    EXPECT_EQ(ERR_peek_error(), 0u);
}

}  // namespace
