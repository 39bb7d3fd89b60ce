/*
 * Brings the service's configuration up and takes it down again. startup reads the files, puts a
 * built-in settings record into configs, opens the database, lays the server.conf overrides over
 * the record and then starts the helper tools and the state store. The order matters, since later
 * steps use the paths and records of earlier ones. A step that fails ends in stop, which is also
 * the normal way down. The configs map is shared under a mutex that is not recursive, so startup
 * holds it only for short blocks and never while calling a method that takes it.
 */
#include <main_mng/config_mng/config_mng.h>

#include <filesystem>

#include <tools/file_names.h>
#include <tools/geoip_resolver.h>
#include <tools/http_mng.h>
#include <tools/locale_mng.h>
#include <tools/typer/data_typer.h>

#include <libcore/config/load_from_file.h>
#include <libcore/log/log_mng.h>
#include <libcore/log/log_mng_cfg.h>
#include <main_mng/db_handlers/db_storage.h>
#include <libdb/db_mng_cfg.h>
#include <libdb/request.h>
#include <libdb/storage/sqlite/db_sqlite_cfg.h>
#include <libpkt/data/service_settings.h>

namespace zorvane::service::manager {

namespace {

using libcore::log::logger;
namespace lvl = libcore::log;
namespace pd = libpkt::data;

}  // namespace

config_mng_t& config_mng_t::instance()
{
    static config_mng_t mng;
    return mng;
}

bool config_mng_t::startup(const std::string& folder, std::shared_ptr<complete_handlers_t>& callbacks)
{
    handlers.swap(callbacks);
    {
        // A start begins from nothing, also after an earlier start of this process.
        std::unique_lock<std::mutex> lk(lock);
        configs.clear();
        ids_to_store.clear();
        ids_to_announce.clear();
        next_store_ms = 0;
        data_folder.clear();
    }
    std::string root = folder;
    // The loaders append file names directly, so "/data" has to become "/data/". An empty folder
    // stays empty and is refused by load_configuration; adding a slash would make it the file
    // system's root.
    if (!root.empty() && root.back() != '/')
        root += '/';

    if (!load_configuration(root)) {
        logger.log_msg(lvl::ERROR, "Unable to load configuration");
        stop();
        return false;
    }
    {
        // apply_server_config returns silently when there is no service record, so the built-in
        // one goes in first and exists whatever the database holds.
        auto builtin = std::make_shared<pd::ctrl_service_config_t>();
        set_default_settings(*builtin);
        std::unique_lock<std::mutex> lk(lock);
        configs[service_config_id] = std::move(builtin);
    }
    if (!load_main_storage(main_cfg->db_file_path)) {
        stop();
        return false;
    }
    // Runs after the database is opened, as its values have to lie on top of the record and not
    // beneath it.
    apply_server_config();
    if (!init_helper_tools()) {
        logger.log_msg(lvl::ERROR, "Unable to initialize helper tools");
        stop();
        return false;
    }
    if (!state_store) {
        // Local programs find the service's port in the state file: a folder in its
        // place would leave a service that no local program reaches.
        const std::string state_path = libplatform::state::state_file_path();
        std::error_code ec;
        // symlink_status does not follow links, so a symbolic link is refused like a folder, even
        // when it points to a regular file. A missing file passes, as exists is false for it.
        const auto st = std::filesystem::symlink_status(state_path, ec);
        if (!state_path.empty() && std::filesystem::exists(st) && !std::filesystem::is_regular_file(st)) {
            logger.log_msg(lvl::ERROR,
                           "The state file %s is not a file: move it away, the service cannot publish "
                           "its port there",
                           state_path.c_str());
            stop();
            return false;
        }
        state_store = libplatform::state::make_state_store();
    }
    // Set only once every step has succeeded, so an empty get_data_folder tells that no start has
    // completed.
    data_folder = root;
    return true;
}

void config_mng_t::stop()
{
    // Comes first because the changes go to the database, which is cleaned up further down.
    store_changes();
    tools::http_mng_t::instance().cleanup();
    tools::geoip_resolver_t::instance().cleanup();
    tools::data_typer_t::instance().cleanup();
    tools::locale_mng_t::instance().cleanup();
    db::db_storage_t::instance().cleanup();
    storage_started = false;
    // A store made by startup is dropped, so the next start checks the state path again; one
    // handed in through set_state_store is kept for that start.
    if (!state_store_given)
        state_store.reset();
    logger.log_msg(lvl::EVENT, "Service shut down.");
}

bool config_mng_t::load_configuration(const std::string& folder)
{
    if (folder.empty()) {
        logger.log_msg(lvl::ERROR, "Unable to load configuration: root path is empty");
        return false;
    }
    // Held across all the loaders, which therefore must not take the lock themselves.
    std::unique_lock<std::mutex> lk(lock);
    // Goes first so that the messages of the other loaders reach a logger that is already set up.
    load_log_config(folder);
    logger.log_msg(lvl::EVENT, "Loading configuration.");
    load_main_config(folder);
    load_server_config(folder);
    logger.log_msg(lvl::EVENT, "Configuration loading done.");
    return true;
}

void config_mng_t::load_log_config(const std::string& folder)
{
    log_cfg = std::make_shared<libcore::log::log_mng_cfg_t>();
    const std::string path = folder + log_cfg_file_name;
    std::string why;
    const auto read = libcore::log::load_log_conf(path, *log_cfg, why);
    // Filled in before the logger starts, since the logger is given this same object.
    if (log_cfg->log_path.empty())
        log_cfg->log_path = folder + log_folder_name;
    // Without a log.conf the service runs without a log; a damaged one must not
    // silence it.
    if (read != libcore::log::conf_read_e::missing) {
        logger.startup(log_cfg);
        logger.log_msg(lvl::EVENT, "Service initialization.");
        if (read == libcore::log::conf_read_e::loaded)
            logger.log_msg(lvl::EVENT, "Log configuration file loaded: %s", path.c_str());
        else
            logger.log_msg(lvl::ERROR, "Log configuration file %s %s: every level goes to the terminal", path.c_str(),
                           why.c_str());
    }
}

void config_mng_t::load_main_config(const std::string& folder)
{
    main_cfg = std::make_shared<main_mng_cfg_t>();
    const std::string path = folder + main_cfg_file_name;
    if (libcore::config::load_from_file(path, *main_cfg))
        logger.log_msg(lvl::EVENT, "Main configuration file loaded: %s", path.c_str());
    else
        logger.log_msg(lvl::EVENT, "Main configuration file not found, using default settings");
    // These three run whether or not the file was loaded: startup opens the database from the
    // first path, and init_helper_tools passes on the other two.
    main_cfg->db_file_path = path_or_default(main_cfg->db_file_path, folder, db_file_name);
    main_cfg->geoip_db_path = path_or_default(main_cfg->geoip_db_path, folder, geoip_db_file_name);
    main_cfg->storage_path = path_or_default(main_cfg->storage_path, folder, storage_file_name);
    logger.log_msg(lvl::EVENT, "Database storage path %s", main_cfg->db_file_path.c_str());
    logger.log_msg(lvl::EVENT, "GeoIP storage path %s", main_cfg->geoip_db_path.c_str());
    logger.log_msg(lvl::EVENT, "Type storage path %s", main_cfg->storage_path.c_str());
}

void config_mng_t::load_server_config(const std::string& folder)
{
    srv_cfg = libinet::server::ssl::load_server_conf(folder);
}

void config_mng_t::apply_server_config()
{
    // Without a valid server.conf the record keeps the listener settings it already has.
    if (!srv_cfg || !srv_cfg->valid)
        return;
    std::unique_lock<std::mutex> lk(lock);
    const auto it = configs.find(service_config_id);
    if (it == configs.end() || !it->second)
        return;
    // The map holds records by their protobuf base class, so the type is checked at run time. In
    // builds without assertions the null test below is what stops a wrong type.
    auto* config = dynamic_cast<pd::ctrl_service_config_t*>(it->second.get());
    assert(config != nullptr);
    if (config == nullptr)
        return;
    // Redone at every start and never marked changed: the file stays the authority.
    auto* main = config->mutable_settings()->mutable_main_listener();
    // An empty address or a port of 0 means "not given". With only the port set to 8443, the
    // address and both range limits stay as they were.
    if (!srv_cfg->bind_addr_ip.empty())
        main->set_address(srv_cfg->bind_addr_ip);
    if (srv_cfg->bind_addr_port != 0)
        main->set_port(srv_cfg->bind_addr_port);
    if (srv_cfg->port_range_low != 0)
        main->set_low_port(srv_cfg->port_range_low);
    if (srv_cfg->port_range_high != 0)
        main->set_high_port(srv_cfg->port_range_high);
}

bool config_mng_t::init_helper_tools()
{
    // The chain stops at the first tool that fails, and the later ones are never started. stop
    // still cleans up all four, so each cleanup has to cope with a tool that did not start.
    return tools::locale_mng_t::instance().startup() &&
           tools::geoip_resolver_t::instance().startup(main_cfg->geoip_db_path) &&
           tools::data_typer_t::instance().startup(main_cfg->storage_path) && tools::http_mng_t::instance().startup();
}

void config_mng_t::set_default_settings(pd::ctrl_service_config_t& config)
{
    // MergeFrom appends to repeated fields instead of replacing them, so this is meant for a fresh
    // record, as startup passes.
    config.mutable_settings()->MergeFrom(pd::builtin_service_settings());
}

void config_mng_t::set_state_store(std::unique_ptr<libplatform::state::state_store_t> store)
{
    // Takes ownership. It has to be called before startup, which makes the platform's store only
    // while none is set; a null store brings that default back.
    state_store = std::move(store);
    state_store_given = state_store != nullptr;
}

bool config_mng_t::load_main_storage(const std::string& db_path)
{
    logger.log_msg(lvl::EVENT, "Loading main storage: %s", db_path.c_str());
    auto mng_cfg = std::make_shared<libdb::db_mng_cfg_t>();
    auto sqlite_cfg = std::make_shared<libdb::storage::sqlite::db_sqlite_cfg_t>();
    sqlite_cfg->file_path = db_path;

    auto request = std::make_shared<libdb::request_t>("SELECT id, config FROM config_data;");
    request->is_query = true;
    auto response = std::make_shared<db_config_response_t>();
    // The callback keeps a plain pointer to this manager, which must outlive the request.
    response->completion = [this](std::vector<config_data_t>& rows) { on_config_rows(rows); };
    request->response = response;

    storage_started = db::db_storage_t::instance().startup(mng_cfg, sqlite_cfg, {request});
    return storage_started;
}

}  // namespace zorvane::service::manager
