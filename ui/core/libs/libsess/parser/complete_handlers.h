#pragma once
// The three ways a parser acts on the session manager.
#include <libsess/session.h>
#include <libsess/session/conn_link.h>
#include <libsess/session/sess_state.h>

#include <functional>
#include <memory>
#include <string>

namespace zorvane::libsess::parser {

class complete_handlers_t {
public:
    virtual ~complete_handlers_t() = default;

    // Queues the bytes on the connection; they are moved out of the string.
    std::function<void(const std::shared_ptr<session::conn_link_t>&, std::string&)> send_handler;
    std::function<void(const std::shared_ptr<session_t>&)> close_handler;
    std::function<void(const std::shared_ptr<session_t>&, session::sess_state_e,
                       const std::shared_ptr<session::state_info_t>&)>
        state_handler;
};

}  // namespace zorvane::libsess::parser
