#pragma once
// Test and benchmark support: a traffic reply as the service builds it.

#include <libpkt/proto/network/network.pb.h>

#include <string>

namespace zorvane::libpkt::testing {

// `rows` one-second traffic blocks of 200 bytes, mostly zeros, as the store packs them.
inline proto::traffic_data_reply_t bulk_traffic_reply(int rows = 1000)
{
    proto::traffic_data_reply_t r;
    r.set_type(1);
    for (int i = 0; i < rows; ++i) {
        auto* d = r.add_data();
        d->set_type(data::traffic_data_t::data_1sec_k);
        d->set_timestamp(1'700'000'000u + unsigned(i));
        std::string block(200, '\0');
        for (int j = 0; j < 200; j += 8)
            block[j] = static_cast<char>((i * 7 + j) & 0x1F);
        d->set_block(block);
    }
    return r;
}

}  // namespace zorvane::libpkt::testing
