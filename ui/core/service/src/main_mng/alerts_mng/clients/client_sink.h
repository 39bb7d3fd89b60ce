#pragma once
// Where the engine's answers to clients go: the client sessions.
#include <google/protobuf/message_lite.h>

#include <cstdint>

namespace zorvane::service::manager::alerts {

class client_sink_t {
public:
    virtual ~client_sink_t() = default;

    // False, and nothing sent, when the session is no longer registered.
    virtual bool send_to_session(std::uint64_t session_id, std::uint32_t type,
                                 const google::protobuf::MessageLite& message) = 0;
    // To every signed-in console session.
    virtual void send_to_consoles(std::uint32_t type, const google::protobuf::MessageLite& message) = 0;
};

}  // namespace zorvane::service::manager::alerts
