#pragma once
// Blocked connections as the firewall logs them, one event each, and the switch that
// makes the firewall log them. An event carries its id and its named data fields in
// the log's own texts (decimal numbers, address text, direction codes).
#include <libplatform/error.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zorvane::libplatform::audit {

inline constexpr const char* event_blocked = "5157";
inline constexpr const char* event_allowed = "5156";
inline constexpr const char* direction_inbound = "%%14592";
inline constexpr const char* direction_outbound = "%%14593";

// Logging flags of blocked-connection auditing.
inline constexpr std::uint32_t policy_success = 1;
inline constexpr std::uint32_t policy_failure = 2;
inline constexpr std::uint32_t policy_none = 4;

struct data_field_t {
    bool has_name = true;
    std::string name;
    std::string text;  // UTF-8
};

struct blocked_event_t {
    std::string event_id;
    bool has_event_data = true;
    std::vector<data_field_t> data;  // in the event's order
};

using event_handle_t = std::uint64_t;

enum class notify_e : std::uint32_t {
    error = 0,    // `error` carries the source's error code; no event
    deliver = 1,  // an event is ready to be rendered
};

class blocked_source_t {
public:
    // Runs on the source's own thread; returns 0 or an error code.
    using callback_t = std::function<std::uint32_t(notify_e action, std::uint32_t error, event_handle_t event)>;

    virtual ~blocked_source_t() = default;

    // Delivers the events written after the call. False with the errno in `error` when
    // it cannot.
    virtual bool subscribe(callback_t callback, error_t& error) = 0;
    // Stops delivering; waits for a callback that is running.
    virtual void unsubscribe() = 0;
    // Fills `out` with a delivered event; 0 or an error code (the event is then lost).
    virtual std::uint32_t render(event_handle_t event, blocked_event_t& out) = 0;

    // The right to read and change the logging policy; false when the process lacks it.
    virtual bool acquire_privilege() = 0;
    virtual bool query_policy(std::uint32_t& flags) = 0;
    virtual bool set_policy(std::uint32_t flags) = 0;
};

}  // namespace zorvane::libplatform::audit
