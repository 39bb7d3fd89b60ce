#pragma once
#include <libdb/params/set_visitor.h>

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace zorvane::libdb::params {

// One parameter of a request, held by value inside it: a row of a batch costs
// no object per parameter. It binds as the column types do (db_int_t and the
// others): narrow text as a blob of its bytes, wide text up to its first NUL,
// bytes that never held storage as NULL.
class value_t {
public:
    // SQL NULL.
    value_t() = default;
    explicit value_t(std::int32_t v) : held(v) {}
    explicit value_t(std::int64_t v) : held(v) {}
    // Copied or moved in, as the caller passes it.
    template <typename T, typename = std::enable_if_t<std::is_same_v<std::decay_t<T>, std::string> ||
                                                      std::is_same_v<std::decay_t<T>, std::u16string> ||
                                                      std::is_same_v<std::decay_t<T>, std::vector<std::uint8_t>>>>
    explicit value_t(T&& v) : held(std::in_place_type<std::decay_t<T>>, std::forward<T>(v))
    {
    }

    void bind(set_visitor_t& visitor) const { std::visit(binder_t{visitor}, held); }

    bool is_null() const { return held.index() == 0; }
    // Where text or bytes held apart from the value start; null for a number.
    const void* bytes() const
    {
        if (const auto* b = std::get_if<std::vector<std::uint8_t>>(&held)) {
            return b->data();
        }
        if (const auto* s = std::get_if<std::string>(&held)) {
            return s->data();
        }
        if (const auto* w = std::get_if<std::u16string>(&held)) {
            return w->data();
        }
        return nullptr;
    }

    std::variant<std::monostate, std::int32_t, std::int64_t, std::string, std::u16string, std::vector<std::uint8_t>>
        held;

private:
    struct binder_t {
        void operator()(std::monostate) const { visitor.set_null(); }
        void operator()(std::int32_t v) const { visitor.set_int(v); }
        void operator()(std::int64_t v) const { visitor.set_int64(v); }
        void operator()(const std::string& v) const
        {
            visitor.set_blob(v.data(), static_cast<std::int32_t>(v.size()));
        }
        void operator()(const std::u16string& v) const { visitor.set_wstring(v.c_str()); }
        void operator()(const std::vector<std::uint8_t>& v) const
        {
            visitor.set_blob(v.data(), static_cast<std::int32_t>(v.size()));
        }

        set_visitor_t& visitor;
    };
};

}  // namespace zorvane::libdb::params
