#pragma once
// The host's callbacks, called on the "SESSEVT" thread. An empty member means
// the host does not want that kind of event.
#include <libpkt/types/pkt_type.h>
#include <libsess/events/addr_hostnames.h>
#include <libsess/session.h>
#include <libsess/session/sess_state.h>

#include <boost/system/error_code.hpp>
#include <google/protobuf/message_lite.h>

#include <functional>
#include <memory>

namespace zorvane::libsess {

using session_ptr_t = std::shared_ptr<session_t>;
using message_ptr_t = std::shared_ptr<google::protobuf::MessageLite>;
using state_info_ptr_t = std::shared_ptr<session::state_info_t>;

class event_handlers_t {
public:
    virtual ~event_handlers_t() = default;

    std::function<void(const session_ptr_t&)> on_session_created;
    std::function<void(const session_ptr_t&)> on_session_removed;
    std::function<void(const session_ptr_t&, session::sess_state_e, const state_info_ptr_t&)> on_state_changed;
    // The session may be empty when its handle was released while the packet was parsed.
    std::function<void(const session_ptr_t&, const message_ptr_t&, libpkt::types::pkt_type_e)> on_message;
    std::function<void(const addr_hostnames_t&, const boost::system::error_code&)> on_nslookup_done;
};

}  // namespace zorvane::libsess
