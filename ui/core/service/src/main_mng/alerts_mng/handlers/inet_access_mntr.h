/*
 * Declares a handler that keeps a shared connectivity source, a timer built with a 1000 ms
 * interval and the last state stored, which starts as unknown. The source is an optional
 * constructor argument and is null by default. The timer and event entry points override those of
 * the base handler, while the state can be read from outside through a const getter.
 */
#pragma once
// Handler 11: once a second, whether the machine is connected to the
// internet; an alert when the connection is lost.
#include <main_mng/alerts_mng/handlers/base_handler.h>
#include <main_mng/alerts_mng/handlers/read_failures.h>

#include <libcore/time/periodic.h>
#include <libplatform/connectivity/connectivity.h>

#include <cstdint>
#include <memory>

namespace zorvane::service::manager::alerts::handlers {

class inet_access_mntr_t : public base_handler_t {
public:
    using connectivity_ptr_t = std::shared_ptr<libplatform::connectivity::connectivity_t>;

    static constexpr int id_k = kind_id<libpkt::alerts::inet_access_mntr_t>();
    static constexpr std::uint32_t importance_k = 5;
    static constexpr std::uint64_t check_interval_ms_k = 1000;
    // Value of last_state until another one is stored, so a handler that has no reading yet can be
    // told from one that found the machine disconnected.
    static constexpr int unknown_k = 0;
    static constexpr int connected_k = 1;
    static constexpr int disconnected_k = 2;

    explicit inet_access_mntr_t(std::shared_ptr<base_core_t> core, connectivity_ptr_t connectivity = nullptr);
    ~inet_access_mntr_t() override;

    bool startup() override;
    void shutdown() override;
    void handle(const events::event_ptr_t& event) override;
    void on_timer(const std::uint64_t& now_ms) override;

    int get_last_state() const { return last_state; }

private:
    void check_now();

    connectivity_ptr_t connectivity;
    libcore::clock::periodic_t check_timer{check_interval_ms_k};
    int last_state = unknown_k;
    read_failures_t failures{"zorvane::service::manager::alerts::handlers::inet_access_mntr_t::check_now"};
};

}  // namespace zorvane::service::manager::alerts::handlers
