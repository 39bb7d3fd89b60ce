#include <libdb/params/values.h>

#include <cstring>

namespace zorvane::libdb::params {

void values_t::add(std::int32_t value)
{
    value_t& v = values.emplace_back();
    v.kind = value_t::kind_t::int32;
    v.int32 = value;
}

void values_t::add(std::int64_t value)
{
    value_t& v = values.emplace_back();
    v.kind = value_t::kind_t::int64;
    v.int64 = value;
}

void values_t::add_text(std::string_view text)
{
    const std::uint32_t offset = append(text.data(), text.size(), 0, 1);
    value_t& v = values.emplace_back();
    v.kind = value_t::kind_t::text;
    v.size = static_cast<std::uint32_t>(text.size());
    v.offset = offset;
}

void values_t::add_wide(std::u16string_view text)
{
    text = text.substr(0, text.find(u'\0'));
    // With the terminator the binding reads up to.
    const std::uint32_t offset =
        append(text.data(), text.size() * sizeof(char16_t), sizeof(char16_t), alignof(char16_t));
    value_t& v = values.emplace_back();
    v.kind = value_t::kind_t::wide;
    v.size = static_cast<std::uint32_t>(text.size());
    v.offset = offset;
}

void values_t::add_bytes(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        values.emplace_back().kind = value_t::kind_t::bytes;
        return;
    }
    const std::uint32_t offset = append(data, size, 0, 1);
    value_t& v = values.emplace_back();
    v.kind = value_t::kind_t::bytes;
    v.size = static_cast<std::uint32_t>(size);
    v.offset = offset;
}

void values_t::add_null() { values.emplace_back(); }

void values_t::clear() noexcept
{
    values.clear();
    bytes.clear();
}

std::uint32_t values_t::append(const void* data, std::size_t size, std::size_t zeros, std::size_t align)
{
    const std::size_t offset = (bytes.size() + align - 1) & ~(align - 1);
    bytes.resize(offset + size + zeros, boost::container::default_init);
    if (size != 0) {
        std::memcpy(bytes.data() + offset, data, size);
    }
    if (zeros != 0) {
        std::memset(bytes.data() + offset + size, 0, zeros);
    }
    return static_cast<std::uint32_t>(offset);
}

const void* values_t::spilled_bytes() const noexcept
{
    return bytes.capacity() > inline_bytes ? bytes.data() : nullptr;
}

void values_t::bind(set_visitor_t& visitor) const
{
    const char* base = bytes.data();
    for (const value_t& v : values) {
        switch (v.kind) {
        case value_t::kind_t::null:
            visitor.set_null();
            break;
        case value_t::kind_t::int32:
            visitor.set_int(v.int32);
            break;
        case value_t::kind_t::int64:
            visitor.set_int64(v.int64);
            break;
        case value_t::kind_t::text:
            // Empty text is an empty blob, not NULL: its address is never null.
            visitor.set_blob(v.size != 0 ? base + v.offset : "", static_cast<std::int32_t>(v.size));
            break;
        case value_t::kind_t::wide:
            visitor.set_wstring(reinterpret_cast<const char16_t*>(base + v.offset));
            break;
        case value_t::kind_t::bytes:
            visitor.set_blob(v.size != 0 ? base + v.offset : nullptr, static_cast<std::int32_t>(v.size));
            break;
        }
    }
}

}  // namespace zorvane::libdb::params
