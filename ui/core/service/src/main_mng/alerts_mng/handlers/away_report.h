#pragma once
// Handler 6: one summary alert per idle period of the user, with the period's
// start and end; a period in which nothing else was raised is stored as read.
#include <main_mng/alerts_mng/handlers/base_handler.h>

#include <mutex>

#include <cstdint>
#include <memory>

namespace zorvane::service::manager::alerts::handlers {

class away_report_t : public base_handler_t {
public:
    static constexpr int id_k = kind_id<libpkt::alerts::away_report_t>();
    static constexpr std::uint32_t importance_k = 5;
    // Alert flags of a report with nothing counted: 2 plus the read flag 4.
    static constexpr std::uint32_t nothing_happened_flags_k = 6;

    class idle_info_t {
    public:
        virtual ~idle_info_t() = default;
        bool away = false;
        std::uint32_t start = 0;
        std::uint32_t end = 0;
        std::uint32_t count = 0;
    };

    explicit away_report_t(std::shared_ptr<base_core_t> core);
    ~away_report_t() override;

    bool startup() override;
    void shutdown() override;
    void handle(const events::event_ptr_t& event) override;

    void on_idle_start(std::uint32_t start);
    void on_idle_end(std::uint32_t end);
    void on_alert(const events::alert_evt_t& event);

private:
    // With `mutex` held.
    void raise_report();

    std::mutex mutex;
    std::unique_ptr<idle_info_t> idle_info;
};

}  // namespace zorvane::service::manager::alerts::handlers
