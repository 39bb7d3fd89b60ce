#pragma once
// How a parameter's value travels to and from a storage.
#include <libcore/settings/storage.h>

#include <cstdint>
#include <string>
#include <type_traits>

namespace zorvane::libcore::settings::params::adapters {

// The value goes to and from the storage unchanged, by the storage call of its type.
template <typename T>
struct default_adapter_t {
    virtual ~default_adapter_t() = default;

    T get(storage_t& s, const std::string& key, const T& def) const
    {
        if constexpr (std::is_same_v<T, bool>)
            return s.get_bool(key, def);
        else if constexpr (std::is_same_v<T, std::uint16_t>)
            return s.get_ushort(key, def);
        else if constexpr (std::is_same_v<T, std::uint32_t>)
            return s.get_uint(key, def);
        else if constexpr (std::is_same_v<T, std::uint64_t>)
            return s.get_uint64(key, def);
        else if constexpr (std::is_same_v<T, std::string>)
            return s.get_string(key, def);
        else
            static_assert(sizeof(T) == 0, "no storage call for this type");
    }

    void put(storage_t& s, const std::string& key, const T& value) const
    {
        if constexpr (std::is_same_v<T, bool>)
            s.put_bool(key, value);
        else if constexpr (std::is_same_v<T, std::uint16_t>)
            s.put_ushort(key, value);
        else if constexpr (std::is_same_v<T, std::uint32_t>)
            s.put_uint(key, value);
        else if constexpr (std::is_same_v<T, std::uint64_t>)
            s.put_uint64(key, value);
        else if constexpr (std::is_same_v<T, std::string>)
            s.put_string(key, value);
        else
            static_assert(sizeof(T) == 0, "no storage call for this type");
    }
};

// Wide text as narrow (UTF-8) text in the storage. Out of line: every configuration header
// includes this one, and the text conversions need not come with it.
std::u16string get_wide(storage_t& s, const std::string& key, const std::u16string& def);
void put_wide(storage_t& s, const std::string& key, const std::u16string& value);

// Wide text kept as narrow (UTF-8) text in the storage.
template <typename T = std::u16string>
struct str_to_wstr_adapter_t {
    static_assert(std::is_same_v<T, std::u16string>, "wide text only");
    virtual ~str_to_wstr_adapter_t() = default;

    T get(storage_t& s, const std::string& key, const T& def) const { return get_wide(s, key, def); }
    void put(storage_t& s, const std::string& key, const T& value) const { put_wide(s, key, value); }
};

}  // namespace zorvane::libcore::settings::params::adapters
