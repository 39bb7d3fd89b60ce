#pragma once
#include <cstdint>
#include <string>

namespace zorvane::libcore::log {

// Level bits of log_msg.
enum : std::uint32_t { EVENT = 1, HINT = 2, ERROR = 4 };

// One registered level; all levels share the daily file, `file` and `name` are kept only.
struct log_level_t {
    log_level_t() = default;
    log_level_t(std::uint32_t id_, std::string file_, std::string name_, std::string tag_)
        : id(id_), file(std::move(file_)), name(std::move(name_)), tag(std::move(tag_))
    {}
    virtual ~log_level_t() = default;

    std::uint32_t id = 0;
    std::string file;
    std::string name;
    std::string tag;
};

}  // namespace zorvane::libcore::log
