#include <libtools/ssl/signed_data.h>

#include <libtools/base64/base64.h>
#include <libtools/ssl/rsa.h>
#include <libtools/ssl/sized_buffer.h>

#include <lz4.h>
#include <lz4hc.h>

#include <climits>
#include <fstream>
#include <iterator>

namespace zorvane::libtools::ssl {

namespace {

// A key file is small; anything much larger is not one.
constexpr std::streamoff max_key_file = std::streamoff{64} * 1024;

bool load_key_file(const std::string& path, rsa_t& key)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size <= 0 || size > max_key_file)
        return false;
    in.seekg(0, std::ios::beg);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    if (!in.read(bytes.data(), size))
        return false;
    if (bytes.find("-----BEGIN") != std::string::npos)
        return key.load_public_key(bytes);
    return key.load_public_key(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

std::string open_container(const std::string& text, const rsa_t& key)
{
    const std::string outer_bytes = base64::decode(text);
    if (outer_bytes.empty())
        return {};
    sized_buffer_t outer;
    if (!outer.parse(outer_bytes))
        return {};
    const std::vector<std::uint8_t> inner_bytes = key.public_decrypt(outer);
    if (inner_bytes.empty())
        return {};
    sized_buffer_t inner;
    if (!inner.parse(inner_bytes.data(), inner_bytes.size()))
        return {};
    if (inner.size == 0 || inner.size > INT_MAX || inner.data.empty() || inner.data.size() > INT_MAX)
        return {};
    // The field may run on past the block (the encoder leaves it at the bound
    // length); decoding stops once size bytes are out.
    std::string payload(inner.size, '\0');
    const int n = LZ4_decompress_safe_partial(inner.data.data(), payload.data(), static_cast<int>(inner.data.size()),
                                              static_cast<int>(inner.size), static_cast<int>(inner.size));
    if (n < 0 || static_cast<std::uint32_t>(n) != inner.size)
        return {};
    return payload;
}

}  // namespace

std::string decode_signed_data(const std::string& text) { return decode_signed_data(text, std::string()); }

std::string decode_signed_data(const std::string& text, const std::string& public_key_path)
{
    if (text.empty())
        return {};
    rsa_t key;
    const bool loaded =
        public_key_path.empty() ? key.load_public_key(builtin_signed_data_key()) : load_key_file(public_key_path, key);
    if (!loaded)
        return {};
    return open_container(text, key);
}

std::string encode_signed_data(const std::string& payload, const std::vector<std::uint8_t>& private_key_der)
{
    if (payload.empty() || payload.size() > LZ4_MAX_INPUT_SIZE)
        return {};
    const int bound = LZ4_compressBound(static_cast<int>(payload.size()));
    if (bound <= 0)
        return {};
    sized_buffer_t inner;
    inner.size = static_cast<std::uint32_t>(payload.size());
    inner.data.assign(static_cast<std::size_t>(bound), '\0');
    if (LZ4_compress_HC(payload.data(), inner.data.data(), static_cast<int>(payload.size()), bound,
                        LZ4HC_CLEVEL_DEFAULT) == 0)
        return {};
    rsa_t key;
    if (!key.load_private_key(private_key_der))
        return {};
    const sized_buffer_t outer = key.private_encrypt(inner.serialize());
    if (outer.data.empty())
        return {};
    return base64::encode(outer.serialize());
}

}  // namespace zorvane::libtools::ssl
