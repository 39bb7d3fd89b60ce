// Device events: kernel uevents of the watched subsystems through a udev monitor, and
// logind's PrepareForSleep on the system bus, on an event loop whose thread holds what
// it reads until it ends.
#include <libplatform/hardware/hardware.h>

#include <libplatform/os/bus.h>
#include <libplatform/os/event_loop.h>

#include <libudev.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zorvane::libplatform::hardware {

namespace {

class udev_events_t : public device_events_t {
public:
    explicit udev_events_t(std::vector<std::string> subsystems) : subsystems_(std::move(subsystems)) {}
    ~udev_events_t() override { stop(2000); }

    bool start(std::function<void(device_event_e)> sink, error_t& error, error_t& warning) override
    {
        if (state_ && state_->loop.running())
            return true;
        auto s = std::make_shared<state_t>();
        s->udev_ = udev_new();
        s->mon = s->udev_ ? udev_monitor_new_from_netlink(s->udev_, "kernel") : nullptr;
        bool filtered = s->mon != nullptr;
        for (const auto& sub : subsystems_)
            filtered = filtered && udev_monitor_filter_add_match_subsystem_devtype(s->mon, sub.c_str(), nullptr) >= 0;
        if (!filtered || udev_monitor_enable_receiving(s->mon) < 0) {
            error = {"udev monitor", errno};
            return false;
        }
        int r = s->bus_.open_system();
        if (r >= 0)
            r = sd_bus_match_signal(s->bus_.get(), nullptr, "org.freedesktop.login1", "/org/freedesktop/login1",
                                    "org.freedesktop.login1.Manager", "PrepareForSleep", on_sleep, s.get());
        if (r < 0) {
            warning = {"wake-ups from sleep are not heard", -r};
            s->bus_.close();
        }
        s->sink = std::move(sink);
        // The watches reach the state through a plain pointer: the thread itself holds
        // the state (through its teardown) until it ends.
        state_t* p = s.get();
        std::vector<os::event_loop_t::watch_t> watches;
        watches.push_back(os::event_loop_t::watch_t::readable(udev_monitor_get_fd(p->mon), [p] { p->receive(); }));
        if (p->bus_) {
            os::event_loop_t::watch_t bus;
            bus.fd = [p] { return sd_bus_get_fd(p->bus_.get()); };
            bus.events = [p] { return static_cast<short>(sd_bus_get_events(p->bus_.get())); };
            bus.process = [p] {
                while (sd_bus_process(p->bus_.get(), nullptr) > 0) {}
            };
            watches.push_back(std::move(bus));
        }
        if (!p->loop.start({}, std::move(watches), [keep = s] {})) {
            error = {"event loop", errno};
            return false;
        }
        state_ = std::move(s);
        return true;
    }

    bool stop(int bound_ms) override
    {
        if (!state_)
            return true;
        // A thread that does not end in time is left to end on its own; the state it
        // reads goes with its last holder, the thread, when it does.
        const bool ended = state_->loop.stop_within(bound_ms > 0 ? static_cast<std::uint64_t>(bound_ms) : 0);
        state_.reset();
        return ended;
    }

private:
    // What the event thread reads. Owned by the thread while it runs.
    struct state_t {
        ~state_t()
        {
            if (mon)
                udev_monitor_unref(mon);
            if (udev_)
                udev_unref(udev_);
        }

        void receive()
        {
            while (udev_device* d = udev_monitor_receive_device(mon)) {
                const char* action = udev_device_get_action(d);
                if (action && std::strcmp(action, "add") == 0)
                    sink(device_event_e::added);
                else if (action && std::strcmp(action, "remove") == 0)
                    sink(device_event_e::removed);
                udev_device_unref(d);
            }
        }

        udev* udev_ = nullptr;
        udev_monitor* mon = nullptr;
        os::bus_t bus_;
        std::function<void(device_event_e)> sink;
        os::event_loop_t loop;  // last: it stops before what it watches goes
    };

    static int on_sleep(sd_bus_message* m, void* user, sd_bus_error*)
    {
        int going = 0;
        if (sd_bus_message_read(m, "b", &going) >= 0 && !going)
            static_cast<state_t*>(user)->sink(device_event_e::resumed);
        return 0;
    }

    std::vector<std::string> subsystems_;
    std::shared_ptr<state_t> state_;
};

}  // namespace

std::unique_ptr<device_events_t> make_system_device_events(std::vector<std::string> subsystems)
{
    return std::make_unique<udev_events_t>(std::move(subsystems));
}

}  // namespace zorvane::libplatform::hardware
