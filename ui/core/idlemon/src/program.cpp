/*
 * Carries a run from the command line to its exit code. run_program parses the options, calls
 * start_up, enters run_loop only if that succeeded, and calls shut_down either way, so shutting
 * down must also work after a start that failed halfway. The window and the idle manager are
 * reached through their instance() calls, which is how the steps share state without passing it
 * along. In daemon mode the window runs the loop; in console mode a poll of the manager does.
 */
#include <program.h>

#include <file_names.h>
#include <impl/window.h>
#include <manager/idle_mng.h>
#include <options.h>

#include <libcore/config/load_from_file.h>
#include <libplatform/folders/folders.h>
#include <libcore/log/log_mng.h>
#include <libcore/log/log_mng_cfg.h>
#include <libplatform/idle/idle_source.h>

#include <iostream>
#include <memory>

namespace zorvane {

namespace {

using libcore::log::logger;
namespace lvl = libcore::log;

bool load_config_file(const std::string& path, libcore::config::base_cfg_t& cfg)
{
    return !path.empty() && libcore::config::load_from_file(path, cfg);
}

}  // namespace

bool start_up(int mode, const std::string& cookie, std::uint16_t port, std::string& error)
{
    // One source serves both the window and the manager, so what the window does to it is what the
    // manager reads.
    auto source = std::shared_ptr<libplatform::idle::idle_source_t>(libplatform::idle::make_system_idle_source());
    if (mode == daemon_mode_k && !impl::window_t::instance().create(source, error))
        return false;

    auto settings = std::make_shared<manager::idle_mng_cfg_t>();
    const std::string folder = libplatform::folders::get_folder_path(1, true);
    if (folder.empty()) {
        // Only daemon mode has created the window by now, so only there is it closed.
        if (mode == daemon_mode_k)
            impl::window_t::instance().close();
        error = "the common application-data folder cannot be found";
        return false;
    }
    const std::string data_folder = folder + idlemon_sub_folder;
    const std::string main_cfg_path = data_folder + idlemon_main_cfg_name;
    const std::string log_cfg_path = data_folder + idlemon_log_cfg_name;

    auto log_cfg = std::make_shared<libcore::log::log_mng_cfg_t>();
    // The logger is started only when its own file loads; the run goes on without it.
    if (load_config_file(log_cfg_path, *log_cfg)) {
        logger.startup(log_cfg);
        logger.log_msg(lvl::EVENT, "Log configuration file loaded: %s", log_cfg_path.c_str());
    }

    if (load_config_file(main_cfg_path, *settings))
        logger.log_msg(lvl::EVENT, "Main configuration file loaded: %s", main_cfg_path.c_str());
    else
        logger.log_msg(lvl::EVENT, "Main configuration file not found, using default settings");

    auto& mng = manager::idle_mng_t::instance();
    // Must come before start, whose "TIMER" thread reads the source.
    mng.set_idle_source(source);
    if (!mng.start(settings, cookie, port)) {
        logger.log_msg(lvl::EVENT, "Idle monitor startup failed. Exiting.");
        // start returns only false, so the reason is worked out from the arguments, cookie first:
        // with both missing, the message names the cookie alone.
        if (cookie.empty())
            error = "no cookie: give --cookie or set ZORVANE_IDLEMON_COOKIE";
        else if (port == 0)
            error = "no port: --port is needed";
        else
            error = "the session library did not start";
        return false;
    }
    logger.log_msg(lvl::EVENT, "Idle monitor successfully started.");
    return true;
}

bool run_loop(int mode)
{
    if (mode == daemon_mode_k)
        return impl::window_t::instance().run_loop();
    // Console mode ends only from outside.
    while (manager::idle_mng_t::instance().is_running()) {
        // The wait doubles as the poll interval: a stop signal ends it with true, otherwise
        // is_running is read again, and a manager that has stopped by itself ends the loop with
        // false.
        if (impl::window_t::wait_stop_signal(1000))
            return true;
    }
    return false;
}

void shut_down()
{
    // The manager goes first, so that its "TIMER" thread has ended before the window it shares the
    // idle source with is closed.
    manager::idle_mng_t::instance().stop();
    impl::window_t::instance().close();
    impl::window_t::instance().release();
}

int run_program(int argc, const char* const* argv)
{
    // Before any thread starts, so that only the loops take these signals.
    impl::window_t::block_stop_signals();

    options_t options;
    std::string error;
    if (!parse_options(argc, argv, options, std::cout, error)) {
        std::cout.flush();
        std::cerr << "ZvPresence: " << error << "\n";
        return exit_bad_usage_k;
    }
    // Pushes the banner and start lines out before the loop blocks, and ahead of any message on
    // stderr.
    std::cout.flush();
    const bool started = start_up(options.mode, effective_cookie(options), options.port, error);
    bool signalled = false;
    if (started)
        signalled = run_loop(options.mode);
    shut_down();
    if (!started) {
        std::cerr << "ZvPresence: startup failed: " << error << "\n";
        return exit_start_failed_k;
    }
    auto& mng = manager::idle_mng_t::instance();
    // Read after shut_down, so stop has to leave the sign-in flag and the last error in place. A
    // signal before the sign-in still exits with 0, as does a loop that ended by itself after one.
    if (!signalled && !mng.was_signed_in()) {
        std::cerr << "ZvPresence: no session with the service at 127.0.0.1:" << options.port
                  << " (not reached, or the sign-in was refused; error " << mng.last_error() << ")\n";
        return exit_not_signed_in_k;
    }
    return exit_ok_k;
}

}  // namespace zorvane
