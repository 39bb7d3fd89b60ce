// The framed protocol's receive loop with decompression, as each kind of session reads
// what its peer sends. First byte: the reader (0 the service before sign-in, 1 after,
// 2 the graphical program, 3 the idle monitor); second: how many bytes each read brings.
#include <libpkt/proto/network/network.pb.h>
#include <libsess/events/event_mng.h>
#include <libsess/parser/parser_factory.h>
#include <libsess/parser/zvtp/zvtp_parser.h>
#include <libsess/session.h>
#include <libsess/zvtp_sess_cfg.h>
#include <libsess/zvtp_sess_info.h>

#include <libcore/time_str.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace {

using namespace zorvane::libsess;

// A connection with no socket behind it. close_transport only drops `open`, and that flag is what
// ends the receive loop below.
class link_t : public session::conn_link_t {
public:
    bool accepted = false;
    bool open = true;
    bool is_accepted() const override { return accepted; }
    bool is_transport_open() const override { return open; }
    void close_transport() override { open = false; }
    std::int64_t last_send_time() const override { return 0; }
};

// The handlers, event queue and parser factory that the inputs share; the handlers do nothing
// beyond emptying what would be sent.
struct world_t {
    std::shared_ptr<parser::complete_handlers_t> handlers = std::make_shared<parser::complete_handlers_t>();
    std::shared_ptr<events::event_mng_t> events =
        std::make_shared<events::event_mng_t>(std::make_shared<event_handlers_t>());
    parser::parser_factory_t factory;
    world_t()
    {
        // The bytes come by reference, so clearing them leaves the caller's buffer as if all of it
        // had been written.
        handlers->send_handler = [](const std::shared_ptr<session::conn_link_t>&, std::string& bytes) {
            bytes.clear();
        };
        handlers->close_handler = [](const std::shared_ptr<session_t>&) {};
        handlers->state_handler = [](const std::shared_ptr<session_t>&, session::sess_state_e,
                                     const std::shared_ptr<session::state_info_t>&) {};
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static world_t w;
    if (size < 2)
        return 0;
    const int reader = data[0] % 4;
    // From 1 byte (0) through 65 (1) to 16321 (255). The added 1 keeps the step above zero,
    // without which the loop below would never advance.
    const std::size_t chunk = std::size_t(data[1]) * 64 + 1;
    data += 2;
    size -= 2;

    // Readers 0 and 1 are accepted sessions with 1 here; 2 and 3 are client sessions with 50 and
    // 100. The constructor call below turns these into 1, 2 and 3 in turn.
    const int proto = reader <= 1 ? 1 : reader == 2 ? 50 : 100;
    const int sess_type = reader <= 1 ? session::accepted_sess_k : session::client_sess_k;
    auto cfg = std::make_shared<zvtp_sess_cfg_t>();
    cfg->kind = sess_type == session::client_sess_k ? 2 : 1;
    auto rec = std::make_shared<session::sess_t>();
    auto handle = std::make_shared<session_t>();
    auto link = std::make_shared<link_t>();
    link->accepted = sess_type == session::accepted_sess_k;
    rec->set_cfg(cfg);
    rec->set_info(std::make_shared<zvtp_sess_info_t>(1, proto, proto == 1 ? 1 : proto == 50 ? 2 : 3, 1, 1, 21, 0));
    rec->set_sess_type(sess_type);
    rec->set_signed_in(reader == 1);
    rec->set_state_time(zorvane::libcore::now_ms());
    // Record and handle are tied both ways before the parser is made: the parser is given the
    // record, while the handlers receive the handle.
    rec->session = handle;
    rec->conn = link;
    handle->sess = rec;
    std::shared_ptr<parser::proto_parser_t> p;
    w.factory.create_parser(rec, w.handlers, w.events, p);
    if (!p)
        return 0;

    // Bytes arrive as reads do; the loop stops once the connection is closed.
    std::string buf;
    // The last read is cut to what is left: 100 bytes in chunks of 65 come as 65 and 35. `buf` is
    // not cleared between reads, so bytes the parser leaves in it stand before the next ones.
    for (std::size_t at = 0; at < size && link->open; at += chunk) {
        buf.append(reinterpret_cast<const char*>(data) + at, std::min(chunk, size - at));
        p->parse_header(rec, link, buf);
    }
    // The queue outlives this input because `w` is static, so events are taken out here and do not
    // pile up from one input to the next.
    w.events->take_events();
    return 0;
}
