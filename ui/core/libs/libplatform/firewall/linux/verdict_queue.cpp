#include <libplatform/firewall/linux/verdict_queue.h>

#include <netinet/in.h>
#include <arpa/inet.h>

#include <libcore/log/log_mng.h>
#include <libplatform/firewall/linux/ruleset_json.h>

#include <libnetfilter_queue/libnetfilter_queue.h>
#include <linux/netfilter.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace zorvane::libplatform::firewall::lnx {
namespace {

using libcore::log::logger;
namespace lvl = libcore::log;

constexpr const char* start_fn = "zorvane::libplatform::firewall::lnx::verdict_queue_t::start";

}  // namespace

verdict_queue_t::~verdict_queue_t() { stop(); }

bool verdict_queue_t::start(std::uint16_t queue, decide_fn decide, std::shared_ptr<owner_cache_t> cache, error_t& error,
                            connector_fn connector)
{
    stop();
    decide_ = std::move(decide);
    connector_ = std::move(connector);
    cache_ = std::move(cache);
    if (!finder.open(error)) {
        error.what = "socket owner look-up unavailable: " + error.what;
        return false;
    }
    h_ = nfq_open();
    if (!h_) {
        error = {"netfilter queue", errno};
        return false;
    }
    qh_ = nfq_create_queue(h_, queue, &verdict_queue_t::on_packet, this);
    if (!qh_) {
        error = {"netfilter queue " + std::to_string(queue) + " cannot be bound", errno};
        nfq_close(h_);
        h_ = nullptr;
        return false;
    }
    nfq_set_mode(qh_, NFQNL_COPY_PACKET, 128);
    nfq_set_queue_maxlen(qh_, 4096);
    // Fail closed: a flood of new connections must not pass while the queue is full.
    nfq_set_queue_flags(qh_, NFQA_CFG_F_FAIL_OPEN, 0);
    if (!buf)
        buf = std::make_unique_for_overwrite<char[]>(buf_size);
    using watch_t = libplatform::os::event_loop_t::watch_t;
    std::vector<watch_t> watches{watch_t::readable(nfq_fd(h_), [this] { receive(); })};
    error_t why;
    if (execs_.open(why))
        watches.push_back(watch_t::readable(execs_.fd(), [this] { execs_.on_events(); }));
    else
        logger.log_msg(lvl::ERROR,
                       "%s: no process events (%s): a socket handed to another program across an exec "
                       "is judged by its holder alone",
                       start_fn, why.text().c_str());
    if (!loop_.start({}, std::move(watches), {})) {
        error = {"verdict thread", errno};
        stop();
        return false;
    }
    return true;
}

void verdict_queue_t::stop()
{
    // Stopped from its own thread (an exit() inside a verdict), the loop only runs out.
    loop_.stop();
    execs_.close();
    if (qh_)
        nfq_destroy_queue(qh_);
    if (h_)
        nfq_close(h_);
    qh_ = nullptr;
    h_ = nullptr;
}

void verdict_queue_t::receive()
{
    const ssize_t n = ::recv(nfq_fd(h_), buf.get(), buf_size, MSG_DONTWAIT);
    if (n > 0)
        nfq_handle_packet(h_, buf.get(), static_cast<int>(n));
    // ENOBUFS: the kernel dropped messages; their packets were dropped too.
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
    // A packet that cannot be read is not let through undecided.
    action_e action = action_e::block;
    if (len > 0 && parse_packet(payload, static_cast<std::size_t>(len), t)) {
        const direction_e dir = inbound ? direction_e::in : direction_e::out;
        owner_t judged;
        std::vector<owner_t> owners;
        if (!inbound && self->connector_ && self->connector_(nfq_get_nfmark(nfa), judged)) {
            owners.push_back(judged);
        } else {
            std::uint64_t inode = 0;
            owners = self->finder.find_all(t, inbound, &inode, &self->pids_);
            // A connection a socket starts is judged also by the programs that held it
            // before an exec: the one that made and connected it may have closed its
            // copy before this look-up. (A listener handed on, as socket activation
            // does, is its new program's.)
            if (!inbound) {
                self->execs_.on_events();
                for (std::uint64_t pid : self->pids_)
                    if (const auto* before = self->execs_.carried(pid, inode))
                        owners.insert(owners.end(), before->begin(), before->end());
            }
        }
        if (owners.empty()) {
            action = self->decide_(dir, t.protocol, judged, false);
        } else {
            // Holders that disagree are refused: which one connected is not known here.
            judged = owners.front();
            action = self->decide_(dir, t.protocol, judged, owners.size() == 1);
            for (std::size_t i = 1; i < owners.size() && action == action_e::allow; ++i)
                if (self->decide_(dir, t.protocol, owners[i], false) == action_e::block) {
                    judged = owners[i];
                    action = action_e::block;
                }
        }
        if (action == action_e::block && self->cache_)
            self->cache_->remember(t, judged);
    }
    ++self->verdicts_;
    // Repeated, the packet meets the mark rules at the top of the chain.
    return nfq_set_verdict2(qh, id, NF_REPEAT, action == action_e::allow ? mark_allow : mark_block, 0, nullptr);
}

}  // namespace zorvane::libplatform::firewall::lnx
