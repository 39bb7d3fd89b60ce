#pragma once
#include <libsess/session/sess_cfg.h>

namespace zorvane::libsess {

// Settings of a session of the framed protocol. Hosts set `kind` themselves:
// 1 for a listener, 2 for a session that connects.
class zvtp_sess_cfg_t : public session::sess_cfg_t {
public:
    int auth_timeout = 60;   // seconds an accepted session has to become established
    int ping_interval = 60;  // seconds of send silence before a client pings

    zvtp_sess_cfg_t() { protocol = 1; }

    void clone(std::shared_ptr<session::sess_cfg_t>& out) const override
    {
        out = std::make_shared<zvtp_sess_cfg_t>(*this);
    }
};

}  // namespace zorvane::libsess
