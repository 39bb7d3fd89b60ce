#pragma once
// A keyed store of typed values; configuration parameters read from and write to it.
#include <cstdint>
#include <string>

namespace zorvane::libcore::settings {

class params_cont_t;

class storage_t {
public:
    virtual ~storage_t() = default;

    virtual void put_string(const std::string& key, const std::string& value) = 0;
    virtual void put_uint64(const std::string& key, std::uint64_t value) = 0;
    virtual void put_uint(const std::string& key, std::uint32_t value) = 0;
    virtual void put_ushort(const std::string& key, std::uint16_t value) = 0;
    virtual void put_bool(const std::string& key, bool value) = 0;

    // Each get returns the stored value, or `def` when the key is missing or
    // its value does not read as the type.
    virtual std::string get_string(const std::string& key, const std::string& def) = 0;
    virtual std::uint64_t get_uint64(const std::string& key, std::uint64_t def) = 0;
    virtual std::uint32_t get_uint(const std::string& key, std::uint32_t def) = 0;
    virtual std::uint16_t get_ushort(const std::string& key, std::uint16_t def) = 0;
    virtual bool get_bool(const std::string& key, bool def) = 0;

    // Every parameter's load (respectively save), in the list's order.
    void read_params(params_cont_t& params);
    void write_params(params_cont_t& params);
};

}  // namespace zorvane::libcore::settings
