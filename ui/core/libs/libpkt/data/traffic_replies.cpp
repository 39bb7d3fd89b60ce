/*
 * Groups stored traffic rows into replies without reordering them; an unsupported resolution gives
 * an empty result, just as no rows do.
 */
#include <libpkt/data/traffic_replies.h>

#include <algorithm>

namespace zorvane::libpkt::data {

std::vector<proto::traffic_data_reply_t> traffic_replies(std::uint32_t resolution, std::vector<traffic_row_t> rows)
{
    std::vector<proto::traffic_data_reply_t> out;
    if (rows.empty() ||
        (resolution != traffic_data_t_types_e_data_1sec_k && resolution != traffic_data_t_types_e_data_30sec_k &&
         resolution != traffic_data_t_types_e_data_600sec_k))
        return out;
    const auto type = static_cast<traffic_data_t_types_e>(resolution);
    // For 1 second the divisor is the row count, so only row 0 opens a reply. It cannot be zero,
    // as empty input has returned above. In the other resolutions 2500 rows give replies of 1000,
    // 1000 and 500.
    const std::size_t per_reply = type == traffic_data_t_types_e_data_1sec_k ? rows.size() : traffic_reply_rows_k;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i % per_reply == 0) {
            out.emplace_back();
            out.back().set_type(resolution);
            out.back().mutable_data()->Reserve(static_cast<int>(std::min(per_reply, rows.size() - i)));
        }
        traffic_data_t* row = out.back().add_data();
        row->set_type(type);
        row->set_timestamp(static_cast<std::uint32_t>(rows[i].timestamp));
        row->set_block(std::move(rows[i].block));
    }
    return out;
}

}  // namespace zorvane::libpkt::data
