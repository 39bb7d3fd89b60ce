#pragma once
// libnftables opened for the batches that need it and closed after them. The service
// runs its batches at start and when rules change; kept mapped all day, the library and
// what it brings (gmp, jansson, xtables) held about 1 MiB of relocated tables and code
// resident between them.
#include <libplatform/os/shared_lib.h>

#include <nftables/libnftables.h>

#include <string>

namespace zorvane::libplatform::os {

struct nftables_api_t {
    decltype(&::nft_ctx_new) ctx_new = nullptr;
    decltype(&::nft_ctx_free) ctx_free = nullptr;
    decltype(&::nft_ctx_output_set_flags) ctx_output_set_flags = nullptr;
    decltype(&::nft_ctx_buffer_output) ctx_buffer_output = nullptr;
    decltype(&::nft_ctx_buffer_error) ctx_buffer_error = nullptr;
    decltype(&::nft_ctx_get_output_buffer) ctx_get_output_buffer = nullptr;
    decltype(&::nft_ctx_get_error_buffer) ctx_get_error_buffer = nullptr;
    decltype(&::nft_run_cmd_from_buffer) run_cmd_from_buffer = nullptr;
};

class nftables_lib_t {
public:
    // Opens libnftables.so.1 and binds its functions; check loaded() and error().
    nftables_lib_t();

    bool loaded() const { return loaded_; }
    // What was missing: the library or one of its functions.
    const std::string& error() const { return error_; }
    // Valid while this object lives (in a forked child, for the child's life).
    const nftables_api_t& api() const { return api_; }

private:
    shared_lib_t lib_;
    nftables_api_t api_;
    bool loaded_ = false;
    std::string error_;
};

}  // namespace zorvane::libplatform::os
