#pragma once

namespace zorvane::libsess::session {

enum sess_state_e : int {
    offline_k = 0,
    connecting_k = 1,
    encrypting_k = 2,
    authorizing_k = 3,
    established_k = 4,
    error_k = 100,
};

// Session types (`sess_type` of the record).
enum sess_type_e : int {
    unknown_sess_k = 0,
    server_sess_k = 1,
    accepted_sess_k = 2,
    client_sess_k = 3,
};

// Distance of the peer.
enum dist_e : int {
    dist_not_defined_k = 0,
    dist_remote_k = 1,
    dist_local_k = 2,
};

// Names of a session's type and distance as the logs write them.
inline const char* sess_type_name(int type)
{
    switch (type) {
    case server_sess_k:
        return "listener";
    case accepted_sess_k:
        return "incoming";
    case client_sess_k:
        return "outgoing";
    default:
        return "unknown";
    }
}

inline const char* dist_name(int dist)
{
    switch (dist) {
    case dist_local_k:
        return "local";
    case dist_remote_k:
        return "remote";
    default:
        return "not defined";
    }
}

inline bool is_valid_state(int state) { return (state >= offline_k && state <= established_k) || state == error_k; }

}  // namespace zorvane::libsess::session
