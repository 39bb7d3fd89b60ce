/*
 * Packs a request's parameters into one run of bytes, each as a head followed by padded room for
 * its data. The add functions go through append, which grows the run and returns the room to fill;
 * that address holds only until the next append, which may move the run.
 */
#include <libdb/params/values.h>

#include <cstring>

namespace zorvane::libdb::params {

namespace {

// Rounds up to a multiple of align, which must be a power of two: with 8, 5 gives 8, 8 stays and 9
// gives 16.
constexpr std::size_t padded(std::size_t n, std::size_t align) { return (n + align - 1) & ~(align - 1); }

static_assert(sizeof(value_t) % values_t::align == 0);

}  // namespace

char* values_t::append(value_t::kind_t kind, std::uint32_t word, std::size_t size, std::size_t zeros)
{
    const std::size_t at = run.size();
    // New bytes stay uninitialised, so callers must fill the room.
    run.resize(at + sizeof(value_t) + padded(size, align), boost::container::default_init);
    char* head = run.data() + at;
    value_t v;
    v.kind = kind;
    v.word = word;
    std::memcpy(head, &v, sizeof v);
    char* room = head + sizeof(value_t);
    if (zeros != 0) {
        // Clears the tail: two wide units take 6 bytes, of which bytes 4 and 5 are zeroed.
        std::memset(room + size - zeros, 0, zeros);
    }
    return room;
}

void values_t::add(std::int32_t value) { append(value_t::kind_t::int32, static_cast<std::uint32_t>(value), 0); }

void values_t::add(std::int64_t value)
{
    std::memcpy(append(value_t::kind_t::int64, 0, sizeof value), &value, sizeof value);
}

void values_t::add_text(std::string_view text)
{
    char* room = append(value_t::kind_t::text, static_cast<std::uint32_t>(text.size()), text.size());
    if (!text.empty()) {
        std::memcpy(room, text.data(), text.size());
    }
}

void values_t::add_wide(std::u16string_view text)
{
    // Without a NUL, find gives npos and the whole text stays.
    text = text.substr(0, text.find(u'\0'));
    const std::size_t length = text.size() * sizeof(char16_t);
    // With the terminator the binding reads up to.
    char* room = append(value_t::kind_t::wide, static_cast<std::uint32_t>(text.size()), length + sizeof(char16_t),
                        sizeof(char16_t));
    if (length != 0) {
        std::memcpy(room, text.data(), length);
    }
}

void values_t::add_bytes(const std::uint8_t* data, std::size_t size)
{
    char* room = append(value_t::kind_t::bytes, static_cast<std::uint32_t>(size), size);
    // memcpy must not get a null address, even for no bytes.
    if (size != 0) {
        std::memcpy(room, data, size);
    }
}

void values_t::add_null() { append(value_t::kind_t::null, 0, 0); }

const void* values_t::spilled_bytes() const noexcept { return run.capacity() > inline_bytes ? run.data() : nullptr; }

}  // namespace zorvane::libdb::params
