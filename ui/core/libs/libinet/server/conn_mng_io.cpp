// Reading, writing and reverse name look-ups.
#include <libinet/server/conn_mng.h>

#include <libcore/log/log_mng.h>
#include <libcore/time/clock.h>

#include <boost/make_shared.hpp>

#include <algorithm>

namespace zorvane::libinet::server {

using libcore::log::logger;
namespace lvl = libcore::log;

void conn_mng_t::start_read(const conn_ptr_t& c)
{
    if (c && (c->flags & (conn_t::incoming_k | conn_t::outgoing_k)))
        read_next(c);
}

// Starts one read. on_recv calls this again after each successful one, so the loop ends once the
// transport is closed or a read fails. The handler's copy of c keeps the connection alive until
// then.
void conn_mng_t::read_next(const conn_ptr_t& c)
{
    auto stream = boost::dynamic_pointer_cast<client_trnsp_t>(c->trnsp);
    if (!stream || !stream->is_open())
        return;
    // Only a connection that reads gets its buffer (in async_read): idle ones cost
    // no more than a socket.
    stream->async_read([this, c](const error_code_t& ec, std::size_t n) { on_recv(c, n, ec); });
}

void conn_mng_t::on_recv(const conn_ptr_t& c, std::size_t bytes, const error_code_t& ec)
{
    auto& t = c->trnsp;
    if (!ec && t && t->is_open()) {
        t->last_recv_time(link_clock_s());
        // The bytes must be copied out before read_next, since the next read fills the same
        // buffer.
        t->recv_data().append(t->read_buf(), std::min(bytes, trnsp_t::read_buf_size));
        read_next(c);
        on_data_received(c);
        account_held(c);
        return;
    }
    // An orderly close by the peer also ends up here, because Asio reports the end of the stream
    // as an error.
    logger.log_msg(lvl::ERROR, "Recv data failed with error: %d:'%s'", ec.value(), ec.message().c_str());
    if (t)
        t->close();
}

std::size_t conn_mng_t::queued_bytes(const conn_ptr_t& c)
{
    // The buffer being written counts as well, because on_send removes it only after the write has
    // finished.
    std::size_t n = 0;
    for (const auto& b : c->trnsp->send_queue())
        n += b->size();
    return n;
}

void conn_mng_t::close_overfull(const conn_ptr_t& c, std::size_t queued)
{
    logger.log_msg(lvl::ERROR, "Send queue limit exceeded: cid=%d, queued=%zu bytes", c->cid, queued);
    c->trnsp->close();
}

void conn_mng_t::send(const conn_ptr_t& c, std::string& data)
{
    if (!c || data.empty() || !c->trnsp || !c->trnsp->is_open())
        return;
    const std::size_t queued = queued_bytes(c);
    // Reaching the limit exactly is still allowed. A single message larger than the limit closes
    // the connection even when the queue is empty, and data is left untouched in that case.
    if (queued + data.size() > max_queued_bytes) {
        // A peer that does not read must not make us hold its data without end.
        close_overfull(c, queued + data.size());
        return;
    }
    auto& q = c->trnsp->send_queue();
    const bool was_empty = q.empty();
    q.push_back(boost::make_shared<std::string>(std::move(data)));
    data.clear();
    // Writes must not overlap on one stream, or their bytes could mix. The first buffer starts the
    // chain and later ones wait: with A being written and B queued, on_send removes A and starts
    // B.
    if (was_empty)
        write_next(c);
}

void conn_mng_t::write_next(const conn_ptr_t& c)
{
    auto stream = boost::dynamic_pointer_cast<client_trnsp_t>(c->trnsp);
    if (!stream)
        return;
    stream->last_send_time(link_clock_s());
    stream->async_write([this, c](const error_code_t& ec, std::size_t n) { on_send(c, n, ec); });
}

void conn_mng_t::on_send(const conn_ptr_t& c, std::size_t bytes, const error_code_t& ec)
{
    auto& t = c->trnsp;
    if (ec) {
        logger.log_msg(lvl::ERROR, "Send data failed with error: %d:'%s'", ec.value(), ec.message().c_str());
        if (t)
            t->close();
        return;
    }
    auto& q = t->send_queue();
    // The written buffer stays at the front until now: a non-empty queue is what keeps send from
    // starting a second write.
    if (!q.empty() && q.front()->size() == bytes) {
        q.pop_front();
        if (!q.empty())
            write_next(c);
    }
}

void conn_mng_t::nslookup(const address_t& addr)
{
    // Both the list and the handler hold the look-up, so its resolver lives until the answer is
    // in.
    auto lk = boost::make_shared<nslookup_t>();
    lk->resolver = boost::make_shared<resolver_t>(io);
    lk->endpoint = boost::asio::ip::tcp::endpoint(addr, 0);
    lookups.push_back(lk);
    lk->resolver->async_resolve(
        lk->endpoint,
        [this, lk](const error_code_t& ec, const resolver_t::results_type& results) { on_resolved(lk, results, ec); });
}

void conn_mng_t::on_resolved(const boost::shared_ptr<nslookup_t>& lk, const resolver_t::results_type& results,
                             const error_code_t& ec)
{
    // Answers come in any order: drop this look-up, not whichever is first.
    lookups.erase(std::remove(lookups.begin(), lookups.end(), lk), lookups.end());
    const address_t addr = lk->endpoint.address();
    if (!ec && !results.empty()) {
        error_code_t parse_ec;
        boost::asio::ip::make_address(results.begin()->host_name(), parse_ec);
        // Without a name the resolver hands back the address text itself.
        if (!parse_ec)
            on_nslookup_error(addr, boost::asio::error::host_not_found);
        else
            on_nslookup_done(addr, results);
        return;
    }
    on_nslookup_error(addr, ec ? ec : error_code_t(boost::asio::error::host_not_found));
}

void conn_mng_t::on_nslookup_done(const address_t&, const resolver_t::results_type&) {}

void conn_mng_t::on_nslookup_error(const address_t&, const error_code_t& ec)
{
    // An address without a name is a normal answer and not worth a log line.
    if (ec == boost::asio::error::host_not_found)
        return;
    logger.log_msg(lvl::ERROR, "NSLookup failed with error: %d:'%s'", ec.value(), ec.message().c_str());
}

}  // namespace zorvane::libinet::server
