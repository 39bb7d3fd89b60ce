#include <libplatform/firewall/linux/verdict_queue.h>

#include <netinet/in.h>
#include <arpa/inet.h>

#include <libplatform/firewall/linux/ruleset_json.h>

#include <libnetfilter_queue/libnetfilter_queue.h>
#include <linux/netfilter.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace zorvane::libplatform::firewall::lnx {

verdict_queue_t::~verdict_queue_t() { stop(); }

bool verdict_queue_t::start(std::uint16_t queue, decide_fn decide, std::shared_ptr<owner_cache_t> cache,
                            std::string& error)
{
    stop();
    _decide = std::move(decide);
    _cache = std::move(cache);
    std::uint32_t e = 0;
    if (!_finder.open(e)) {
        error = "socket owner look-up unavailable: " + std::string(std::strerror(static_cast<int>(e)));
        return false;
    }
    _h = nfq_open();
    if (!_h) {
        error = std::string("netfilter queue: ") + std::strerror(errno);
        return false;
    }
    _qh = nfq_create_queue(_h, queue, &verdict_queue_t::on_packet, this);
    if (!_qh) {
        error = "netfilter queue " + std::to_string(queue) + " cannot be bound: " + std::strerror(errno);
        nfq_close(_h);
        _h = nullptr;
        return false;
    }
    nfq_set_mode(_qh, NFQNL_COPY_PACKET, 128);
    nfq_set_queue_maxlen(_qh, 4096);
    // A full queue lets packets through rather than cutting connections off.
    nfq_set_queue_flags(_qh, NFQA_CFG_F_FAIL_OPEN, NFQA_CFG_F_FAIL_OPEN);
    _buf.resize(65536);
    using watch_t = libplatform::os::event_loop_t::watch_t;
    if (!_loop.start({}, watch_t::readable(nfq_fd(_h), [this] { receive(); }), {})) {
        error = std::string("verdict thread: ") + std::strerror(errno);
        stop();
        return false;
    }
    return true;
}

void verdict_queue_t::stop()
{
    // Stopped from its own thread (an exit() inside a verdict), the loop only runs out.
    _loop.stop();
    if (_qh)
        nfq_destroy_queue(_qh);
    if (_h)
        nfq_close(_h);
    _qh = nullptr;
    _h = nullptr;
}

void verdict_queue_t::receive()
{
    const ssize_t n = ::recv(nfq_fd(_h), _buf.data(), _buf.size(), MSG_DONTWAIT);
    if (n > 0)
        nfq_handle_packet(_h, _buf.data(), static_cast<int>(n));
    // ENOBUFS: the kernel dropped messages; fail-open let their packets pass.
}

int verdict_queue_t::on_packet(nfq_q_handle* qh, nfgenmsg*, nfq_data* nfa, void* data)
{
    auto* self = static_cast<verdict_queue_t*>(data);
    const nfqnl_msg_packet_hdr* ph = nfq_get_msg_packet_hdr(nfa);
    if (!ph)
        return 0;
    const std::uint32_t id = ntohl(ph->packet_id);
    const bool inbound = ph->hook == NF_INET_LOCAL_IN;
    unsigned char* payload = nullptr;
    const int len = nfq_get_payload(nfa, &payload);
    five_tuple_t t;
    action_e action = action_e::allow;
    if (len > 0 && parse_packet(payload, static_cast<std::size_t>(len), t)) {
        const owner_t owner = self->_finder.find(t, inbound);
        action = self->_decide(inbound ? direction_e::in : direction_e::out, t.protocol, owner.path);
        if (action == action_e::block && self->_cache)
            self->_cache->remember(t, owner);
    }
    ++self->_verdicts;
    // Repeated, the packet meets the mark rules at the top of the chain.
    return nfq_set_verdict2(qh, id, NF_REPEAT, action == action_e::allow ? mark_allow : mark_block, 0, nullptr);
}

}  // namespace zorvane::libplatform::firewall::lnx
