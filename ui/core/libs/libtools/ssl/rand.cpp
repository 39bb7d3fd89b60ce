/*
 * Fills buffers with random bytes from OpenSSL; the string and vector forms draw into a temporary
 * through the pointer form and move it out only after success.
 */
#include <libtools/ssl/rand.h>

#include <libtools/ssl/error_mark.h>

#include <openssl/rand.h>

#include <algorithm>
#include <climits>

namespace zorvane::libtools::ssl {

bool rand_bytes(std::uint8_t* buffer, std::size_t length)
{
    if (buffer == nullptr || length == 0)
        return false;
    const error_mark_t mark;
    while (length > 0) {
        // RAND_bytes counts in int, so a longer request is drawn in pieces. A failure part way
        // leaves the earlier pieces in the caller's buffer.
        const int piece = static_cast<int>(std::min<std::size_t>(length, INT_MAX));
        if (RAND_bytes(buffer, piece) != 1)
            return false;
        buffer += piece;
        length -= static_cast<std::size_t>(piece);
    }
    return true;
}

bool rand_bytes(std::string& out, std::size_t length)
{
    std::string tmp(length, '\0');
    if (!rand_bytes(reinterpret_cast<std::uint8_t*>(tmp.data()), length))
        return false;
    out = std::move(tmp);
    return true;
}

bool rand_bytes(std::vector<std::uint8_t>& out, std::size_t length)
{
    std::vector<std::uint8_t> tmp(length);
    if (!rand_bytes(tmp.data(), length))
        return false;
    out = std::move(tmp);
    return true;
}

}  // namespace zorvane::libtools::ssl
