#pragma once
// Turning one driver flow record into the protocol's records: process ids, the
// application's path key and names, the flow with both ends.
#include <libio/flow_info.h>
#include <libpkt/proto/common/common.pb.h>

#include <cstdint>
#include <string>

namespace zorvane::service::manager::flows {

// The owner the device could not name (kernel traffic, a vanished socket). Linux
// pids 1 to 4 are ordinary programs (init, kernel threads), so only 0 stands for
// the system here.
inline constexpr std::uint64_t system_process_id = 0;

// Paths are case-sensitive POSIX paths and are kept exactly as reported.
std::uint64_t make_path_key(const std::u16string& path);
// The last component of a '/'-separated path.
std::u16string file_name(const std::u16string& path);

// A new flow record from the driver's record (counters left at 0).
libpkt::data::flow_info_t make_flow_info(const libio::flow_info_t& rec, std::uint64_t process_id, std::uint32_t app_id);
// The address of a record end by its family; false for an unknown family.
bool set_address(libpkt::data::ip_addr_t& addr, std::uint16_t family, const std::uint8_t* bytes);

// Start time of a live process (field 22 of /proc/PID/stat, clock ticks since boot);
// 0 when the process is gone or cannot be read.
std::uint64_t read_process_start_time(std::uint64_t pid);
// The start time from the text of a stat file; 0 when it is not of that form.
std::uint64_t parse_stat_start_time(const std::string& stat);

}  // namespace zorvane::service::manager::flows
