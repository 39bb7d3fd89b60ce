/*
 * Serves length-prefixed JSON batches from one stream socket, one at a time, until the peer closes
 * or goes quiet. A request is a 4-byte length and that many bytes; the reply is a status byte,
 * then output and error text, each behind its own 4-byte length. Lengths travel in the machine's
 * own byte order, so both ends must run on the same host and keep this field order. The return
 * value becomes the process's exit code.
 */
#include <libplatform/firewall/linux/nft_helper.h>

#include <nftables/libnftables.h>

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <string>

namespace zorvane::libplatform::firewall::lnx {
namespace {

// As the service's side: a batch larger than this is refused there before it is sent.
constexpr std::uint32_t max_batch_bytes = 64u << 20;

bool write_all(int fd, const void* data, std::size_t n)
{
    const auto* p = static_cast<const char*>(data);
    while (n > 0) {
        // MSG_NOSIGNAL turns a closed peer into an error return; a SIGPIPE would end the process
        // before it could return its own code.
        const ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            return false;
        p += k;
        n -= static_cast<std::size_t>(k);
    }
    return true;
}

bool read_all(int fd, void* data, std::size_t n)
{
    // A stream may deliver a message in pieces, so this loops until n bytes are in. With n 0 it
    // succeeds without touching the socket, which is how an empty batch passes.
    auto* p = static_cast<char*>(data);
    while (n > 0) {
        const ssize_t k = ::recv(fd, p, n, 0);
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            return false;
        p += k;
        n -= static_cast<std::size_t>(k);
    }
    return true;
}

std::string trimmed(const char* s, const char* fallback)
{
    std::string m = s && *s ? s : fallback;
    while (!m.empty() && (m.back() == '\n' || m.back() == ' '))
        m.pop_back();
    return m;
}

}  // namespace

int serve_nft_batches(int fd, int idle_ms)
{
    std::string json, out, err;
    for (;;) {
        // Idle: nothing of a batch was read, so the service may run it in a new helper.
        pollfd p{fd, POLLIN, 0};
        int ready = 0;
        do {
            ready = ::poll(&p, 1, idle_ms);
        } while (ready < 0 && errno == EINTR);
        // A peer that closes also makes poll return ready; the read below then meets end of stream
        // and the result is 0, not the idle code.
        if (ready == 0)
            return idle_exit_code;
        std::uint32_t n = 0;
        if (!read_all(fd, &n, sizeof n))
            return 0;  // the service closed its end
        if (n > max_batch_bytes)
            return 2;
        json.assign(n, '\0');
        if (!read_all(fd, json.data(), n))
            return 2;
        out.clear();
        err.clear();
        std::uint8_t ok = 0;
        // A fresh context per batch: its cache never outlives a change someone else made.
        nft_ctx* ctx = nft_ctx_new(NFT_CTX_DEFAULT);
        if (!ctx) {
            err = "nftables context cannot be made";
        } else {
            nft_ctx_output_set_flags(ctx, NFT_CTX_OUTPUT_JSON);
            nft_ctx_buffer_output(ctx);
            nft_ctx_buffer_error(ctx);
            ok = nft_run_cmd_from_buffer(ctx, json.c_str()) == 0;
            // The buffer belongs to the context, so output and error text are copied before
            // nft_ctx_free.
            const char* o = nft_ctx_get_output_buffer(ctx);
            out = o ? o : "";
            if (!ok)
                err = trimmed(nft_ctx_get_error_buffer(ctx), "nftables refused the batch");
            nft_ctx_free(ctx);
        }
        const auto out_n = static_cast<std::uint32_t>(out.size());
        const auto err_n = static_cast<std::uint32_t>(err.size());
        if (!write_all(fd, &ok, 1) || !write_all(fd, &out_n, 4) || !write_all(fd, out.data(), out_n) ||
            !write_all(fd, &err_n, 4) || !write_all(fd, err.data(), err_n))
            return 2;
    }
}

}  // namespace zorvane::libplatform::firewall::lnx
