// The session framing as the "ASIO" thread runs it: small frames cut and
// dispatched per second, and 1000-row traffic replies compressed, framed,
// cut and decompressed, beside plain LZ4 on the same payload bytes.
#include <libpkt/proto/network/network.pb.h>
#include <libpkt/testing/traffic_reply.h>
#include <libsess/events/event_mng.h>
#include <libsess/parser/parser_factory.h>
#include <libsess/parser/zvtp/zvtp_parser.h>
#include <libsess/session.h>
#include <libsess/zvtp_sess_cfg.h>
#include <libsess/zvtp_sess_info.h>

#include <benchmark/benchmark.h>
#include <lz4.h>

#include <memory>
#include <string>

namespace {

using namespace zorvane;
namespace p = libpkt::proto;
using parser_t = libsess::parser::zvtp::zvtp_parser_t;

// A link with no socket behind it: it always reports an open transport, and closing it does
// nothing. Outgoing frames end in peer_t's send_handler instead.
class null_link_t : public libsess::session::conn_link_t {
public:
    bool accepted = false;
    bool is_accepted() const override { return accepted; }
    bool is_transport_open() const override { return true; }
    void close_transport() override {}
    std::int64_t last_send_time() const override { return 0; }
};

// One session of a program, its parser, and where its frames and events go.
struct peer_t {
    std::shared_ptr<null_link_t> link = std::make_shared<null_link_t>();
    std::shared_ptr<libsess::parser::complete_handlers_t> handlers =
        std::make_shared<libsess::parser::complete_handlers_t>();
    std::shared_ptr<libsess::events::event_mng_t> events =
        std::make_shared<libsess::events::event_mng_t>(std::make_shared<libsess::event_handlers_t>());
    libsess::parser::parser_factory_t factory;
    std::shared_ptr<libsess::session_t> handle = std::make_shared<libsess::session_t>();
    std::shared_ptr<libsess::session::sess_t> rec = std::make_shared<libsess::session::sess_t>();
    std::shared_ptr<parser_t> parser;
    std::string last_frame;

    // The session record gets its configuration, info, type and link before the factory sees it,
    // and the send handler is in place by then too. The type decides the rest: type 2 gives an
    // accepted link and kind 1, type 3 a link not accepted and kind 2. The send handler holds
    // `this`, so a peer_t has to stay where it was built.
    peer_t(int proto, int sess_type)
    {
        auto cfg = std::make_shared<libsess::zvtp_sess_cfg_t>();
        cfg->kind = sess_type == 3 ? 2 : 1;
        rec->set_cfg(cfg);
        rec->set_info(std::make_shared<libsess::zvtp_sess_info_t>(1, proto, proto == 1 ? 1 : 2, 1, 1, 21, 0));
        rec->set_sess_type(sess_type);
        rec->session = handle;
        rec->conn = link;
        handle->sess = rec;
        link->accepted = sess_type == 2;
        handlers->send_handler = [this](const std::shared_ptr<libsess::session::conn_link_t>&, std::string& b) {
            // Swapping takes the frame without copying its bytes, so keeping it adds next to
            // nothing to the timed send.
            last_frame.swap(b);
        };
        std::shared_ptr<libsess::parser::proto_parser_t> made;
        factory.create_parser(rec, handlers, events, made);
        parser = std::dynamic_pointer_cast<parser_t>(made);
    }
};

// Builds a wire frame with the parser's static functions alone, so no session or link is needed.
// The payload is compressed before framing, because the frame has to wrap the bytes as they
// travel, and only for types the parser itself counts as compressed.
std::string frame_of(int type, const google::protobuf::MessageLite& msg)
{
    p::zvtp_pkt_t pkt;
    pkt.set_type(static_cast<p::zvtp_pkt_t::pkt_type_e>(type));
    msg.SerializeToString(pkt.mutable_payload());
    if (parser_t::is_compressed_type(type))
        parser_t::compress_payload(pkt);
    std::string f;
    parser_t::frame_packet(pkt, f);
    return f;
}

p::traffic_data_reply_t bulk_reply() { return libpkt::testing::bulk_traffic_reply(); }

void BM_parse_small_frames(benchmark::State& state)
{
    peer_t svc(1, 2);
    p::traffic_data_request_t req;
    req.set_request_id(1);
    req.set_start(1'700'000'000u);
    // The requested range is 86,400 seconds, one day.
    req.set_stop(1'700'086'400u);
    req.set_types(7);
    const std::string one = frame_of(110, req);
    std::string batch;
    // One simulated read carries 256 equal frames back to back, so the cost of a call is spread
    // over many frames. The item count is multiplied by the same number to give frames per second.
    constexpr int per_read = 256;
    for (int i = 0; i < per_read; ++i)
        batch += one;
    for (auto _ : state) {
        // The parser works on a copy, so every round starts from the same 256 frames. Making that
        // copy is part of the measured time.
        std::string buf = batch;
        svc.parser->parse_header(svc.rec, svc.link, buf);
        // The events are taken in every round, so those of one read do not pile up into the next,
        // and the handover counts as part of the cost.
        benchmark::DoNotOptimize(svc.events->take_events());
    }
    state.SetItemsProcessed(state.iterations() * per_read);
    state.SetBytesProcessed(state.iterations() * std::int64_t(batch.size()));
}
BENCHMARK(BM_parse_small_frames);

void BM_bulk_reply_send(benchmark::State& state)
{
    peer_t svc(1, 2);
    const std::string payload = bulk_reply().SerializeAsString();
    for (auto _ : state) {
        // Each round sends a new packet filled from the plain payload, so no round can start from
        // one an earlier send has worked on. Copying the payload in is timed as well.
        auto pkt = std::make_shared<p::zvtp_pkt_t>();
        pkt->set_type(p::zvtp_pkt_t::traffic_data_reply_k);
        pkt->set_payload(payload);
        svc.parser->send_data(svc.rec, svc.link, pkt);
        benchmark::DoNotOptimize(svc.last_frame.data());
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(payload.size()));
    // Size of the last whole frame, framing included, against the plain payload: 0.25 would mean a
    // quarter of the bytes go out.
    state.counters["wire_ratio"] = double(svc.last_frame.size()) / double(payload.size());
}
BENCHMARK(BM_bulk_reply_send);

void BM_bulk_reply_parse(benchmark::State& state)
{
    peer_t console(50, 3);
    const auto reply = bulk_reply();
    // Compressed and framed once, ahead of the loop, so only the receiving side is timed.
    const std::string frame = frame_of(111, reply);
    for (auto _ : state) {
        std::string buf = frame;
        console.parser->parse_header(console.rec, console.link, buf);
        benchmark::DoNotOptimize(console.events->take_events());
    }
    // Counts the bytes of the plain message, not of the frame, so this rate can be set beside the
    // protobuf and LZ4 rows, which count the same bytes.
    state.SetBytesProcessed(state.iterations() * std::int64_t(reply.ByteSizeLong()));
}
BENCHMARK(BM_bulk_reply_parse);

// What the message class alone costs to read, for comparison with the parse above.
void BM_bulk_reply_protobuf_only(benchmark::State& state)
{
    const std::string payload = bulk_reply().SerializeAsString();
    for (auto _ : state) {
        p::traffic_data_reply_t r;
        benchmark::DoNotOptimize(r.ParseFromString(payload));
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(payload.size()));
}
BENCHMARK(BM_bulk_reply_protobuf_only);

void BM_lz4_compress_raw(benchmark::State& state)
{
    const std::string payload = bulk_reply().SerializeAsString();
    // LZ4_compressBound gives the largest size a block of this input can take, so compression
    // cannot fail for want of room.
    std::string out(LZ4_compressBound(int(payload.size())), '\0');
    // Declared outside the loop because the last compressed size is needed for the ratio below.
    // That ratio has no framing in it, unlike the one of BM_bulk_reply_send.
    int n = 0;
    for (auto _ : state) {
        n = LZ4_compress_default(payload.data(), out.data(), int(payload.size()), int(out.size()));
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(payload.size()));
    state.counters["wire_ratio"] = double(n) / double(payload.size());
}
BENCHMARK(BM_lz4_compress_raw);

void BM_lz4_decompress_raw(benchmark::State& state)
{
    const std::string payload = bulk_reply().SerializeAsString();
    std::string block(LZ4_compressBound(int(payload.size())), '\0');
    // The buffer starts at the worst-case size and is then cut to the bytes really written:
    // LZ4_decompress_safe must be told the exact compressed size.
    block.resize(LZ4_compress_default(payload.data(), block.data(), int(payload.size()), int(block.size())));
    // The plain size is known here, so the output fits exactly, and the one buffer serves all
    // rounds without allocation in the timed part.
    std::string out(payload.size(), '\0');
    for (auto _ : state) {
        int n = LZ4_decompress_safe(block.data(), out.data(), int(block.size()), int(out.size()));
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(payload.size()));
}
BENCHMARK(BM_lz4_decompress_raw);

}  // namespace

BENCHMARK_MAIN();
