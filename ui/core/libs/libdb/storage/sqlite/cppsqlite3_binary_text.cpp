/*
 * Turns binary data into NUL-terminated text without quote characters and back. The codec
 * functions work on raw buffers; the class keeps one buffer holding either form, with is_encoded
 * telling which. The getters convert it in place when the other form is asked for and flip the
 * flag, so a pointer they returned earlier does not survive a conversion or a set.
 */
#include <libdb/storage/sqlite/cppsqlite3_binary_text.h>

#include <libdb/storage/sqlite/cppsqlite3_exception.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace zorvane::libdb::storage::sqlite {

int binary_encode(const std::uint8_t* in, int length, std::uint8_t* out)
{
    if (length <= 0) {
        out[0] = 'x';
        out[1] = 0;
        return 1;
    }
    int counts[256] = {};
    for (int i = 0; i < length; ++i) {
        ++counts[in[i]];
    }
    int best = 0;
    int best_sum = length * 3 + 1;
    // An offset costs one extra byte for each input byte equal to e, e + 1 or e + 39, so the
    // lowest sum wins and 0 ends the search. For the single byte 0, e = 1 has sum 0 and the output
    // is 1, 255. The offset is itself part of the text, so 0 and the quote are not candidates.
    for (int e = 1; e < 256; ++e) {
        if (e == '\'') {
            continue;
        }
        const int sum = counts[e] + counts[(e + 1) & 0xff] + counts[(e + '\'') & 0xff];
        if (sum < best_sum) {
            best_sum = sum;
            best = e;
            if (sum == 0) {
                break;
            }
        }
    }
    int j = 0;
    out[j++] = static_cast<std::uint8_t>(best);
    for (int i = 0; i < length; ++i) {
        const auto x = static_cast<std::uint8_t>(in[i] - best);
        if (x == 0 || x == 1 || x == '\'') {
            out[j++] = 1;
            out[j++] = static_cast<std::uint8_t>(x == 0 ? 1 : x == 1 ? 2 : 3);
        } else {
            out[j++] = x;
        }
    }
    out[j] = 0;
    return j;
}

int binary_decode(const std::uint8_t* in, std::uint8_t* out)
{
    const std::uint8_t e = *in++;
    int i = 0;
    // The offset was consumed first, so writing stays behind reading and both pointers may name
    // the same buffer.
    for (std::uint8_t c; (c = *in++) != 0;) {
        if (c == 1) {
            c = *in++;
            if (c == 1) {
                c = 0;
            } else if (c == 2) {
                c = 1;
            } else if (c == 3) {
                c = '\'';
            } else {
                return -1;
            }
        }
        out[i++] = static_cast<std::uint8_t>(c + e);
    }
    return i;
}

void CppSQLite3BinaryText::setBinary(const std::uint8_t* data, int length)
{
    const std::size_t n = length > 0 ? static_cast<std::size_t>(length) : 0;
    try {
        // Each byte needs an escape under at most three of the 254 offsets, so the best one adds
        // at most 3n / 254 bytes; offset and NUL come on top.
        buffer.assign(n * 257 / 254 + 3, 0);
    } catch (const std::bad_alloc&) {
        throw CppSQLite3Exception(CPPSQLITE_ERROR, "Cannot allocate memory", false);
    }
    if (n > 0) {
        std::memcpy(buffer.data(), data, n);
    }
    binary_length = static_cast<int>(n);
    is_encoded = false;
}

void CppSQLite3BinaryText::setEncoded(const char* text)
{
    const std::size_t n = std::strlen(text);
    try {
        buffer.assign(text, text + n + 1);
    } catch (const std::bad_alloc&) {
        throw CppSQLite3Exception(CPPSQLITE_ERROR, "Cannot allocate memory", false);
    }
    encoded_length = static_cast<int>(n);
    is_encoded = true;
}

const char* CppSQLite3BinaryText::getEncoded()
{
    if (!is_encoded) {
        // Encoding can write ahead of its reading position, so the input is copied out first.
        std::vector<std::uint8_t> raw(buffer.begin(), buffer.begin() + binary_length);
        buffer.resize(std::max(buffer.size(), 2 * static_cast<std::size_t>(binary_length) + 2));
        encoded_length = binary_encode(raw.data(), binary_length, buffer.data());
        is_encoded = true;
    }
    return reinterpret_cast<const char*>(buffer.data());
}

const std::uint8_t* CppSQLite3BinaryText::getBinary()
{
    if (is_encoded) {
        const int n = binary_decode(buffer.data(), buffer.data());
        if (n == -1) {
            throw CppSQLite3Exception(CPPSQLITE_ERROR, "Cannot decode binary", false);
        }
        binary_length = n;
        is_encoded = false;
    }
    return buffer.data();
}

int CppSQLite3BinaryText::getBinaryLength()
{
    getBinary();
    return binary_length;
}

}  // namespace zorvane::libdb::storage::sqlite
