#pragma once
#include <libdb/params/set_visitor.h>
#include <libdb/params/value.h>

#include <boost/container/options.hpp>
#include <boost/container/small_vector.hpp>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zorvane::libdb::params {

// The parameters of one request, bound front to back as the column types do
// (db_int_t and the others): narrow text as a blob of its bytes, wide text up
// to its first NUL, bytes that never held storage as NULL.
//
// A batch of rows is built on another thread well before it runs, then run and
// let go row after row: the values and their text and bytes live inside the
// request up to a row's usual size, so a row is one allocation and one free,
// and its bytes sit on the lines the request's own fetch brings in. Larger
// rows spill their bytes to one heap block. Text and bytes are kept at offsets,
// so the request copies and moves as a plain value.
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

    void clear() noexcept;
    bool empty() const noexcept { return values.empty(); }
    std::size_t size() const noexcept { return values.size(); }
    const value_t& operator[](std::size_t i) const noexcept { return values[i]; }

    void bind(set_visitor_t& visitor) const;

    // Where the text and bytes are held when they left the request; null while inline.
    const void* spilled_bytes() const noexcept;

    // Bytes of text kept inside the request; a traffic row's block fits.
    static constexpr std::size_t inline_bytes = 80;

private:
    // Copies `size` bytes, then `zeros` zero bytes, at the next offset aligned
    // to `align`, and returns that offset.
    std::uint32_t append(const void* data, std::size_t size, std::size_t zeros, std::size_t align);

    using bytes_options_t = boost::container::small_vector_options<boost::container::inplace_alignment<8>>::type;

    boost::container::small_vector<value_t, 4> values;
    boost::container::small_vector<char, inline_bytes, void, bytes_options_t> bytes;
};

}  // namespace zorvane::libdb::params
