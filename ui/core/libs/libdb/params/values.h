#pragma once
#include <libdb/params/set_visitor.h>
#include <libdb/params/value.h>

#include <boost/container/options.hpp>
#include <boost/container/small_vector.hpp>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace zorvane::libdb::params {

// The parameters of one request, bound front to back as the column types do
// (db_int_t and the others): narrow text as a blob of its bytes, wide text up
// to its first NUL, bytes that never held storage as NULL.
//
// A batch of rows is built on another thread well before it runs, then run and
// let go row after row. The parameters lie one after another in one run of
// bytes, each a head (value_t) and its number, text or bytes, held inside the
// request up to a row's usual size: a row is one allocation and one free, and
// its bytes sit on the lines the request's own fetch brings in. A larger row
// moves its run to one heap block. Nothing points into the run, so the
// request copies and moves as a plain value.
class values_t {
public:
    void add(std::int32_t value);
    void add(std::int64_t value);
    void add_text(std::string_view text);
    // Up to the first NUL of `text`.
    void add_wide(std::u16string_view text);
    // No bytes bind NULL.
    void add_bytes(const std::uint8_t* data, std::size_t size);
    void add_null();

    void clear() noexcept { run.clear(); }
    bool empty() const noexcept { return run.empty(); }

    void bind(set_visitor_t& visitor) const { bind_with(visitor); }
    // The same walk for any binder with set_visitor_t's calls, called directly.
    template <typename binder_t>
    void bind_with(binder_t& binder) const;

    // Where the run is held once it left the request; null while inline.
    const void* spilled_bytes() const noexcept;

    // Bytes held inside the request: a traffic row (a time and a block of
    // about 70 bytes) or a host name row fits.
    static constexpr std::size_t inline_bytes = 96;
    // Every head starts at a multiple of this, and its text or bytes right after it.
    static constexpr std::size_t align = alignof(std::uint64_t);

private:
    // Appends a head and room for `size` more bytes, `zeros` of them zeroed at
    // the end; returns where that room starts.
    char* append(value_t::kind_t kind, std::uint32_t word, std::size_t size, std::size_t zeros = 0);

    using run_options_t = boost::container::small_vector_options<boost::container::inplace_alignment<align>>::type;

    boost::container::small_vector<char, inline_bytes, void, run_options_t> run;
};

template <typename binder_t>
void values_t::bind_with(binder_t& binder) const
{
    const char* at = run.data();
    const char* const end = at + run.size();
    while (at < end) {
        value_t v;
        std::memcpy(&v, at, sizeof v);
        const char* room = at + sizeof(value_t);
        std::size_t size = 0;
        switch (v.kind) {
        case value_t::kind_t::null:
            binder.set_null();
            break;
        case value_t::kind_t::int32:
            binder.set_int(static_cast<std::int32_t>(v.word));
            break;
        case value_t::kind_t::int64: {
            std::int64_t value = 0;
            std::memcpy(&value, room, sizeof value);
            binder.set_int64(value);
            size = sizeof value;
            break;
        }
        case value_t::kind_t::text:
            // Empty text is an empty blob, not NULL: its address is never null.
            binder.set_blob(room, static_cast<std::int32_t>(v.word));
            size = v.word;
            break;
        case value_t::kind_t::wide:
            binder.set_wstring(reinterpret_cast<const char16_t*>(room));
            size = (std::size_t{v.word} + 1) * sizeof(char16_t);
            break;
        case value_t::kind_t::bytes:
            binder.set_blob(v.word != 0 ? room : nullptr, static_cast<std::int32_t>(v.word));
            size = v.word;
            break;
        }
        at = room + (size + align - 1) / align * align;
    }
}

}  // namespace zorvane::libdb::params
