/*
 * Converts bytes to unbroken base64 text and back by pushing an OpenSSL base64 filter onto a
 * memory BIO. Encoding writes through the filter and copies what gathered in the sink; decoding
 * checks the text first, reads through the filter and then checks the length. The string overloads
 * wrap the byte ones. Empty input and failure both give an empty result, so callers cannot tell
 * them apart by the result alone.
 */
#include <libtools/base64/base64.h>

#include <libtools/ssl/error_mark.h>

#include <openssl/bio.h>
#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <memory>

namespace zorvane::libtools::base64 {

namespace {

struct bio_free_all_t {
    void operator()(BIO* b) const { BIO_free_all(b); }
};
using bio_ptr_t = std::unique_ptr<BIO, bio_free_all_t>;

bool in_alphabet(std::uint8_t c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// OpenSSL's filter skips or half-decodes what it does not understand; the text
// is checked first so that a damaged text never yields a partial result.
bool is_well_formed(const std::uint8_t* text, std::size_t size)
{
    // Needs a non-zero size: a multiple of four then means at least four bytes, which keeps the
    // reads at size - 1 and size - 2 in bounds.
    if (size % 4 != 0)
        return false;
    std::size_t pad = 0;
    // Only a trailing '=' or '==' counts as padding: "QQ==" leaves "QQ" to check, while "Q=Q="
    // fails on its second character.
    if (text[size - 1] == '=')
        pad = text[size - 2] == '=' ? 2 : 1;
    for (std::size_t i = 0; i < size - pad; ++i)
        if (!in_alphabet(text[i]))
            return false;
    return true;
}

template <class Out>
Out copy_out(BIO* mem)
{
    char* p = nullptr;
    const long n = BIO_get_mem_data(mem, &p);
    if (n <= 0 || p == nullptr)
        return {};
    return Out(p, p + n);
}

}  // namespace

std::vector<std::uint8_t> encode(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return {};
    const ssl::error_mark_t mark;
    bio_ptr_t chain(BIO_new(BIO_f_base64()));
    BIO* sink = BIO_new(BIO_s_mem());
    if (!chain || sink == nullptr) {
        // The sink is not yet pushed onto the chain, so the chain's deleter would not free it.
        BIO_free(sink);
        return {};
    }
    // Without this flag the filter breaks its output into lines.
    BIO_set_flags(chain.get(), BIO_FLAGS_BASE64_NO_NL);
    BIO_push(chain.get(), sink);
    std::size_t done = 0;
    while (done < size) {
        const int piece = static_cast<int>(std::min<std::size_t>(size - done, INT_MAX / 2));
        if (BIO_write(chain.get(), data + done, piece) != piece)
            return {};
        done += static_cast<std::size_t>(piece);
    }
    // The flush writes the last incomplete group with its padding; without it the tail of the text
    // would be missing.
    if (BIO_flush(chain.get()) != 1)
        return {};
    return copy_out<std::vector<std::uint8_t>>(sink);
}

std::string encode(const std::string& data)
{
    const auto out = encode(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
    return std::string(out.begin(), out.end());
}

std::vector<std::uint8_t> decode(const std::uint8_t* text, std::size_t size)
{
    // The zero test must come before is_well_formed, and the upper bound keeps the cast to int
    // below from overflowing.
    if (size == 0 || size > INT_MAX || !is_well_formed(text, size))
        return {};
    const ssl::error_mark_t mark;
    bio_ptr_t chain(BIO_new(BIO_f_base64()));
    BIO* source = BIO_new_mem_buf(text, static_cast<int>(size));
    if (!chain || source == nullptr) {
        BIO_free(source);
        return {};
    }
    BIO_set_flags(chain.get(), BIO_FLAGS_BASE64_NO_NL);
    BIO_push(chain.get(), source);
    std::vector<std::uint8_t> out;
    out.reserve(size / 4 * 3);
    std::uint8_t piece[512];
    for (;;) {
        const int n = BIO_read(chain.get(), piece, sizeof piece);
        if (n <= 0)
            break;
        out.insert(out.end(), piece, piece + n);
    }
    // A well-formed text decodes to exactly this many bytes; anything else is a fault.
    std::size_t expected = size / 4 * 3;
    // For "QUI=" this gives 3 - 1 = 2 bytes, for "QQ==" 3 - 2 = 1.
    if (text[size - 1] == '=')
        expected -= text[size - 2] == '=' ? 2 : 1;
    if (out.size() != expected)
        return {};
    return out;
}

std::string decode(const std::string& text)
{
    const auto out = decode(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    return std::string(out.begin(), out.end());
}

}  // namespace zorvane::libtools::base64
