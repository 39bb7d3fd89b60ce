#include <libtools/ssl/sized_buffer.h>

namespace zorvane::libtools::ssl {

namespace {

enum : std::uint32_t { varint_k = 0, fixed64_k = 1, length_k = 2, fixed32_k = 5 };

void put_varint(std::string& out, std::uint64_t v)
{
    while (v >= 0x80) {
        out.push_back(static_cast<char>(v | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<char>(v));
}

struct reader_t {
    const std::uint8_t* p;
    const std::uint8_t* end;

    bool varint(std::uint64_t& v)
    {
        v = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (p == end)
                return false;
            const std::uint8_t b = *p++;
            v |= static_cast<std::uint64_t>(b & 0x7f) << shift;
            if ((b & 0x80) == 0)
                return true;
        }
        return false;  // more than ten bytes
    }

    bool skip(std::uint64_t n)
    {
        if (n > static_cast<std::uint64_t>(end - p))
            return false;
        p += n;
        return true;
    }
};

}  // namespace

std::string sized_buffer_t::serialize() const
{
    std::string out;
    out.reserve(data.size() + 16);
    put_varint(out, (1u << 3) | varint_k);
    put_varint(out, size);
    put_varint(out, (2u << 3) | length_k);
    put_varint(out, data.size());
    out.append(data);
    return out;
}

bool sized_buffer_t::parse(const std::uint8_t* bytes, std::size_t length)
{
    if (bytes == nullptr && length != 0)
        return false;
    reader_t in{bytes, bytes + length};
    sized_buffer_t result;
    while (in.p != in.end) {
        std::uint64_t tag = 0;
        if (!in.varint(tag) || tag > 0xffffffffu)
            return false;
        const std::uint64_t field = tag >> 3;
        const std::uint32_t wire = static_cast<std::uint32_t>(tag & 7);
        if (field == 0)
            return false;
        std::uint64_t v = 0;
        switch (wire) {
        case varint_k:
            if (!in.varint(v))
                return false;
            if (field == 1)
                result.size = static_cast<std::uint32_t>(v);  // uint32 keeps the low bits
            break;
        case fixed64_k:
            if (!in.skip(8))
                return false;
            break;
        case fixed32_k:
            if (!in.skip(4))
                return false;
            break;
        case length_k: {
            if (!in.varint(v))
                return false;
            const std::uint8_t* start = in.p;
            if (!in.skip(v))
                return false;
            if (field == 2)
                result.data.assign(reinterpret_cast<const char*>(start), static_cast<std::size_t>(v));
            break;
        }
        default:
            return false;  // groups and unknown wire types
        }
    }
    *this = std::move(result);
    return true;
}

bool sized_buffer_t::parse(const std::string& bytes)
{
    return parse(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace zorvane::libtools::ssl
