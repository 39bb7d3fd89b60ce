/*
 * Keeps a list of network adapters and drivers and raises alerts for those that appear or go.
 * After startup on_timer drives the work: the delayed first scan, the draining of queued device
 * events, the rescan these ask for, and the storing of the list. The event callback only appends
 * to a queue with a lock of its own, while the scans compare, alert and update the list under
 * devices_lock. The list restored by load_cache is what the first scan compares with, so changes
 * between two runs are reported too.
 */
#include <main_mng/alerts_mng/handlers/device_list_mntr.h>

#include <libcore/log/log_mng.h>
#include <libcore/text.h>
#include <libcore/time/clock.h>
#include <libpkt/parse_peer.h>
#include <libpkt/proto/alerts/alerts.pb.h>
#include <libpkt/proto/alerts/cache/cache.pb.h>
#include <tools/fnv1a.h>

namespace zorvane::service::manager::alerts::handlers {

namespace {

namespace hw = libplatform::hardware;
constexpr const char* shutdown_fn = "zorvane::service::manager::alerts::handlers::device_list_mntr_t::shutdown";
constexpr const char* enumerate_class_fn =
    "zorvane::service::manager::alerts::handlers::device_list_mntr_t::enumerate_class";
constexpr const char* initial_scan_fn = "zorvane::service::manager::alerts::handlers::device_list_mntr_t::initial_scan";

// The Windows setup classes the stored records name: network adapters and the drivers
// that are not tied to a plugged device.
constexpr device_list_mntr_t::guid_t net_class{
    0x4D36E972, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
constexpr device_list_mntr_t::guid_t driver_class{
    0x8ECC055D, 0x047F, 0x11D1, {0xA5, 0x37, 0x00, 0x00, 0xF8, 0x75, 0x3E, 0xD1}};

// The closing NUL becomes part of the string, and so of the hash input in make_info and of the
// stored and sent bytes. An empty string stays empty and gets none.
std::u16string with_nul(const std::string& s)
{
    if (s.empty())
        return {};
    std::u16string w = libcore::str_to_wstr(s);
    w.push_back(u'\0');
    return w;
}

}  // namespace

device_list_mntr_t::device_list_mntr_t(std::shared_ptr<base_core_t> core_)
    : device_list_mntr_t(std::move(core_), hw::make_system_device_source(), hw::make_system_device_events())
{}

device_list_mntr_t::device_list_mntr_t(std::shared_ptr<base_core_t> core_, std::shared_ptr<hw::device_source_t> source_,
                                       std::unique_ptr<hw::device_events_t> events_)
    : base_handler_t(id_k, 0, std::move(core_)), source(std::move(source_)), events(std::move(events_))
{}

device_list_mntr_t::~device_list_mntr_t()
{
    // shutdown clears events_running, so this stops the source only when shutdown did not run
    // after a successful start.
    if (events_running && events)
        events->stop(2000);
    events.reset();
}

device_list_mntr_t::device_info_t device_list_mntr_t::make_info(const hw::hw_device_t& d)
{
    device_info_t i;
    i.description = with_nul(d.description);
    i.friendly_name = with_nul(d.friendly_name);
    i.instance_id = with_nul(d.instance_id);
    i.instance_hash = tools::fnv1a_hash64(i.instance_id, tools::fnv1a_basis64);
    // Any class other than net_adapter gets the driver GUID; initial_scan picks the GUID by the
    // same rule when it carries known devices over.
    i.class_guid = d.cls == hw::device_class_e::net_adapter ? net_class : driver_class;
    return i;
}

bool device_list_mntr_t::startup()
{
    const bool ok = base_handler_t::startup();
    // Puts the first scan 30 seconds after start: at 5000 ms it is due from 35000 ms on. Zero
    // means no scan is pending, and on_timer must be given times of the same clock.
    initial_scan_at = libcore::clock::mono_ms() + 30000;
    return ok;
}

void device_list_mntr_t::shutdown()
{
    if (events_running && events && !events->stop(2000))
        libcore::log::logger.log_msg(libcore::log::ERROR, "%s: the device event thread did not end in time",
                                     shutdown_fn);
    events_running = false;
    store_device_cache();
}

void device_list_mntr_t::handle(const events::event_ptr_t&) {}

void device_list_mntr_t::on_timer(const std::uint64_t& now)
{
    // Cleared after the scan, so it runs once per startup. Device events are heard only from then
    // on, as initial_scan starts their source.
    if (initial_scan_at != 0 && now >= initial_scan_at) {
        initial_scan();
        initial_scan_at = 0;
    }
    // Comes before the rescan check, so a rescan asked for by these events can run in this same
    // tick if its time has been reached.
    if (events_timer.due(now))
        process_wnd_events();
    if (rescan_at != 0 && now >= rescan_at) {
        rescan();
        rescan_at = 0;
    }
    if (store_timer.due(now))
        store_device_cache();
}

// Adds to the set without clearing it, so one set can gather both classes. On failure nothing is
// added, and the caller decides what that means for the known devices.
bool device_list_mntr_t::enumerate_class(hw::device_class_e cls, device_set_t& into)
{
    std::vector<hw::hw_device_t> found;
    libplatform::error_t error;
    if (!source->enumerate(cls, found, error)) {
        libcore::log::logger.log_msg(libcore::log::ERROR, "%s: %s", enumerate_class_fn, error.text().c_str());
        return false;
    }
    for (const auto& d : found)
        into.insert(make_info(d));
    return true;
}

void device_list_mntr_t::initial_scan()
{
    std::unique_lock<std::mutex> g(devices_lock);
    device_set_t fresh;
    // A class that cannot be read keeps its known devices: they are not reported gone.
    for (auto cls : {hw::device_class_e::net_adapter, hw::device_class_e::driver}) {
        if (enumerate_class(cls, fresh))
            continue;
        const guid_t& gid = cls == hw::device_class_e::net_adapter ? net_class : driver_class;
        // The first GUID field is enough to tell the two classes apart: 0x4D36E972 for adapters,
        // 0x8ECC055D for drivers.
        for (const auto& d : devices)
            if (d.class_guid.data1 == gid.data1)
                fresh.insert(d);
    }
    if (!fresh.empty()) {
        const auto diffs = compare_devices(devices, fresh);
        // With no known list each found device shows up as added; they are applied without an
        // alert, so a first run stays silent. With {A, B} restored and {B, C} found, A is reported
        // removed and C added.
        if (!diffs.empty()) {
            if (!devices.empty())
                raise_device_alerts(diffs);
            apply_device_diffs(diffs, devices);
            // Stored also on a first run, so the next start compares with this list.
            cache_dirty = true;
        }
    }
    // Nothing below touches the device list, so the lock is not held while the event source
    // starts.
    g.unlock();
    libplatform::error_t error, warning;
    // Stays false without a source or when it fails to start; shutdown and the destructor then do
    // not call stop.
    events_running =
        events &&
        events->start(
            [queue = wnd_events](hw::device_event_e e) {
                // Captures the queue pointer and not the handler, so the callback touches no other
                // member. Added becomes 1, removed 2 and any other event 3.
                post_wnd_event(*queue, e == hw::device_event_e::added ? 1 : e == hw::device_event_e::removed ? 2 : 3);
            },
            error, warning);
    if (!events_running)
        libcore::log::logger.log_msg(libcore::log::ERROR, "%s: device events are not heard: %s", initial_scan_fn,
                                     error.text().c_str());
    else if (!warning.what.empty())
        libcore::log::logger.log_msg(libcore::log::HINT, "%s: %s", initial_scan_fn, warning.text().c_str());
}

// Unlike initial_scan, gives up entirely when one class cannot be read, leaving the known list as
// it is until another event asks for a rescan.
void device_list_mntr_t::rescan()
{
    std::unique_lock<std::mutex> g(devices_lock);
    device_set_t fresh;
    bool all = true;
    // enumerate_class stands before the && so that the second class is still read, and its error
    // logged, after the first has failed.
    for (auto cls : {hw::device_class_e::net_adapter, hw::device_class_e::driver})
        all = enumerate_class(cls, fresh) && all;
    // An empty result is not taken as every device being gone.
    if (!all || fresh.empty())
        return;
    const auto diffs = compare_devices(devices, fresh);
    if (diffs.empty())
        return;
    // The core is called with devices_lock held, so it must not call back on this thread into a
    // method that takes that lock.
    raise_device_alerts(diffs);
    apply_device_diffs(diffs, devices);
    cache_dirty = true;
}

void device_list_mntr_t::post_wnd_event(wnd_queue_t& queue, std::int32_t type)
{
    std::unique_lock<std::mutex> g(queue.lock);
    wnd_event_t e;
    e.type = type;
    queue.events.push_back(e);
}

void device_list_mntr_t::process_wnd_events()
{
    std::vector<wnd_event_t> taken;
    {
        std::unique_lock<std::mutex> g(wnd_events->lock);
        // Swapped out under the lock, so the event callback is not held up while the events are
        // handled.
        taken.swap(wnd_events->events);
    }
    if (taken.empty())
        return;
    const std::uint64_t t = libcore::clock::mono_ms();
    // A type 3 event wins over the others in its batch: {1, 3} taken at 100000 ms sets the rescan
    // to 130000, {1, 2} sets it to 100000. A later batch with a 3 moves the time on again, so a
    // steady run of changes ends in one rescan, while a later batch of only 1 and 2 brings a
    // waiting rescan forward.
    for (const auto& e : taken) {
        if (e.type == 3) {
            rescan_at = t + 30000;
            break;
        }
        if (e.type == 1 || e.type == 2)
            rescan_at = t;
    }
}

// Only membership in the sets decides: action 2 for a device no longer found, 1 for a new one,
// removals first. There is no action for a device whose details changed.
std::vector<device_list_mntr_t::device_info_diff_t> device_list_mntr_t::compare_devices(const device_set_t& known,
                                                                                        const device_set_t& fresh)
{
    std::vector<device_info_diff_t> out;
    auto add = [&](std::int32_t action, const device_info_t& i) {
        device_info_diff_t d;
        d.action = action;
        d.info = i;
        out.push_back(std::move(d));
    };
    if (known.empty()) {
        for (const auto& i : fresh)
            add(1, i);
        return out;
    }
    for (const auto& i : known)
        if (!fresh.count(i))
            add(2, i);
    for (const auto& i : fresh)
        if (!known.count(i))
            add(1, i);
    return out;
}

// Expects the actions 1 and 2 that compare_devices yields; anything but 1 is sent as removed.
void device_list_mntr_t::raise_device_alerts(const std::vector<device_info_diff_t>& diffs)
{
    for (const auto& d : diffs) {
        auto payload = std::make_shared<libpkt::alerts::device_list_mntr_t>();
        payload->set_action(d.action == 1 ? libpkt::alerts::device_list_mntr_t_action_e_added_k
                                          : libpkt::alerts::device_list_mntr_t_action_e_removed_k);
        payload->set_description(libcore::wstr_to_le_bytes(d.info.description));
        payload->set_friendly_name(libcore::wstr_to_le_bytes(d.info.friendly_name));
        core->raise_alert(id_k, importance_k, 0, payload);
    }
}

// Edits the known set in place, so devices without a difference keep the entry they already had.
void device_list_mntr_t::apply_device_diffs(const std::vector<device_info_diff_t>& diffs, device_set_t& set)
{
    for (const auto& d : diffs) {
        if (d.action == 1)
            set.insert(d.info);
        else if (d.action == 2)
            set.erase(d.info);
    }
}

void device_list_mntr_t::store_device_cache()
{
    std::unique_lock<std::mutex> g(devices_lock);
    // Set by the scans when the list changed, so the timer and shutdown write nothing for an
    // unchanged list.
    if (!cache_dirty)
        return;
    libpkt::alerts::cache::device_list_cache_t msg;
    for (const auto& d : devices) {
        auto* e = msg.add_devices();
        e->set_instance_hash(d.instance_hash);
        e->set_instance_id(libcore::wstr_to_le_bytes(d.instance_id));
        e->set_description(libcore::wstr_to_le_bytes(d.description));
        e->set_friendly_name(libcore::wstr_to_le_bytes(d.friendly_name));
        auto* gid = e->mutable_class_guid();
        gid->set_data1(d.class_guid.data1);
        gid->set_data2(d.class_guid.data2);
        gid->set_data3(d.class_guid.data3);
        // The length is given because these bytes may contain zeros: the adapter GUID has one in
        // fourth place, where a plain C string would end.
        gid->set_data4(std::string(reinterpret_cast<const char*>(d.class_guid.data4), 8));
    }
    bytes_t bytes(msg.ByteSizeLong());
    if (msg.SerializeToArray(bytes.data(), static_cast<int>(bytes.size())))
        core->store_cache(id_k, bytes);
    cache_dirty = false;
}

void device_list_mntr_t::load_cache(const bytes_t& bytes)
{
    libpkt::alerts::cache::device_list_cache_t msg;
    // Leaves the known list empty, which makes the first scan a silent one.
    if (!libpkt::parse_peer(msg, bytes.data(), bytes.size()) || msg.devices_size() == 0)
        return;
    // A list kept when every interface and loaded module counted (their sysfs paths) is
    // not compared with: the start's scan is silent, as on a first run.
    for (const auto& e : msg.devices()) {
        const std::string id = libcore::wstr_to_str(libcore::le_bytes_to_wstr(e.instance_id()));
        if (id.rfind("/module/", 0) == 0 || id.find("/net/") != std::string::npos)
            return;
    }
    // A second pass, begun only once the loop above has accepted every entry, so a refused list is
    // never restored in part.
    for (const auto& e : msg.devices()) {
        device_info_t i;
        i.instance_hash = e.instance_hash();
        i.instance_id = libcore::le_bytes_to_wstr(e.instance_id());
        i.description = libcore::le_bytes_to_wstr(e.description());
        i.friendly_name = libcore::le_bytes_to_wstr(e.friendly_name());
        i.class_guid.data1 = static_cast<std::uint32_t>(e.class_guid().data1());
        i.class_guid.data2 = static_cast<std::uint16_t>(e.class_guid().data2());
        i.class_guid.data3 = static_cast<std::uint16_t>(e.class_guid().data3());
        const std::string& d4 = e.class_guid().data4();
        // Bounded by both lengths, so a stored value shorter or longer than eight bytes is neither
        // read nor written past its end.
        for (std::size_t k = 0; k < 8 && k < d4.size(); ++k)
            i.class_guid.data4[k] = static_cast<std::uint8_t>(d4[k]);
        devices.insert(i);
    }
}

}  // namespace zorvane::service::manager::alerts::handlers
