#pragma once
// How the stored traffic blocks of one resolution become replies.

#include <libpkt/proto/network/network.pb.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zorvane::libpkt::data {

constexpr std::size_t traffic_reply_rows_k = 1000;

struct traffic_row_t {
    std::uint64_t timestamp = 0;
    std::string block;
};

// The replies for the rows of resolution 1, 2 or 4, in row order: nothing for
// no rows or another resolution; for 1 second one reply with every row; for
// 30 and 600 seconds replies of at most 1000 rows. Every row carries the
// resolution, the low 32 bits of its time stamp and its block.
std::vector<proto::traffic_data_reply_t> traffic_replies(std::uint32_t resolution, std::vector<traffic_row_t> rows);

}  // namespace zorvane::libpkt::data
