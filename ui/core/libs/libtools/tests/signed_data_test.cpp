/*
 * Checks that a payload sealed with a private RSA key opens with the matching public key file, and
 * that anything altered, torn or signed by another key yields an empty string. A container is
 * base64 text around an outer record, whose data holds the RSA blocks; these open into an inner
 * record with the payload's length and its LZ4 block. The fixture makes two key pairs and a
 * temporary folder once and shares them between the tests. Its helpers peel a container layer by
 * layer or seal a hand-made inner record, so a test can damage one layer and leave the others
 * good.
 */
#include <libtools/ssl/signed_data.h>

#include <libtools/base64/base64.h>
#include <libtools/ssl/rsa.h>
#include <libtools/ssl/sized_buffer.h>

#include <lz4.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace ssl = zorvane::libtools::ssl;
namespace b64 = zorvane::libtools::base64;
namespace fs = std::filesystem;
using bytes_t = std::vector<std::uint8_t>;

namespace {

// A signing key pair made for the test run, its public half in a key file.
class signed_data : public ::testing::Test {
protected:
    // Runs once for the whole suite, because generating 2048-bit RSA keys is slow. The members are
    // static for that reason, and the tests must treat the keys and key_file as read-only.
    static void SetUpTestSuite()
    {
        signer = std::make_unique<ssl::rsa_t>();
        ASSERT_TRUE(signer->generate(2048));
        ASSERT_TRUE(signer->private_key_der(private_der));
        other = std::make_unique<ssl::rsa_t>();
        ASSERT_TRUE(other->generate(2048));
        ASSERT_TRUE(other->private_key_der(other_private_der));

        std::string tmpl = (fs::temp_directory_path() / "libtools_signed_XXXXXX").string();
        // mkdtemp replaces the six X characters in place, so it needs a writable buffer, and tmpl
        // holds the real folder name only after the call.
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        bytes_t pub;
        ASSERT_TRUE(signer->public_key_der(pub));
        key_file = write_file("signer.der", std::string(pub.begin(), pub.end()));
    }

    static void TearDownTestSuite()
    {
        std::error_code ec;
        // The overload with an error code does not throw, so a folder that cannot be removed does
        // not stop the keys from being released below.
        fs::remove_all(dir_, ec);
        signer.reset();
        other.reset();
    }

    static std::string write_file(const std::string& name, const std::string& content)
    {
        const fs::path path = fs::path(dir_) / name;
        // The stream is a temporary that closes at the end of this statement, so the content is
        // written out before the caller gets the path.
        std::ofstream(path, std::ios::binary) << content;
        return path.string();
    }

    // Goes two levels up from the data folder and into keys: without ZV_TEST_DATA,
    // "tests/data/../../keys/signed_data_public.pem" becomes "keys/signed_data_public.pem",
    // relative to the working directory.
    static std::string shipped_pem_path()
    {
        const char* data = std::getenv("ZV_TEST_DATA");
        return (fs::path(data ? data : "tests/data") / ".." / ".." / "keys" / "signed_data_public.pem")
            .lexically_normal()
            .string();
    }

    // The layers of a container, opened with the test key.
    static ssl::sized_buffer_t outer_of(const std::string& text)
    {
        ssl::sized_buffer_t outer;
        EXPECT_TRUE(outer.parse(b64::decode(text)));
        return outer;
    }

    static ssl::sized_buffer_t inner_of(const std::string& text)
    {
        ssl::rsa_t pub;
        bytes_t der;
        EXPECT_TRUE(signer->public_key_der(der));
        EXPECT_TRUE(pub.load_public_key(der));
        // Opening the RSA blocks with the public half gives back the serialized inner record,
        // which is then parsed without touching the compressed data in it.
        const bytes_t inner_bytes = pub.public_decrypt(outer_of(text));
        ssl::sized_buffer_t inner;
        EXPECT_TRUE(inner.parse(inner_bytes.data(), inner_bytes.size()));
        return inner;
    }

    // A container around an inner record of the caller's making.
    static std::string seal(const ssl::sized_buffer_t& inner)
    {
        // Uses the real signing key, so a container made here passes the key check and any refusal
        // comes from the inner record itself.
        return b64::encode(signer->private_encrypt(inner.serialize()).serialize());
    }

    static inline std::unique_ptr<ssl::rsa_t> signer;
    static inline std::unique_ptr<ssl::rsa_t> other;
    static inline bytes_t private_der;
    static inline bytes_t other_private_der;
    static inline std::string dir_;
    static inline std::string key_file;
};

TEST_F(signed_data, payload_comes_back_byte_for_byte)
{
    std::string random_bytes(5000, '\0');
    // A fixed seed gives the same bytes on each run, so a failure can be repeated. The byte is
    // taken from bit 16 upwards because the low bits of such a generator repeat after short
    // periods.
    unsigned seed = 12345;
    for (auto& c : random_bytes) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 16);
    }
    struct case_t {
        const char* what;
        std::string payload;
    };
    const case_t cases[] = {
        {"one byte", "x"},
        {"json text", R"({"hosts":["198.51.100.7","evil.example"]})"},
        {"zero bytes", std::string(300, '\0')},
        {"incompressible bytes over many blocks", random_bytes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = ssl::encode_signed_data(c.payload, private_der);
        ASSERT_FALSE(text.empty());
        // The text has to be a single line, since the decoder turns down base64 that is split over
        // lines.
        EXPECT_EQ(text.find('\n'), std::string::npos);
        EXPECT_EQ(ssl::decode_signed_data(text, key_file), c.payload);
    }
}

TEST_F(signed_data, inner_field_keeps_the_bound_length_with_zero_tail)
{
    const std::string payload(300, 'a');
    const std::string text = ssl::encode_signed_data(payload, private_der);
    const ssl::sized_buffer_t inner = inner_of(text);
    EXPECT_EQ(inner.size, 300u);
    ASSERT_EQ(inner.data.size(), 317u);  // 300 + 300 / 255 + 16
    // The compressed block is a few bytes; the rest of the field is zero.
    const std::size_t last = inner.data.find_last_not_of('\0');
    ASSERT_NE(last, std::string::npos);
    EXPECT_LT(last, 40u);
    EXPECT_EQ(ssl::decode_signed_data(text, key_file), payload);

    // The outer size is the inner record's length; blocks of 256 bytes.
    const ssl::sized_buffer_t outer = outer_of(text);
    // The inner record takes 323 bytes here: 3 for the size field, 3 for the tag and length of the
    // data, and 317 of data. The RSA blocks are longer than that, so the outer size tells where
    // the record ends.
    EXPECT_EQ(outer.size, inner.serialize().size());
    EXPECT_EQ(outer.data.size() % 256, 0u);
}

TEST_F(signed_data, containers_that_must_not_open)
{
    const std::string good = ssl::encode_signed_data("the payload", private_der);
    ASSERT_EQ(ssl::decode_signed_data(good, key_file), "the payload");

    auto reencode = [](ssl::sized_buffer_t outer) { return b64::encode(outer.serialize()); };
    auto altered_block = [&] {
        // Each alteration starts from a newly opened copy of the good container, so the cases do
        // not add up.
        auto outer = outer_of(good);
        outer.data[100] = static_cast<char>(outer.data[100] ^ 0x40);
        return reencode(outer);
    };
    auto outer_size = [&](std::uint32_t size) {
        auto outer = outer_of(good);
        // The size stands outside the RSA blocks, so it can be changed while the blocks still
        // open.
        outer.size = size;
        return reencode(outer);
    };
    // The most that the blocks can hold, at 245 bytes in each block of 256. "the payload" fits in
    // one block, so the case asks for 246 bytes.
    const std::uint32_t decrypted = 245 * static_cast<std::uint32_t>(outer_of(good).data.size() / 256);
    std::string bad_char = good;
    bad_char[5] = '*';

    // Read as LZ4, the first 0x7f calls for 7 literals, and the next two bytes form a match offset
    // of 32639, far before the start of the output.
    ssl::sized_buffer_t garbage_block{20, std::string(20, '\x7f')};
    // Sixteen bytes is the worst-case length for an empty payload (0 + 0 / 255 + 16), so the field
    // itself is as expected and it is the zero size that is refused.
    ssl::sized_buffer_t empty_payload{0, std::string(16, '\0')};
    ssl::sized_buffer_t short_block{50, std::string("\x40hello")};  // block promises literals it lacks
    struct case_t {
        const char* what;
        std::string text;
    };
    const case_t cases[] = {
        {"signed with another key", ssl::encode_signed_data("the payload", other_private_der)},
        {"altered cipher block", altered_block()},
        {"outer size past the decrypted bytes", outer_size(decrypted + 1)},
        {"outer size cutting the inner record", outer_size(3)},
        {"not base64", "this is not base64!"},
        {"base64 with a foreign character", bad_char},
        {"base64 split over lines", good.substr(0, 8) + "\n" + good.substr(8)},
        {"empty text", ""},
        {"base64 of bytes that are no record", b64::encode(std::string("\x12\x7f", 2))},
        {"malformed compressed block", seal(garbage_block)},
        {"truncated compressed block", seal(short_block)},
        {"empty payload", seal(empty_payload)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The decoder reports each refusal as an empty string, which is also why an empty payload
        // could not be told from a failure.
        EXPECT_EQ(ssl::decode_signed_data(c.text, key_file), "");
    }
}

TEST_F(signed_data, encoder_refuses_empty_payload_and_bad_keys)
{
    EXPECT_EQ(ssl::encode_signed_data("", private_der), "");
    EXPECT_EQ(ssl::encode_signed_data("x", {}), "");
    EXPECT_EQ(ssl::encode_signed_data("x", bytes_t{0x30, 0x00}), "");
    bytes_t public_der;
    ASSERT_TRUE(signer->public_key_der(public_der));
    // The public half belongs to a good key pair but cannot sign, so it is refused like a missing
    // or unreadable key.
    EXPECT_EQ(ssl::encode_signed_data("x", public_der), "");
}

TEST_F(signed_data, key_file_setting)
{
    const std::string text = ssl::encode_signed_data("payload", private_der);
    // The built-in key is not the test key, so it opens nothing made here.
    EXPECT_EQ(ssl::decode_signed_data(text), "");
    EXPECT_EQ(ssl::decode_signed_data(text, ""), "");

    bytes_t other_pub;
    ASSERT_TRUE(other->public_key_der(other_pub));
    struct case_t {
        const char* what;
        std::string path;
    };
    // The container is good in each row and only the key file is at fault. One row holds a
    // readable key of the right kind that simply did not sign this text.
    const case_t cases[] = {
        {"missing file", (fs::path(dir_) / "absent.der").string()},
        {"empty file", write_file("empty.der", "")},
        {"garbage file", write_file("garbage.pem", "-----BEGIN RSA PUBLIC KEY-----\nzz\n")},
        {"another key's file", write_file("other.der", std::string(other_pub.begin(), other_pub.end()))},
        {"a folder", dir_},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ssl::decode_signed_data(text, c.path), "");
    }
}

TEST_F(signed_data, shipped_key_file_is_the_built_in_key)
{
    std::ifstream in(shipped_pem_path(), std::ios::binary);
    ASSERT_TRUE(in) << shipped_pem_path();
    const std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ssl::rsa_t key;
    // The same loader takes PEM text here and DER bytes elsewhere. Comparing the DER form below
    // keeps line breaks and headers in the file from mattering.
    ASSERT_TRUE(key.load_public_key(pem));
    EXPECT_EQ(key.key_size(), 256u);
    bytes_t der;
    ASSERT_TRUE(key.public_key_der(der));
    // Both the size and the bytes are checked, so a key of another length is reported as such
    // before the full comparison.
    EXPECT_EQ(der.size(), 270u);
    EXPECT_EQ(der, ssl::builtin_signed_data_key());

    ssl::rsa_t builtin;
    EXPECT_TRUE(builtin.load_public_key(ssl::builtin_signed_data_key()));
}

}  // namespace
