#pragma once
// A program that is both the controller of its system service and the service itself:
// install, uninstall, start and stop through the system's service manager, and the
// service's own life from start to stopped, with start and stop progress reported to
// the manager that runs it. A run without a manager stops on SIGTERM or SIGINT.
#include <libplatform/services/service_control.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace zorvane::service::impl {

class basic_service_t {
public:
    enum class state_e { stopped_k, start_pending_k, stop_pending_k, running_k };
    // The two requests that stop the service (a service manager's stop, system shut-down).
    static constexpr int control_stop_k = 1;
    static constexpr int control_shutdown_k = 5;

    basic_service_t(std::string name, std::string display_name, std::string description);
    virtual ~basic_service_t();
    basic_service_t(const basic_service_t&) = delete;
    basic_service_t& operator=(const basic_service_t&) = delete;

    // The service's work; the exit codes are reported with a failed start.
    virtual bool on_start(std::uint32_t& exit_code, std::uint32_t& specific_code) = 0;
    virtual void on_stop() = 0;
    // 0 installed, 1 the service exists, 2 the name is in use, 3 any other failure.
    virtual int create_service();

    int install();
    // 0 removed, 1 not installed, 3 any other failure.
    int uninstall();
    bool start_stop(bool start);
    // Runs the service in this process until it has stopped; false when its start failed.
    bool run_dispatcher();
    // STOP or SHUTDOWN; anything else is ignored.
    void ctrl_handler(int control);

    state_e current_state() const { return state.load(); }
    // Another service manager than the system's (tests).
    void use_control(std::unique_ptr<libplatform::services::service_control_t> control);

protected:
    // What the unit says beyond the names and the program: restarts, confinement.
    virtual void describe_unit(libplatform::services::unit_t& /*unit*/) const {}
    void service_main();
    void start_pending_status(state_e pending);
    void stop_pending_status();
    void pending_status_thread(state_e pending);
    void wait_for_stop();
    void report(state_e new_state);
    libplatform::services::service_control_t& control();

    std::thread pending_thread;
    std::atomic<bool> pending_end{false};
    std::atomic<state_e> state{state_e::stopped_k};
    std::uint32_t exit_code = 0;
    std::uint32_t specific_code = 0;
    std::atomic<bool> stop_requested{false};
    std::atomic<bool> running{false};
    std::atomic<bool> start_failed{false};
    std::string name;
    std::string display_name;
    std::string description;
    std::unique_ptr<libplatform::services::service_control_t> service_control;
};

}  // namespace zorvane::service::impl
