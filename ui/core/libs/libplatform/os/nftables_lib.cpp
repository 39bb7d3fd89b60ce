/*
 * Opens libnftables and binds the functions the batches call, with one flag telling whether the
 * whole table can be used.
 */
#include <libplatform/os/nftables_lib.h>

namespace zorvane::libplatform::os {

nftables_lib_t::nftables_lib_t() : lib_("libnftables.so.1")
{
    bool ok = lib_.loaded();
    // Once ok is false the later names are not looked up, so the error kept is the first
    // failure's.
    auto bind = [&](const char* name, auto& out) { lib_.bind(name, out, ok); };
    bind("nft_ctx_new", api_.ctx_new);
    bind("nft_ctx_free", api_.ctx_free);
    bind("nft_ctx_output_set_flags", api_.ctx_output_set_flags);
    bind("nft_ctx_buffer_output", api_.ctx_buffer_output);
    bind("nft_ctx_buffer_error", api_.ctx_buffer_error);
    bind("nft_ctx_get_output_buffer", api_.ctx_get_output_buffer);
    bind("nft_ctx_get_error_buffer", api_.ctx_get_error_buffer);
    bind("nft_run_cmd_from_buffer", api_.run_cmd_from_buffer);
    loaded_ = ok;
    if (!ok)
        error_ = "libnftables.so.1: " + lib_.error();
}

}  // namespace zorvane::libplatform::os
