#pragma once
// Drops the OpenSSL errors that a tool's own failed steps leave in the thread's
// error queue, so that a later TLS call on the same thread does not read them as
// its own. Errors queued before the tool was called stay.
#include <openssl/err.h>

namespace zorvane::libtools::ssl {

class error_mark_t {
public:
    error_mark_t() { ERR_set_mark(); }
    ~error_mark_t() { ERR_pop_to_mark(); }
    error_mark_t(const error_mark_t&) = delete;
    error_mark_t& operator=(const error_mark_t&) = delete;
};

}  // namespace zorvane::libtools::ssl
