#pragma once
// The fixture month of the desktop program's benchmarks: one day at 1 s, 31 days at 30 s and
// 600 s, 50 applications, the blocks bench/db_handlers stores, as the reply packets a service
// sends (at most 1000 rows each), and a store loaded with them.
#include "data_proxy.h"
#include "message_sink.h"

#include <libpkt/proto/network/network.pb.h>
#include <support/traffic_blocks.h>

#include <libcore/time/clock.h>

#include <memory>
#include <string>
#include <vector>

namespace gui_bench {

namespace pp = zorvane::libpkt::proto;

constexpr int apps = 50;
constexpr std::int64_t day = 86400;
constexpr std::int64_t month = 31 * day;

inline std::int64_t now_seconds()
{
    static const std::int64_t now = (zorvane::libcore::clock::wall_seconds() / 600) * 600;
    return now;
}

template <typename T>
inline std::string block_of(int active, std::int64_t seed)
{
    const std::vector<std::uint8_t> bytes = zorvane::bench::traffic_block<T>(active, seed, apps);
    return std::string(bytes.begin(), bytes.end());
}

// Serialised 111 payloads of one resolution, as the service's completion cuts them,
// handed to `hand` one at a time.
template <typename Hand>
inline void each_reply(std::uint32_t type, std::int64_t from, std::int64_t period, std::int64_t count,
                       const std::vector<std::string>& blocks, Hand hand)
{
    pp::traffic_data_reply_t r;
    for (std::int64_t i = 0; i < count; ++i) {
        if (r.data_size() == 0)
            r.set_type(type);
        auto* d = r.add_data();
        d->set_timestamp(static_cast<std::uint32_t>(from + i * period));
        d->set_block(blocks[static_cast<std::size_t>(i) % blocks.size()]);
        if (r.data_size() == 1000 || i + 1 == count) {
            hand(r.SerializeAsString());
            r.Clear();
        }
    }
}

inline void replies(std::vector<std::string>& out, std::uint32_t type, std::int64_t from, std::int64_t period,
                    std::int64_t count, const std::vector<std::string>& blocks)
{
    each_reply(type, from, period, count, blocks, [&](std::string p) { out.push_back(std::move(p)); });
}

// The sixteen blocks of each resolution the fixture cycles through.
struct Blocks {
    std::vector<std::string> b1, b30, b600;
};

inline const Blocks& blocks()
{
    static const Blocks b = [] {
        Blocks b;
        for (int s = 0; s < 16; ++s) {
            b.b1.push_back(block_of<std::uint32_t>(8, s));
            b.b30.push_back(block_of<std::uint64_t>(25, s));
            b.b600.push_back(block_of<std::uint64_t>(apps, s));
        }
        return b;
    }();
    return b;
}

struct Wire {
    std::vector<std::string> r1, r30, r600;
    std::size_t bytes = 0;
};

inline const Wire& wire()
{
    static const Wire w = [] {
        Wire w;
        const auto& b = blocks();
        const std::int64_t now = now_seconds();
        replies(w.r1, 1, now - day, 1, day, b.b1);
        replies(w.r30, 2, now - month, 30, month / 30, b.b30);
        replies(w.r600, 4, now - month, 600, month / 600, b.b600);
        for (const auto* v : {&w.r1, &w.r30, &w.r600})
            for (const auto& p : *v)
                w.bytes += p.size();
        return w;
    }();
    return w;
}

class DropSink : public IMessageSink {
public:
    bool send(const google::protobuf::MessageLite&, std::uint32_t) override { return true; }
};

inline void load(CDataProxy& proxy, const MessageSinkPtr& sink)
{
    proxy.onSessionStarted(sink);
    for (const auto* v : {&wire().r1, &wire().r30, &wire().r600})
        for (const auto& p : *v)
            proxy.onPacket(sink, 111, p);
}

// A store loaded once for the process.
inline CDataProxy& loaded()
{
    static CDataProxy* proxy = [] {
        auto* p = new CDataProxy;
        load(*p, std::make_shared<DropSink>());
        return p;
    }();
    return *proxy;
}

}  // namespace gui_bench
