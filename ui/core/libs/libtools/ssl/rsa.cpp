/*
 * Holds one RSA key and runs block-wise PKCS#1 v1.5 operations with it through OpenSSL's EVP
 * calls. Generating or loading builds an EVP_PKEY, and set_key stores it in the object, which
 * frees it on destruction. The public encrypt and decrypt methods forward to one shared routine
 * for each direction, and an op_t value picks the key half to use. A longer plaintext is split
 * into equal chunks, and its true length travels in the size field so that decrypt can cut the
 * zero fill off again.
 */
#include <libtools/ssl/rsa.h>

#include <libtools/ssl/error_mark.h>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/decoder.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <climits>
#include <limits>
#include <memory>

namespace zorvane::libtools::ssl {

namespace {

// The padding takes at least 11 bytes of a block: two leading bytes, eight or more of fill and a
// zero separator. With a 2048-bit key k is 256, so a block carries 245 bytes.
constexpr std::size_t pkcs1_overhead = 11;

struct pkey_ctx_free_t {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using pkey_ctx_ptr_t = std::unique_ptr<EVP_PKEY_CTX, pkey_ctx_free_t>;

struct bio_free_t {
    void operator()(BIO* b) const { BIO_free(b); }
};
using bio_ptr_t = std::unique_ptr<BIO, bio_free_t>;

// A decoded key is kept only when it is RSA and the DER held nothing else.
EVP_PKEY* checked(EVP_PKEY* key, const unsigned char* p, const unsigned char* end)
{
    // The d2i calls move p past what they read, so trailing bytes leave p short of end. The PEM
    // loaders pass null for both pointers, which leaves just the key type to test. A rejected key
    // is freed here because the caller gets no other handle to it.
    if (key != nullptr && (p != end || !EVP_PKEY_is_a(key, "RSA"))) {
        EVP_PKEY_free(key);
        return nullptr;
    }
    return key;
}

bool write_der(EVP_PKEY* key, bool private_part, std::vector<std::uint8_t>& der)
{
    if (key == nullptr)
        return false;
    const error_mark_t mark;
    unsigned char* buf = nullptr;
    // With buf null, i2d allocates the output itself, so it has to go back through OPENSSL_free
    // once copied.
    const int n = private_part ? i2d_PrivateKey(key, &buf) : i2d_PublicKey(key, &buf);
    if (n <= 0 || buf == nullptr)
        return false;
    der.assign(buf, buf + n);
    OPENSSL_free(buf);
    return true;
}

}  // namespace

rsa_t::~rsa_t() { EVP_PKEY_free(key_); }

bool rsa_t::set_key(EVP_PKEY* key)
{
    // Takes ownership of key and overwrites key_ without freeing it, so callers must first check
    // that key_ is null. A failed decode arrives here as null and becomes false, which lets the
    // loaders pass on the result of checked directly.
    if (key == nullptr)
        return false;
    key_ = key;
    return true;
}

bool rsa_t::generate(int bits)
{
    if (key_ != nullptr || bits <= 0)
        return false;
    const error_mark_t mark;
    pkey_ctx_ptr_t ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    std::unique_ptr<BIGNUM, decltype(&BN_free)> exponent(BN_new(), BN_free);
    // The keygen init has to come before the size and exponent are set, as both apply to the
    // operation it selects. The set1 call copies the exponent, so the local BIGNUM can be freed on
    // return.
    if (!ctx || !exponent || BN_set_word(exponent.get(), RSA_F4) != 1 || EVP_PKEY_keygen_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), bits) != 1 ||
        EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), exponent.get()) != 1)
        return false;
    EVP_PKEY* key = nullptr;
    if (EVP_PKEY_generate(ctx.get(), &key) != 1)
        return false;
    return set_key(key);
}

bool rsa_t::load_private_key(const std::vector<std::uint8_t>& der)
{
    // d2i takes its length as a long, and the bound keeps the cast below from changing the value.
    if (key_ != nullptr || der.empty() || der.size() > LONG_MAX)
        return false;
    const error_mark_t mark;
    const unsigned char* p = der.data();
    EVP_PKEY* key = d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(der.size()));
    return set_key(checked(key, p, der.data() + der.size()));
}

bool rsa_t::load_private_key(const std::string& pem)
{
    if (key_ != nullptr || pem.empty() || pem.size() > INT_MAX)
        return false;
    const error_mark_t mark;
    // The BIO reads the text in place without copying it, so pem must outlive the BIO, as it does
    // within this call.
    bio_ptr_t bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio)
        return false;
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr);
    return set_key(checked(key, nullptr, nullptr));
}

bool rsa_t::load_public_key(const std::vector<std::uint8_t>& der)
{
    if (key_ != nullptr || der.empty() || der.size() > LONG_MAX)
        return false;
    const error_mark_t mark;
    const unsigned char* p = der.data();
    EVP_PKEY* key = d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(der.size()));
    return set_key(checked(key, p, der.data() + der.size()));
}

bool rsa_t::load_public_key(const std::string& pem)
{
    if (key_ != nullptr || pem.empty())
        return false;
    const error_mark_t mark;
    EVP_PKEY* key = nullptr;
    // The null structure argument lets the decoder accept either PEM layout of a public key. The
    // context writes its result through &key, so key has to stay in scope until decoding is done.
    OSSL_DECODER_CTX* dctx =
        OSSL_DECODER_CTX_new_for_pkey(&key, "PEM", nullptr, "RSA", EVP_PKEY_PUBLIC_KEY, nullptr, nullptr);
    if (dctx == nullptr)
        return false;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(pem.data());
    std::size_t left = pem.size();
    const bool ok = OSSL_DECODER_from_data(dctx, &p, &left) == 1;
    OSSL_DECODER_CTX_free(dctx);
    if (!ok) {
        // Frees whatever a failed decode may have left behind; EVP_PKEY_free accepts null.
        EVP_PKEY_free(key);
        return false;
    }
    return set_key(checked(key, nullptr, nullptr));
}

bool rsa_t::private_key_der(std::vector<std::uint8_t>& der) const { return write_der(key_, true, der); }

bool rsa_t::public_key_der(std::vector<std::uint8_t>& der) const { return write_der(key_, false, der); }

std::size_t rsa_t::key_size() const
{
    if (key_ == nullptr)
        return 0;
    const int n = EVP_PKEY_get_size(key_);
    // A missing key or an error gives 0, which encrypt and decrypt refuse in their first check.
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

sized_buffer_t rsa_t::public_encrypt(const std::string& plain) const
{
    return encrypt(op_t::public_encrypt_k, reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size());
}

sized_buffer_t rsa_t::public_encrypt(const std::vector<std::uint8_t>& plain) const
{
    return encrypt(op_t::public_encrypt_k, plain.data(), plain.size());
}

sized_buffer_t rsa_t::private_encrypt(const std::string& plain) const
{
    return encrypt(op_t::private_encrypt_k, reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size());
}

sized_buffer_t rsa_t::private_encrypt(const std::vector<std::uint8_t>& plain) const
{
    return encrypt(op_t::private_encrypt_k, plain.data(), plain.size());
}

std::vector<std::uint8_t> rsa_t::public_decrypt(const sized_buffer_t& cipher) const
{
    return decrypt(op_t::public_decrypt_k, cipher);
}

std::vector<std::uint8_t> rsa_t::private_decrypt(const sized_buffer_t& cipher) const
{
    return decrypt(op_t::private_decrypt_k, cipher);
}

namespace {

// One context set up for one direction with PKCS#1 v1.5 padding. Signing and
// recovering without a digest are OpenSSL's raw private-encrypt and public-decrypt.
pkey_ctx_ptr_t make_ctx(EVP_PKEY* key, bool encrypting, bool with_private)
{
    pkey_ctx_ptr_t ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    if (!ctx)
        return {};
    int rc = 0;
    // Public encryption pads with random bytes, so the same text gives a different block each
    // time, while the private form uses fixed padding and repeats. What one key half encrypts, the
    // other must open.
    if (encrypting)
        rc = with_private ? EVP_PKEY_sign_init(ctx.get()) : EVP_PKEY_encrypt_init(ctx.get());
    else
        rc = with_private ? EVP_PKEY_decrypt_init(ctx.get()) : EVP_PKEY_verify_recover_init(ctx.get());
    if (rc != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1)
        return {};
    return ctx;
}

}  // namespace

sized_buffer_t rsa_t::encrypt(op_t op, const std::uint8_t* plain, std::size_t length) const
{
    const std::size_t k = key_size();
    // key_size is 0 without a key, so the test on k covers that case and also keeps k - 11 from
    // wrapping below zero. The upper bound on length comes from the 32-bit size field.
    if (length == 0 || k <= pkcs1_overhead || length > std::numeric_limits<std::uint32_t>::max())
        return {};
    const error_mark_t mark;
    const bool with_private = op == op_t::private_encrypt_k;
    pkey_ctx_ptr_t ctx = make_ctx(key_, true, with_private);
    if (!ctx)
        return {};
    const std::size_t chunk = k - pkcs1_overhead;
    // Rounds up to whole blocks. With k = 256 and chunk = 245, a text of 300 bytes gives (300 +
    // 244) / 245 = 2 blocks, so data has 512 bytes and size is 300.
    const std::size_t blocks = (length + chunk - 1) / chunk;
    sized_buffer_t out;
    out.size = static_cast<std::uint32_t>(length);
    out.data.resize(blocks * k);
    std::vector<std::uint8_t> piece(chunk);
    for (std::size_t i = 0; i < blocks; ++i) {
        const std::size_t from = i * chunk;
        const std::size_t n = std::min(chunk, length - from);
        // piece is reused, so the fill also clears what the previous chunk left. In the example
        // above the second chunk has 55 bytes of text and 190 zeros. Passing a full chunk each
        // time is what lets decrypt insist on one length.
        std::fill(std::copy(plain + from, plain + from + n, piece.begin()), piece.end(), 0);
        auto* block = reinterpret_cast<unsigned char*>(out.data.data()) + i * k;
        // written holds the room on entry and the length produced on return, so it is set anew for
        // each block.
        std::size_t written = k;
        const int rc = with_private ? EVP_PKEY_sign(ctx.get(), block, &written, piece.data(), chunk)
                                    : EVP_PKEY_encrypt(ctx.get(), block, &written, piece.data(), chunk);
        if (rc != 1 || written != k)
            return {};
    }
    return out;
}

std::vector<std::uint8_t> rsa_t::decrypt(op_t op, const sized_buffer_t& cipher) const
{
    const std::size_t k = key_size();
    if (k <= pkcs1_overhead || cipher.data.empty() || cipher.data.size() % k != 0)
        return {};
    const std::size_t chunk = k - pkcs1_overhead;
    const std::size_t blocks = cipher.data.size() / k;
    // Tested before any key operation: a larger size would make the last resize append zeros that
    // never came from the cipher. Two blocks with k = 256 allow a size up to 490.
    if (cipher.size > blocks * chunk)
        return {};
    const error_mark_t mark;
    const bool with_private = op == op_t::private_decrypt_k;
    pkey_ctx_ptr_t ctx = make_ctx(key_, false, with_private);
    if (!ctx)
        return {};
    std::vector<std::uint8_t> out(blocks * chunk);
    // Has room for a whole block, more than the chunk that is kept; got reports how much was
    // really opened.
    std::vector<std::uint8_t> piece(k);
    for (std::size_t i = 0; i < blocks; ++i) {
        const auto* block = reinterpret_cast<const unsigned char*>(cipher.data.data()) + i * k;
        std::size_t got = piece.size();
        const int rc = with_private ? EVP_PKEY_decrypt(ctx.get(), piece.data(), &got, block, k)
                                    : EVP_PKEY_verify_recover(ctx.get(), piece.data(), &got, block, k);
        if (rc != 1 || got != chunk)
            return {};
        std::copy(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(chunk),
                  out.begin() + static_cast<std::ptrdiff_t>(i * chunk));
    }
    // Drops the zero fill of the last chunk. A size of 0 gives an empty vector, the same result as
    // a failure.
    out.resize(cipher.size);
    return out;
}

}  // namespace zorvane::libtools::ssl
