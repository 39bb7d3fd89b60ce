#pragma once
// The engine as its handlers see it: raising alerts and keeping their rows.
#include <google/protobuf/message_lite.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace zorvane::service::manager::alerts::handlers {

using payload_ptr_t = std::shared_ptr<google::protobuf::MessageLite>;

class base_core_t : public std::enable_shared_from_this<base_core_t> {
public:
    virtual ~base_core_t() = default;

    // True when the alert passed the handler's gate and was handed on.
    virtual bool raise_alert(int handler_id, std::uint32_t importance, std::uint32_t flags,
                             const payload_ptr_t& payload);
    virtual void store_settings(int handler_id, std::vector<std::uint8_t>& settings);
    virtual bool store_cache(int handler_id, std::vector<std::uint8_t>& cache);
    virtual bool load_handler_data(int handler_id, int& state, int& tray_state, std::vector<std::uint8_t>& settings,
                                   std::vector<std::uint8_t>& cache);
};

}  // namespace zorvane::service::manager::alerts::handlers
