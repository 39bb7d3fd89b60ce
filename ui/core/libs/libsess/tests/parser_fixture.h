/*
 * Builds one session around a parser made by the real factory and keeps what the parser does in
 * plain members that a test can read. Bytes go in through feed(), and the results come out as
 * frames in sent, state changes in states, close requests in closes_asked and message events from
 * posted(). Input comes from frame_of(), which frames a message as a sender would, or raw_frame(),
 * which wraps bytes as they stand. The parser reads the clock, so a test that steps time has to
 * create its manual clock before the fixture.
 */
#pragma once
// A session record on a recording connection, with the manager's three callbacks
// recorded instead of acted on.
#include <libpkt/proto/network/network.pb.h>
#include <libsess/events/event_mng.h>
#include <libsess/parser/parser_factory.h>
#include <libsess/parser/zvtp/zvtp_parser.h>
#include <libsess/session.h>
#include <libsess/states/states.h>
#include <libsess/zvtp_sess_cfg.h>
#include <libsess/zvtp_sess_info.h>

#include <libcore/time/clock.h>
#include <libcore/time_str.h>

#include <string>
#include <vector>

namespace zorvane::libsess::test {

// The clock a connection's send time is kept on.
inline std::int64_t mono_s() { return static_cast<std::int64_t>(libcore::clock::mono_ms() / 1000); }

// Closing flips a flag and counts, so a test can tell a single close from a repeated one. The
// parser may also ask the manager to close the session, which lands in closes_asked and leaves
// this count alone.
class fake_link_t : public session::conn_link_t {
public:
    bool accepted = false;
    bool open = true;
    int closes = 0;
    std::int64_t sent_at = 0;

    bool is_accepted() const override { return accepted; }
    bool is_transport_open() const override { return open; }
    void close_transport() override
    {
        open = false;
        ++closes;
    }
    std::int64_t last_send_time() const override { return sent_at; }
};

struct state_call_t {
    int state;
    int code;  // -1 without error details
};

// The three handlers capture this, so a fixture must stay where it was built: in a copy they would
// still write to the original.
class parser_fixture_t {
public:
    std::shared_ptr<fake_link_t> link = std::make_shared<fake_link_t>();
    std::shared_ptr<parser::complete_handlers_t> handlers = std::make_shared<parser::complete_handlers_t>();
    std::shared_ptr<events::event_mng_t> events =
        std::make_shared<events::event_mng_t>(std::make_shared<event_handlers_t>());
    parser::parser_factory_t factory;
    std::shared_ptr<session_t> handle = std::make_shared<session_t>();
    std::shared_ptr<session::sess_t> rec = std::make_shared<session::sess_t>();
    std::shared_ptr<parser::zvtp::zvtp_parser_t> parser;

    std::vector<std::string> sent;
    std::vector<state_call_t> states;
    int closes_asked = 0;

    // kind: the program's self-description (1 service, 50 console, 100 idle monitor).
    parser_fixture_t(int proto, int sess_type)
    {
        auto cfg = std::make_shared<zvtp_sess_cfg_t>();
        cfg->kind = sess_type == session::client_sess_k ? 2 : 1;
        const int service_type = proto == 1 ? 1 : proto == 50 ? 2 : 3;
        auto info = std::make_shared<zvtp_sess_info_t>(1, proto, service_type, 1, 1, 21, 0);
        rec->set_cfg(cfg);
        rec->set_info(info);
        rec->set_sess_type(sess_type);
        rec->set_state_time(libcore::clock::mono_ms());
        rec->session = handle;
        rec->conn = link;
        handle->sess = rec;
        link->accepted = sess_type == session::accepted_sess_k;
        link->sent_at = mono_s();

        // Stamping the send time here is what restarts the ping interval. Without it a ping would
        // not count as traffic, and the next timer call would find the link still silent.
        handlers->send_handler = [this](const std::shared_ptr<session::conn_link_t>& c, std::string& bytes) {
            sent.push_back(std::move(bytes));
            bytes.clear();
            static_cast<fake_link_t&>(*c).sent_at = mono_s();
        };
        handlers->close_handler = [this](const std::shared_ptr<session_t>&) { ++closes_asked; };
        handlers->state_handler = [this](const std::shared_ptr<session_t>&, session::sess_state_e s,
                                         const std::shared_ptr<session::state_info_t>& info) {
            auto err = std::dynamic_pointer_cast<states::error_info_t>(info);
            // -1 stands for no details because 0 is a code that does occur: an auth_reply without
            // a status is reported as error 0.
            states.push_back({s, err ? int(err->error.error()) : -1});
        };
        std::shared_ptr<parser::proto_parser_t> p;
        factory.create_parser(rec, handlers, events, p);
        parser = std::dynamic_pointer_cast<parser::zvtp::zvtp_parser_t>(p);
    }

    // The parser removes handled frames from buf and leaves the rest, so a caller can go on
    // appending to the same string. feed_copy() is for tests that don't look at the leftover.
    void feed(std::string& buf) { parser->parse_header(rec, link, buf); }
    void feed_copy(const std::string& bytes)
    {
        std::string buf = bytes;
        feed(buf);
    }
    // Types of the message events the parser posted, in order.
    std::vector<int> posted()
    {
        // take_events() drains the queue, so a second call reports just what was posted since the
        // first.
        std::vector<int> out;
        for (const auto& ev : events->take_events())
            if (ev.kind == 2)
                out.push_back(ev.inet_event->pkt_type);
        return out;
    }
};

// The frame of a message as the sending side writes it (compressed when due).
inline std::string frame_of(int type, const google::protobuf::MessageLite& msg)
{
    libpkt::proto::zvtp_pkt_t pkt;
    pkt.set_type(static_cast<libpkt::proto::zvtp_pkt_t::pkt_type_e>(type));
    msg.SerializeToString(pkt.mutable_payload());
    if (parser::zvtp::zvtp_parser_t::is_compressed_type(type))
        parser::zvtp::zvtp_parser_t::compress_payload(pkt);
    std::string frame;
    parser::zvtp::zvtp_parser_t::frame_packet(pkt, frame);
    return frame;
}

// A frame around arbitrary envelope bytes.
inline std::string raw_frame(const std::string& envelope)
{
    // One start byte, then the envelope's size with the lowest byte first: 6 bytes of envelope
    // give 0A 06 00 00 00.
    std::string f(5, '\0');
    f[0] = 0x0A;
    const auto n = static_cast<std::uint32_t>(envelope.size());
    for (int i = 0; i < 4; ++i)
        f[1 + i] = static_cast<char>((n >> (8 * i)) & 0xFF);
    return f + envelope;
}

inline std::string hex(const std::string& bytes)
{
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    // The bytes are taken as unsigned because a negative char would index before the digits.
    for (unsigned char c : bytes) {
        if (!out.empty())
            out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

}  // namespace zorvane::libsess::test
