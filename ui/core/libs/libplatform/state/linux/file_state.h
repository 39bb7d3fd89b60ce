#pragma once
// State kept in a small ini-style file. Every change rewrites the whole file
// through a temporary file in the same folder and a rename, so a reader never
// sees half a file; the file is world-readable (0644), its folder 0755.
#include <libplatform/state/state.h>

#include <map>
#include <string>

namespace zorvane::libplatform::state {

class file_state_t : public state_store_t {
public:
    explicit file_state_t(std::string path);

    result_e set_value(const std::string& section, const std::string& name, std::uint32_t value) override;
    bool get_value(const std::string& section, const std::string& name, std::uint32_t& value) override;

    using content_t = std::map<std::string, std::map<std::string, std::string>>;
    // Lines that are neither "[section]" nor "name=value" are dropped.
    static content_t parse(const std::string& text);
    static std::string format(const content_t& content);

private:
    std::string path_;
};

}  // namespace zorvane::libplatform::state
