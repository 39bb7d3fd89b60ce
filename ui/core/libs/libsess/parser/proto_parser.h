#pragma once
// What the session manager drives for every session: open, bytes, ticks, sends.
// A parser is shared by all sessions of one kind and keeps nothing of them.
#include <libsess/parser/complete_handlers.h>
#include <libsess/session/sess.h>

#include <cstdint>
#include <memory>
#include <string>

namespace zorvane::libpkt::proto {
class zvtp_pkt_t;
}
namespace zorvane::libsess::events {
class event_mng_t;
}

namespace zorvane::libsess::parser {

using sess_ptr_t = std::shared_ptr<session::sess_t>;
using conn_ptr_t = std::shared_ptr<session::conn_link_t>;
using pkt_ptr_t = std::shared_ptr<libpkt::proto::zvtp_pkt_t>;

class proto_parser_t {
public:
    virtual ~proto_parser_t() = default;

    // Called once, by the parser factory.
    virtual void init(std::shared_ptr<complete_handlers_t> h, const std::shared_ptr<events::event_mng_t>& em)
    {
        handlers = std::move(h);
        event_mng = em;
    }
    virtual void on_open(const sess_ptr_t& rec, const conn_ptr_t& conn) = 0;
    // `now_ms`: the monotonic clock, as the record's state time.
    virtual void on_timer(const sess_ptr_t& rec, std::uint64_t now_ms) = 0;
    // Consumes every complete frame from the front of `data`.
    virtual void parse_header(const sess_ptr_t& rec, const conn_ptr_t& conn, std::string& data) = 0;
    virtual void send_data(const sess_ptr_t& rec, const conn_ptr_t& conn, const pkt_ptr_t& pkt) = 0;

protected:
    std::shared_ptr<complete_handlers_t> handlers;
    // Weak: the queued events hold session handles, and through their records
    // this parser; a strong link back would keep the queue alive for ever.
    std::weak_ptr<events::event_mng_t> event_mng;
};

}  // namespace zorvane::libsess::parser
