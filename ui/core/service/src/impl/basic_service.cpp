#include <impl/basic_service.h>

#include <libcore/log/log_mng.h>
#include <libcore/time/clock.h>
#include <libplatform/folders/folders.h>

#include <signal.h>
#include <time.h>

#include <cerrno>

namespace zorvane::service::impl {

namespace {

namespace services = zorvane::libplatform::services;
namespace clock = zorvane::libcore::clock;

// The manager is told that the current step needs this much more time, once a second.
constexpr const char* pending_extend = "EXTEND_TIMEOUT_USEC=2000000";

}  // namespace

basic_service_t::basic_service_t(std::string name_, std::string display_name_, std::string description_)
    : name(std::move(name_)), display_name(std::move(display_name_)), description(std::move(description_))
{}

basic_service_t::~basic_service_t() { stop_pending_status(); }

void basic_service_t::use_control(std::unique_ptr<services::service_control_t> control_)
{
    service_control = std::move(control_);
}

services::service_control_t& basic_service_t::control()
{
    if (!service_control)
        service_control = services::make_system_service_control();
    return *service_control;
}

int basic_service_t::create_service()
{
    services::unit_t unit;
    unit.name = name;
    unit.display_name = display_name;
    unit.description = description;
    unit.exec_path = libplatform::folders::executable_path();
    unit.after = {"network.target"};
    describe_unit(unit);
    if (unit.exec_path.empty())
        return 3;
    return static_cast<int>(control().install(unit));
}

int basic_service_t::install()
{
    // The description travels in the unit file itself.
    return create_service();
}

int basic_service_t::uninstall() { return static_cast<int>(control().uninstall(name)); }

bool basic_service_t::start_stop(bool start) { return start ? control().start(name) : control().stop(name); }

bool basic_service_t::run_dispatcher()
{
    // Both signals are taken here, on this thread; every thread the service starts
    // inherits the mask, so none of them ends the process. They stay blocked after the
    // run: a repeated request while the service stops is ignored, not fatal.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    std::atomic<bool> ended{false};
    stop_requested = false;
    start_failed = false;
    const pthread_t dispatcher = pthread_self();
    std::thread service([this, &ended, dispatcher] {
        service_main();
        ended = true;
        // Wakes the wait below, which has nothing else to wait for.
        pthread_kill(dispatcher, SIGINT);
    });
    while (!ended) {
        const int sig = sigwaitinfo(&signals, nullptr);
        if ((sig == SIGTERM || sig == SIGINT) && !ended)
            ctrl_handler(control_stop_k);
    }
    service.join();
    // The wake-up (and any late request) is taken, so it cannot stop a later run.
    const timespec none{0, 0};
    while (sigtimedwait(&signals, nullptr, &none) > 0) {}
    return !start_failed;
}

void basic_service_t::report(state_e new_state)
{
    state = new_state;
    switch (new_state) {
    case state_e::running_k:
        services::notify_manager("READY=1\nSTATUS=Running");
        break;
    case state_e::stop_pending_k:
        services::notify_manager("STOPPING=1");
        break;
    case state_e::stopped_k:
    case state_e::start_pending_k:
        break;
    }
}

void basic_service_t::service_main()
{
    exit_code = 0;
    specific_code = 0;
    std::uint32_t start_exit = 0;
    std::uint32_t start_specific = 0;
    start_pending_status(state_e::start_pending_k);
    if (on_start(start_exit, start_specific)) {
        running = true;
        stop_pending_status();
        report(state_e::running_k);
        wait_for_stop();
        return;
    }
    start_failed = true;
    stop_pending_status();
    exit_code = start_exit;
    specific_code = start_specific;
    report(state_e::stopped_k);
}

void basic_service_t::start_pending_status(state_e pending)
{
    stop_pending_status();
    pending_end = false;
    state = pending;
    if (pending == state_e::stop_pending_k)
        report(pending);
    try {
        pending_thread = std::thread([this, pending] { pending_status_thread(pending); });
    } catch (const std::system_error&) {
        // The service runs on without progress reports.
    }
}

void basic_service_t::stop_pending_status()
{
    if (!pending_thread.joinable())
        return;
    clock::abort(pending_end);
    pending_thread.join();
}

void basic_service_t::pending_status_thread(state_e pending)
{
    (void)pending;
    do
        services::notify_manager(pending_extend);
    while (clock::sleep_for(1000, &pending_end));
}

void basic_service_t::ctrl_handler(int control_code)
{
    if (control_code != control_stop_k && control_code != control_shutdown_k)
        return;
    const state_e now = state.load();
    if (now == state_e::stopped_k || now == state_e::stop_pending_k || stop_requested)
        return;
    // A request during the start is kept: the start completes, then the service stops.
    if (now == state_e::running_k)
        start_pending_status(state_e::stop_pending_k);
    clock::abort(stop_requested);
}

void basic_service_t::wait_for_stop()
{
    // ctrl_handler wakes this wait.
    while (!stop_requested)
        clock::sleep_for(3'600'000, &stop_requested);
    if (state.load() != state_e::stop_pending_k)
        start_pending_status(state_e::stop_pending_k);
    running = false;
    on_stop();
    stop_pending_status();
    report(state_e::stopped_k);
}

}  // namespace zorvane::service::impl
