#pragma once
// Settings and self-description of a session, as the host hands them over.
#include <libcore/config/base_cfg.h>

#include <memory>

namespace zorvane::libsess::session {

// Never read from or written to a file: the base hooks stay empty.
class sess_cfg_t : public libcore::config::base_cfg_t {
public:
    int protocol = 0;
    int kind = 0;

    virtual void clone(std::shared_ptr<sess_cfg_t>& out) const = 0;
};

class sess_info_t {
public:
    virtual ~sess_info_t() = default;
    virtual void clone(std::shared_ptr<sess_info_t>& out) const = 0;
};

}  // namespace zorvane::libsess::session
