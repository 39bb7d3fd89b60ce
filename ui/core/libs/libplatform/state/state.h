#pragma once
// The service's published state: a few named values in named sections that the
// service writes and every local program may read (the local listener's port).
#include <cstdint>
#include <memory>
#include <string>

namespace zorvane::libplatform::state {

enum class result_e {
    ok_k,
    open_failed_k,   // the store's place cannot be made or read
    write_failed_k,  // the new content could not be written in place
};

class state_store_t {
public:
    virtual ~state_store_t() = default;

    // Sets one value and keeps every other; the section is created when missing.
    virtual result_e set_value(const std::string& section, const std::string& name, std::uint32_t value) = 0;
    // False when the section or the value is missing or not a number.
    virtual bool get_value(const std::string& section, const std::string& name, std::uint32_t& value) = 0;
};

// The common application-data folder (ZORVANE_ROOT honoured) + "Zorvane/state";
// empty when that folder cannot be found.
std::string state_file_path();

// The file backend on state_file_path().
std::unique_ptr<state_store_t> make_state_store();

}  // namespace zorvane::libplatform::state
