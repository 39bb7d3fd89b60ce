/*
 * Lists network adapters and kernel modules from sysfs, and turns kernel uevents and logind's
 * sleep signal into calls of one sink. The two halves share no state: a listing opens and frees
 * its own libudev objects within one call, while the event half keeps a monitor and a bus
 * connection for as long as its loop runs. Events carry no device, so a listener that wants
 * details has to list again. The monitor and the bus are opened before the loop starts and freed
 * only once it has ended, because the loop's callbacks use them.
 */
#include <libplatform/devices/devices.h>

#include <libplatform/os/event_loop.h>

#include <libudev.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zorvane::libplatform::devices {

namespace {

std::string prop(udev_device* d, const char* name)
{
    // A null device counts as one without properties, so callers may pass the parent of a device
    // that has none.
    const char* v = d ? udev_device_get_property_value(d, name) : nullptr;
    return v ? v : "";
}

// The model name of an adapter: the hardware database entry of its bus device, else
// what the kernel reports, else its driver's name.
std::string adapter_description(udev* u, udev_hwdb* hwdb, udev_device* dev)
{
    // The parent is borrowed from `dev` and goes with it, so it is not unreferenced here.
    udev_device* parent = udev_device_get_parent(dev);
    // The better key is tried on both devices before the weaker one: a database name on the parent
    // wins over a plain ID_MODEL on the interface itself.
    for (const char* key : {"ID_MODEL_FROM_DATABASE", "ID_MODEL"}) {
        std::string v = prop(dev, key);
        if (v.empty())
            v = prop(parent, key);
        if (!v.empty())
            return v;
    }
    // The udev properties may lack the name, so the database is asked directly with the parent's
    // modalias. The result is copied into the returned string, as the entry belongs to `hwdb`.
    if (parent && hwdb) {
        if (const char* modalias = udev_device_get_sysattr_value(parent, "modalias")) {
            udev_list_entry* e = udev_hwdb_get_properties_list_entry(hwdb, modalias, 0);
            for (; e; e = udev_list_entry_get_next(e))
                if (std::strcmp(udev_list_entry_get_name(e), "ID_MODEL_FROM_DATABASE") == 0)
                    return udev_list_entry_get_value(e);
        }
    }
    if (parent)
        if (const char* drv = udev_device_get_driver(parent))
            return drv;
    // Reached without a parent or without a driver on it: a bridge gives "bridge", while loopback
    // has no devtype either and gets the fixed text below.
    if (const char* type = udev_device_get_devtype(dev))
        return type;
    (void)u;
    return "virtual network adapter";
}

class udev_source_t : public device_source_t {
public:
    bool enumerate(device_class_e cls, std::vector<device_t>& out, std::string& error) override
    {
        udev* u = udev_new();
        if (!u) {
            error = "udev_new failed";
            return false;
        }
        udev_hwdb* hwdb = cls == device_class_e::net_adapter ? udev_hwdb_new(u) : nullptr;
        udev_enumerate* en = udev_enumerate_new(u);
        const char* subsystem = cls == device_class_e::net_adapter ? "net" : "module";
        // A failed allocation becomes an errno value too, so one error path serves all three
        // steps.
        int r = en ? udev_enumerate_add_match_subsystem(en, subsystem) : -ENOMEM;
        if (r >= 0)
            r = udev_enumerate_scan_devices(en);
        bool ok = r >= 0;
        if (!ok)
            error = std::string("udev_enumerate_scan_devices(") + subsystem + ") failed: " + std::strerror(-r);
        std::vector<device_t> found;
        if (ok) {
            udev_list_entry* e;
            udev_list_entry_foreach(e, udev_enumerate_get_list_entry(en))
            {
                udev_device* d = udev_device_new_from_syspath(u, udev_list_entry_get_name(e));
                // A device can vanish between the scan and this look-up; it is left out and the
                // listing goes on.
                if (!d)
                    continue;
                device_t dev;
                dev.cls = cls;
                // The devpath comes without the /sys mount point: loopback gives
                // "/devices/virtual/net/lo".
                if (const char* p = udev_device_get_devpath(d))
                    dev.instance_id = p;
                if (const char* n = udev_device_get_sysname(d))
                    dev.friendly_name = n;
                dev.description = cls == device_class_e::net_adapter ? adapter_description(u, hwdb, d)
                                                                      : dev.friendly_name;
                udev_device_unref(d);
                if (!dev.instance_id.empty())
                    found.push_back(std::move(dev));
            }
        }
        if (en)
            udev_enumerate_unref(en);
        if (hwdb)
            udev_hwdb_unref(hwdb);
        udev_unref(u);
        // An empty adapter list is not believable: loopback is always there.
        if (ok && cls == device_class_e::net_adapter && found.empty()) {
            error = "no network interface listed";
            return false;
        }
        // Results are appended, not replaced, and only on success, so a failed call leaves `out`
        // as it was. An empty module list counts as success.
        if (ok)
            out.insert(out.end(), found.begin(), found.end());
        return ok;
    }
};

class udev_events_t : public device_events_t {
public:
    explicit udev_events_t(std::vector<std::string> subsystems) : subsystems_(std::move(subsystems)) {}
    ~udev_events_t() override { stop(2000); }

    bool start(std::function<void(device_event_e)> sink, std::string& error, std::string& warning) override
    {
        // A second start while running keeps the first sink and ignores the new one.
        if (loop_.running())
            return true;
        udev_ = udev_new();
        // "kernel" takes the uevents straight from the kernel, without waiting for udevd to
        // process them.
        mon = udev_ ? udev_monitor_new_from_netlink(udev_, "kernel") : nullptr;
        // Starts false without a monitor, which keeps the calls below from using a null one.
        // Filters add up, a device passing if it matches one of them, and must be set before
        // receiving is enabled. With no subsystems there is no filter and every device passes.
        bool filtered = mon != nullptr;
        for (const auto& sub : subsystems_)
            filtered = filtered && udev_monitor_filter_add_match_subsystem_devtype(mon, sub.c_str(), nullptr) >= 0;
        if (!filtered || udev_monitor_enable_receiving(mon) < 0) {
            error = std::string("udev monitor failed: ") + std::strerror(errno);
            release();
            return false;
        }
        int r = sd_bus_open_system(&bus_);
        if (r >= 0)
            r = sd_bus_match_signal(bus_, nullptr, "org.freedesktop.login1", "/org/freedesktop/login1",
                                    "org.freedesktop.login1.Manager", "PrepareForSleep", on_sleep, this);
        if (r < 0) {
            warning = std::string("wake-ups from sleep are not heard: ") + std::strerror(-r);
            if (bus_)
                bus_ = sd_bus_flush_close_unref(bus_);
        }
        // Set before the loop starts, since an event may arrive at once.
        _sink = std::move(sink);
        std::vector<os::event_loop_t::watch_t> watches;
        watches.push_back(os::event_loop_t::watch_t::readable(udev_monitor_get_fd(mon), [this] { receive(); }));
        if (bus_) {
            os::event_loop_t::watch_t bus;
            // Descriptor and events are given as functions because what sd-bus waits for changes
            // with its state.
            bus.fd = [this] { return sd_bus_get_fd(bus_); };
            bus.events = [this] { return static_cast<short>(sd_bus_get_events(bus_)); };
            bus.process = [this] {
                // Repeats until nothing is left: messages already read into sd-bus's queue would
                // not make the descriptor readable again.
                while (sd_bus_process(bus_, nullptr) > 0) {
                }
            };
            watches.push_back(std::move(bus));
        }
        if (!loop_.start({}, std::move(watches), {})) {
            error = std::string("event loop failed: ") + std::strerror(errno);
            release();
            return false;
        }
        return true;
    }

    bool stop(int bound_ms) override
    {
        // A thread that does not end in time is left to end on its own.
        if (!loop_.stop_within(bound_ms > 0 ? static_cast<std::uint64_t>(bound_ms) : 0))
            return false;
        // Only after the thread has ended, as it may still be using the monitor and the bus.
        release();
        return true;
    }

private:
    static int on_sleep(sd_bus_message* m, void* user, sd_bus_error*)
    {
        // sd-bus writes a "b" value into an int, not a bool. The signal comes with true before
        // sleep and false after it, so only false is a wake-up.
        int going = 0;
        if (sd_bus_message_read(m, "b", &going) >= 0 && !going)
            static_cast<udev_events_t*>(user)->_sink(device_event_e::resumed);
        return 0;
    }

    void receive()
    {
        // Empties the socket on each wake-up. Other actions, such as "change" or "move", are
        // dropped, so a renamed interface alone reports nothing.
        while (udev_device* d = udev_monitor_receive_device(mon)) {
            const char* action = udev_device_get_action(d);
            if (action && std::strcmp(action, "add") == 0)
                _sink(device_event_e::added);
            else if (action && std::strcmp(action, "remove") == 0)
                _sink(device_event_e::removed);
            udev_device_unref(d);
        }
    }

    // Each unref returns null, so a repeated call, or one after a half-finished start, frees
    // nothing twice.
    void release()
    {
        if (mon)
            mon = udev_monitor_unref(mon);
        if (udev_)
            udev_ = udev_unref(udev_);
        if (bus_)
            bus_ = sd_bus_flush_close_unref(bus_);
    }

    std::vector<std::string> subsystems_;
    udev* udev_ = nullptr;
    udev_monitor* mon = nullptr;
    sd_bus* bus_ = nullptr;
    std::function<void(device_event_e)> _sink;
    os::event_loop_t loop_;  // last: it stops before what it watches goes
};

}  // namespace

std::shared_ptr<device_source_t> make_system_device_source()
{
    return std::make_shared<udev_source_t>();
}

// Opens nothing yet: udev and the bus are first touched in start, which can report why they
// failed.
std::unique_ptr<device_events_t> make_system_device_events(std::vector<std::string> subsystems)
{
    return std::make_unique<udev_events_t>(std::move(subsystems));
}

}  // namespace zorvane::libplatform::devices
