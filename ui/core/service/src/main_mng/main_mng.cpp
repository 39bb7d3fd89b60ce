/*
 * Brings the service up in a fixed order and takes it down in reverse. start runs the
 * configuration, then the thread start-up, during which on_startup goes through libraries,
 * storages and managers and adds the threads last. Results come back through callbacks bound to
 * this object's on_ methods, while the posted hooks only wake the thread that does the work. Two
 * flags steer the stop: running covers the threads and the three later stages, config_started the
 * configuration alone.
 */
#include <main_mng/main_mng.h>

#include <main_mng/alerts_mng/alerts_mng.h>
#include <main_mng/app_mng/app_mng.h>
#include <main_mng/config_mng/config_mng.h>
#include <main_mng/db_handlers/alerts/db_alerts.h>
#include <main_mng/db_handlers/app_info/db_app_info.h>
#include <main_mng/db_handlers/filter/db_filter.h>
#include <main_mng/db_handlers/hostname/db_hostnames.h>
#include <main_mng/db_handlers/ipnet/db_ipnet.h>
#include <main_mng/db_handlers/modifiers/db_modifiers.h>
#include <main_mng/db_handlers/traffic_stats/db_traffic_storage.h>
#include <main_mng/filter_mng/filter_mng.h>
#include <main_mng/hostname_mng/hostname_mng.h>
#include <main_mng/io_mng/io_mng.h>
#include <main_mng/ipnet_mng/ipnet_mng.h>
#include <main_mng/network_mng/network_mng.h>
#include <main_mng/sessions_mng/sessions_mng.h>
#include <tools/typer/data_typer.h>

#include <libcore/log/log_mng.h>
#include <libio/io.h>
#include <libplatform/device/device.h>
#include <libplatform/device/registration.h>
#include <libplatform/folders/folders.h>
#include <libsys/libsys.h>
#include <libsys/manager/session_mng.h>

#include <boost/make_shared.hpp>
#include <boost/thread/thread.hpp>

namespace zorvane::service {

namespace {

using libcore::log::logger;
namespace lvl = libcore::log;
namespace mng = service::manager;
namespace db = service::manager::db;

}  // namespace

main_mng_t& main_mng_t::instance()
{
    // Built on the first call; the language makes that construction safe against concurrent first
    // callers.
    static main_mng_t mng;
    return mng;
}

main_mng_t::~main_mng_t() = default;

bool main_mng_t::start(const std::string& data_folder)
{
    // Cleared first, so that failed_stage tells of this attempt and not of an earlier one.
    failed_stage_text.clear();
    mng::config_mng_t::instance().on_changed = [this] { wake(worker_k); };
    // The type database hands its vendor list over while the configuration starts.
    tools::data_typer_t::instance().set_vendor_sink(
        [](tools::data_typer_t::vendors_t& vendors) { mng::ipnet_mng_t::instance()->on_vendor_info(vendors); });

    // The change hook and the vendor sink above and these handlers are all in place before
    // startup, so whatever the configuration reports while it starts finds its receiver.
    auto config_handlers = std::make_shared<mng::config_mng_t::complete_handlers_t>();
    config_handlers->on_service_config = [this](const libpkt::data::ctrl_service_config_t& c) { on_service_config(c); };
    if (!mng::config_mng_t::instance().startup(data_folder, config_handlers)) {
        // The configuration manager has logged why and stopped itself.
        failed_stage_text = "Configuration initialization failed";
        // config_started is still false here, so a later shutdown does not stop the configuration
        // manager a second time.
        return false;
    }
    // Set before the later stages run: if one of them fails, running stays false but shutdown
    // still has the configuration to stop.
    config_started = true;
    thread_mng_t::startup();
    if (!running) {
        // No thread was added; the next start makes its group afresh.
        group.reset();
        threads.clear();
        stopped = true;
        logger.log_msg(lvl::ERROR, "Service startup failed");
    }
    // Set by on_startup as its last act, so true means that every stage passed and the threads
    // were added.
    return running;
}

void main_mng_t::on_startup()
{
    thread_mng_t::on_startup();
    // The chain stops at the first stage that fails. If init_storages returns false, init_managers
    // is not called and the text names the storages.
    const char* failed = nullptr;
    if (!init_libraries())
        failed = "Libraries initialization failed";
    else if (!init_storages())
        failed = "Storages initialization failed";
    else if (!init_managers())
        failed = "Managers initialization failed";
    if (failed) {
        failed_stage_text = failed;
        logger.log_msg(lvl::ERROR, "%s", failed);
        // The whole teardown runs whichever stage failed, so the stages themselves return false
        // without undoing what they had already started.
        teardown();
        return;
    }
    // Added only after all three stages have passed, so that a thread's first cycle meets managers
    // and storages that are already started. The ids are the ones the wake hooks use.
    add_thread("WORKER", "Worker thread", worker_k);
    add_thread("PULLER", "Driver data pull-out thread", puller_k);
    add_thread("HELPER", "Long time tasks helper thread", helper_k);
    add_thread("ALERTS", "Alert handlers thread", alerts_k);
    add_thread("STATS", "Statistics storage thread", stats_k);
    add_thread("DATABASE", "Database handlers thread", database_k);
    running = true;
}

// May be called again, or after a failed start: each half runs only if its flag is set, and clears
// it.
void main_mng_t::shutdown()
{
    if (running) {
        // The threads are joined first: none of them may run a cycle against a
        // manager, storage or device that is already gone.
        thread_mng_t::cleanup();
        // The PULLER is joined: the last records go to the managers before they stop.
        last_pull();
        // After the last pull, which still needs the open driver and running managers.
        teardown();
        running = false;
    }
    // Tested apart from running: after a failed stage on_startup has done the teardown already,
    // and only the configuration is left. It stops last because the parts above were set up from
    // it.
    if (config_started) {
        config_started = false;
        mng::config_mng_t::instance().stop();
    }
}

void main_mng_t::on_cleanup()
{
    logger.log_msg(lvl::HINT, "Shutdown signal received. Cleaning up.");
    thread_mng_t::on_cleanup();
}

void main_mng_t::teardown()
{
    // Before the storages: stop_managers ends by having the application manager store its records,
    // which needs a store that is still up.
    stop_managers();
    db::db_filter_t::instance().cleanup();
    db::db_alerts_t::instance().cleanup();
    db::db_hostnames_t::instance().cleanup();
    db::db_modifiers_t::instance().cleanup();
    db::db_traffic_storage_t::instance().cleanup();
    db::db_app_info_t::instance().cleanup();
    db::db_ipnet_t::instance().cleanup();
    // The reverse of init_libraries: what was started on the open driver stops before the driver
    // closes.
    libsys::stop();
    libio::close_driver();
}

std::array<manager::db::db_handler_t*, 7> main_mng_t::database_handlers()
{
    // init_storages sets the wake hook of the handlers listed here and of no others. A new handler
    // needs an entry, and the array size in the header raised to match.
    return {&db::db_app_info_t::instance(),  &db::db_hostnames_t::instance(),
            &db::db_modifiers_t::instance(), &db::db_traffic_storage_t::instance(),
            &db::db_alerts_t::instance(),    &db::db_filter_t::instance(),
            &db::db_ipnet_t::instance()};
}

void main_mng_t::wire_wakes()
{
    // One hook shared by three managers: the WORKER is woken without being told whose work it is.
    const auto worker = [this] { wake(worker_k); };
    mng::hostname_mng_t::instance().on_posted = worker;
    mng::filter_mng_t::instance().on_posted = worker;
    mng::ipnet_mng_t::instance()->on_posted = worker;
    // Goes to the HELPER, the thread for long tasks, so this work does not hold up the WORKER's
    // cycle.
    mng::app_mng_t::instance().on_posted = [this] { wake(helper_k); };
}

void main_mng_t::use_device()
{
    // A sandboxed run (ZORVANE_ROOT) keeps the device's lock and saved settings in
    // its own tree, so it neither meets nor blocks the system's service.
    static bool done = false;
    // One device per process: after a shutdown and a new start the first device stays in use, with
    // the options read at that time.
    if (done)
        return;
    done = true;
    const std::string root = libplatform::folders::root_prefix();
    libplatform::device::linux_options_t options;
    // With a root of "/tmp/z" this gives "/tmp/z/run/zorvane". Without a root the option keeps its
    // default.
    if (!root.empty())
        options.runtime_dir = root + "/run/zorvane";
    options.socket_owners = mng::config_mng_t::instance().get_socket_owners();
    // Asked at the first pull, after the storages started and read the stored counts.
    options.start_counts = [] {
        std::vector<libplatform::device::start_count_t> out;
        for (const auto& c : db::db_traffic_storage_t::instance().start_counts(5000)) {
            libplatform::device::start_count_t s;
            s.l4 = c.l4;
            s.family = c.family;
            // Copies as many elements as the stored address has, so the device's address arrays
            // must not be shorter than the storage's.
            std::copy(c.local.begin(), c.local.end(), s.local.begin());
            std::copy(c.remote.begin(), c.remote.end(), s.remote.begin());
            s.local_port = c.local_port;
            s.remote_port = c.remote_port;
            s.counts = {c.sent, c.received, c.socket, c.ct_id};
            out.push_back(s);
        }
        return out;
    };
    libio::use_device(libplatform::device::make_linux_device(options));
    // Only a sandboxed run replaces the registration; otherwise the session manager keeps the one
    // it has.
    if (!root.empty())
        libsys::manager::session_mng_t::instance().use_registration(
            libplatform::device::make_linux_registration(options));
}

bool main_mng_t::init_libraries()
{
    // Before open_driver, which has to find the device already chosen.
    use_device();
    std::uint32_t error = 0;
    if (!libio::open_driver(error)) {
        logger.log_msg(lvl::ERROR, "Unable to start driver API library (%d)", static_cast<int>(error));
        return false;
    }
    // Reset so that a code left by the driver call is not logged as the reason for the next
    // failure.
    error = 0;
    if (!libsys::start(error)) {
        logger.log_msg(lvl::ERROR, "Unable to start callout driver (%d)", static_cast<int>(error));
        // The driver is left open here; teardown, called by on_startup, closes it.
        return false;
    }
    return true;
}

bool main_mng_t::init_storages()
{
    // Before any handler starts: a post reads the hook from the posting thread.
    for (auto* h : database_handlers())
        h->on_posted = [this] { wake(database_k); };
    // The || stops at the first failure, so the modifiers are not started when the application
    // store fails.
    if (!db::db_app_info_t::instance().startup() || !db::db_modifiers_t::instance().startup())
        return false;
    if (!db::db_hostnames_t::instance().start(
            [this](std::int64_t value, libpkt::data::hostname_data_t& data) { on_hostname_data(value, data); }))
        return false;
    // A second hook beside on_posted: this storage wakes the DATABASE thread for posted work and
    // the STATS thread for queued statistics.
    db::db_traffic_storage_t::instance().on_queued = [this] { wake(stats_k); };
    if (!db::db_traffic_storage_t::instance().load_cache(
            [this](const db::db_traffic_storage_t::traffic_data_t& data) { on_traffic_data(data); }))
        return false;
    auto alerts_handlers = std::make_shared<db::db_alerts_t::complete_handlers_t>();
    alerts_handlers->function = [this](db::db_alerts_t::actions_t& actions) { on_alert_data_actions(actions); };
    if (!db::db_alerts_t::instance().start(alerts_handlers))
        return false;
    return db::db_filter_t::instance().startup();
}

bool main_mng_t::init_managers()
{
    // Hooks first: a manager may post work as soon as it has started.
    wire_wakes();
    // 1. Blocked-connection auditing: the service runs on without it.
    wire_audit_source();
    auto io_handlers = std::make_shared<mng::io_mng_t::complete_handlers_t>();
    io_handlers->blocked_flows = [this](std::vector<data::blocked_flow_info_t>& flows) { on_blocked_flows(flows); };
    io_handlers->on_posted = [this] { wake(worker_k); };
    mng::io_mng_t::instance().startup(io_handlers);

    // 2. Applications, processes and flows.
    auto app_handlers = std::make_shared<mng::app_mng_t::complete_handlers_t>();
    app_handlers->on_blocked_flow_actions = [this](std::vector<libpkt::data::blocked_flow_action_t>& a) {
        on_blocked_flows_filter(a);
    };
    app_handlers->on_flow_actions = [this](std::vector<libpkt::data::flow_action_t>& a) { on_flow_actions(a); };
    // A question rather than a report: it is answered afresh at each call, so a console signing in
    // or out counts from the next call on.
    app_handlers->whole_flow_updates = [] {
        return mng::network_mng_t::instance().any_signed_in(mng::network_mng_t::console_kind);
    };
    app_handlers->on_process_actions = [this](std::vector<libpkt::data::process_action_t>& a) {
        on_process_actions(a);
    };
    app_handlers->on_app_actions = [this](std::vector<libpkt::data::application_action_t>& a) {
        on_application_actions(a);
    };
    // No result is tested here or for the io manager above; neither can end the stage.
    mng::app_mng_t::instance().startup(app_handlers);

    // 3 to 8: each false ends the stage.
    wire_managers();
    auto network_handlers = std::make_shared<mng::network_mng_t::complete_handlers_t>();
    network_handlers->on_service_state = [this](const libpkt::data::ctrl_service_state_t& s) { on_service_state(s); };
    network_handlers->on_remote_client_action = [this](const libpkt::data::ctrl_remote_client_action_t& a) {
        on_remote_client_action(a);
    };
    // Managers started earlier are left running on this and the later failures; teardown stops
    // them.
    if (!mng::network_mng_t::instance().start(network_handlers))
        return false;
    // The host-name and network-node managers get boost pointers, the others std ones. The two
    // kinds do not convert into each other, so keep to the one each startup takes.
    auto hostname_handlers = boost::make_shared<mng::hostname_mng_t::complete_handlers_t>();
    hostname_handlers->on_hostname_flows = [this](data::hostname_flows_map_t& f) { on_hostname_flows(f); };
    if (!mng::hostname_mng_t::instance().startup(hostname_handlers))
        return false;
    auto sessions_handlers = std::make_shared<mng::sessions_mng_t::complete_handlers_t>();
    // Idle and pause changes share one route; the modifier itself has to tell them apart.
    sessions_handlers->idle_modifier = [this](const libpkt::data::traffic_modifier_t& m) { on_traffic_modifier(m); };
    sessions_handlers->pause_modifier = [this](const libpkt::data::traffic_modifier_t& m) { on_traffic_modifier(m); };
    if (!mng::sessions_mng_t::instance().startup(sessions_handlers))
        return false;
    apply_monitor_settings();
    mng::alerts_mng_t::instance().get_core()->on_posted = [this] { wake(alerts_k); };
    // The alerts engine is the batch's last reader, so its records can be given up to the
    // application manager by move. A reader added after it would find them gone.
    mng::alerts_mng_t::instance().get_core()->on_flow_actions_read = [](std::vector<libpkt::data::flow_action_t>&& a) {
        mng::app_mng_t::instance().recycle_flow_actions(std::move(a));
    };
    if (!mng::alerts_mng_t::instance().start())
        return false;
    auto filter_handlers = std::make_shared<mng::filter_mng_t::complete_handlers_t>();
    // The notify flag travels with the batch, so the filter manager decides whether clients hear
    // of the change.
    filter_handlers->on_filter_actions = [this](std::vector<libpkt::data::filter_action_t>& a, bool notify) {
        on_filter_actions(a, notify);
    };
    filter_handlers->on_blocked_flow_actions = [this](std::vector<libpkt::data::blocked_flow_action_t>& a) {
        on_blocked_flow_actions(a);
    };
    filter_handlers->on_rule_actions = [this](std::vector<libpkt::data::filter_rule_action_t>& a) {
        on_filter_rule_actions(a);
    };
    if (!mng::filter_mng_t::instance().startup(filter_handlers))
        return false;

    auto ipnet_handlers = boost::make_shared<mng::ipnet_mng_t::complete_handlers_t>();
    ipnet_handlers->on_network_info = [this](const std::vector<libpkt::data::network_interface_action_t>& i,
                                             const std::vector<libpkt::data::network_node_action_t>& n) {
        on_network_info(i, n);
    };
    // The last manager's result is the stage's result.
    return mng::ipnet_mng_t::instance()->startup(ipnet_handlers);
}

void main_mng_t::stop_managers()
{
    // First: a check that ends later would answer through managers already stopped.
    mng::app_mng_t::instance().stop_checks();
    // From here down the exact reverse of the start order in init_managers, so that each manager
    // stops while those started before it are still up. Keep both lists in step.
    mng::ipnet_mng_t::instance()->stop();
    mng::filter_mng_t::instance().cleanup();
    mng::alerts_mng_t::instance().stop();
    mng::sessions_mng_t::instance().cleanup();
    mng::hostname_mng_t::instance().cleanup();
    mng::network_mng_t::instance().cleanup();
    // What the application records still owe the store.
    mng::app_mng_t::instance().store_applications();
    mng::io_mng_t::instance().cleanup();
}

}  // namespace zorvane::service
