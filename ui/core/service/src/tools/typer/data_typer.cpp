/*
 * Fills in-memory tables from an SQLite file once, then types applications and flows from them
 * without touching the file again. At startup each load function runs a query whose response
 * object collects the rows and passes them to a lambda, which swaps them into a member or gives
 * them to the vendor sink. Typing calls take the same mutex as the load and forward to the virtual
 * do_ functions, which search by application first and by remote port second. The private helpers
 * take no lock themselves and rely on the caller holding it.
 */
#include <tools/typer/data_typer.h>

#include <tools/locale_mng.h>
#include <tools/typer/typer_responses.h>

#include <libcore/log/log_mng.h>
#include <libcore/text.h>
#include <libdb/request.h>
#include <libdb/storage/sqlite/db_sqlite.h>

#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <system_error>

namespace zorvane::service::tools {

namespace {

namespace sqlite = libdb::storage::sqlite;

// An SQLite URI that opens the file read-only and never creates it.
std::string read_only_uri(const std::string& path)
{
    std::error_code ec;
    std::string abs = std::filesystem::absolute(path, ec).string();
    if (ec)
        abs = path;
    static const char hex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    // Works byte by byte, so a UTF-8 letter becomes several escapes. A "?" in a file name becomes
    // %3F; left as it is, it would start the query part and cut the path short.
    for (unsigned char c : abs) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
            uri.push_back(char(c));
        } else {
            uri.push_back('%');
            uri.push_back(hex[c >> 4]);
            uri.push_back(hex[c & 0xF]);
        }
    }
    return uri + "?mode=ro";
}

std::shared_ptr<libdb::request_t> make_query(const char* sql, std::shared_ptr<libdb::response_t> response)
{
    auto request = std::make_shared<libdb::request_t>(sql);
    request->is_query = true;
    request->response = std::move(response);
    return request;
}

}  // namespace

data_typer_t& data_typer_t::instance()
{
    static data_typer_t typer;
    return typer;
}

void data_typer_t::set_vendor_sink(vendor_sink_t sink) { vendor_sink = std::move(sink); }

bool data_typer_t::startup(const std::string& path)
{
    if (path.empty())
        return false;
    // The type database ships with the service: a missing one is an installation
    // fault, so it must not be created empty and leave everything untyped.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        libcore::log::logger.log_msg(libcore::log::ERROR, "Helper db not found %s", path.c_str());
        return false;
    }
    auto cfg = std::make_shared<sqlite::db_sqlite_cfg_t>();
    // An SQLite built without URI handling on by default could take the URI for a plain file name,
    // so it gets the bare path instead. There the file check above is what stops a missing
    // database from reaching the open call.
    cfg->file_path = sqlite3_compileoption_used("USE_URI") ? read_only_uri(path) : path;
    sqlite::db_sqlite_t db(cfg);
    if (!db.startup()) {
        libcore::log::logger.log_msg(libcore::log::ERROR, "Helper db not found %s", path.c_str());
        return false;
    }
    db.execute_one(std::make_shared<libdb::request_t>("pragma encoding=\"UTF-16\";"));
    // Every table is read once from start to end: a page cache the size of the file
    // would only add to the service's peak while the tables load.
    db.execute_one(std::make_shared<libdb::request_t>("pragma cache_size=-256;"));
    {
        // Held across all four loads, so a typing call sees either none of the new tables or all
        // of them.
        std::lock_guard<std::mutex> guard(lock);
        load_protocols(db);
        load_ports(db);
        load_apps(db);
        load_vendors(db);
    }
    db.cleanup();
    return true;
}

void data_typer_t::load_protocols(sqlite::db_sqlite_t& db)
{
    // The swap takes the rows over without copying them. When the query does not complete, the
    // callback is not run and the member keeps what it had.
    auto response = std::make_shared<db_proto_desc_response_t>([this](protocols_t& rows) { protocols.swap(rows); });
    db.execute_one(make_query("SELECT id, description FROM proto_description;", response));
}

void data_typer_t::load_ports(sqlite::db_sqlite_t& db)
{
    auto response = std::make_shared<db_port_info_response_t>([this](ports_t& rows) { ports.swap(rows); });
    db.execute_one(make_query("SELECT pi.id, pi.port_l, pi.port_h, pi.transport, pi.description_id, tt.type "
                              "FROM proto_port_info AS pi JOIN traffic_types AS tt ON pi.type_id = tt.id;",
                              response));
}

void data_typer_t::load_apps(sqlite::db_sqlite_t& db)
{
    // The cached entry points into the map that is about to be swapped out and destroyed with the
    // response, so it must be forgotten first.
    last_app.valid = false;
    auto apps_response = std::make_shared<db_apps_info_response_t>(
        [this](apps_t& rows) { apps.swap(rows); },
        [](const std::u16string& name, const std::u16string& publisher) {
            // find_app builds its key the same way, which makes the match independent of case.
            // Changing one side alone would make lookups miss.
            return locale_mng_t::instance().to_upper(make_app_key(name, publisher));
        });
    db.execute_one(make_query("SELECT ai.id, ai.publisher, ai.app_name, at.type "
                              "FROM app_info AS ai JOIN app_types AS at ON ai.app_type = at.id;",
                              apps_response));

    auto proto_response = std::make_shared<db_apps_proto_info_response_t>([this](std::vector<proto_info_t>& rows) {
        // A later association of an application replaces an earlier one.
        for (const auto& row : rows) {
            // The map is keyed by name, so finding an id takes a scan. An association whose id is
            // not in the map is dropped. That includes the id of an application row that lost to
            // an earlier row with the same key.
            for (auto& [key, app] : apps) {
                if (app.id == row.app_id) {
                    app.proto = row;
                    break;
                }
            }
        }
    });
    db.execute_one(make_query("SELECT pi.app_id, pi.description_id, tt.type "
                              "FROM proto_app_info AS pi JOIN traffic_types AS tt ON pi.type_id = tt.id;",
                              proto_response));
}

void data_typer_t::load_vendors(sqlite::db_sqlite_t& db)
{
    auto response = std::make_shared<db_vendors_info_response_t>([this](vendors_t& rows) {
        // Runs while startup holds the lock, so a sink that calls back into this object's typing
        // functions would deadlock. With no sink set, the vendor rows are read and discarded.
        if (vendor_sink)
            vendor_sink(rows);
    });
    db.execute_one(make_query("SELECT dvi.mac_prefix, dvi.vendor_name FROM device_vendor_info AS dvi;", response));
}

void data_typer_t::type_flow(libpkt::data::flow_t& flow, const libpkt::data::application_info_t& app_info)
{
    std::lock_guard<std::mutex> guard(lock);
    do_type_flow(flow, app_info);
}

void data_typer_t::type_app(libpkt::data::application_info_t& app_info)
{
    std::lock_guard<std::mutex> guard(lock);
    do_type_app(app_info);
}

void data_typer_t::get_protocols(const std::function<void(protocols_t&)>& callback)
{
    protocols_t copy;
    {
        // Only the copy is made under the lock, so the callback may change its list or call back
        // into the typer.
        std::lock_guard<std::mutex> guard(lock);
        copy = protocols;
    }
    if (callback)
        callback(copy);
}

void data_typer_t::do_type_app(libpkt::data::application_info_t& app_info)
{
    const app_info_t* entry = find_app(app_info);
    // An unknown application has its type replaced by the unknown flag, while a known one keeps
    // its bits and gains the entry's: 0x1 with an entry type of 0x4 gives 0x5.
    std::uint32_t type = unknown_app_type;
    if (entry != nullptr)
        type = app_info.app().type().type() | static_cast<std::uint32_t>(entry->type);
    app_info.mutable_app()->mutable_type()->set_type(type);
}

void data_typer_t::do_type_flow(libpkt::data::flow_t& flow, const libpkt::data::application_info_t& app_info)
{
    // Such flows keep their type untouched and do not get the local network flag either.
    if (flow.protocol() == libpkt::data::flow_t::other_k)
        return;

    const app_info_t* entry = find_app(app_info);
    // The association's id defaults to -1, so it equals the entry's id only after load_apps has
    // attached a row. A known application without one falls through to the port table.
    if (entry != nullptr && entry->proto.app_id == entry->id) {
        flow.mutable_type()->set_type(static_cast<std::uint32_t>(entry->proto.type | entry->proto.description_id));
    } else if (const port_info_t* port = find_port(flow)) {
        flow.mutable_type()->set_type(static_cast<std::uint32_t>(port->proto.type | port->proto.description_id));
    }
    // Must come last, because the set_type calls above overwrite the whole value and would erase
    // the flag.
    mark_local_network(flow);
}

const data_typer_t::app_info_t* data_typer_t::find_app(const libpkt::data::application_info_t& app_info) const
{
    const auto& app = app_info.app();
    // A miss is remembered too, as a null entry, so an unknown program is not looked up again for
    // each of its flows. The cache is changed from a const method, which is why callers need the
    // lock.
    if (last_app.valid && last_app.filename == app.filename() && last_app.publisher == app.publisher())
        return last_app.entry;
    const std::u16string key = locale_mng_t::instance().to_upper(
        make_app_key(libcore::le_bytes_to_wstr(app.filename()), libcore::le_bytes_to_wstr(app.publisher())));
    const auto it = apps.find(key);
    last_app.valid = true;
    last_app.filename = app.filename();
    last_app.publisher = app.publisher();
    last_app.entry = it == apps.end() ? nullptr : &it->second;
    return last_app.entry;
}

const data_typer_t::port_info_t* data_typer_t::find_port(const libpkt::data::flow_t& flow) const
{
    // Transport values are bits, so a row with 3 matches both TCP (1) and UDP (2).
    const std::uint32_t transport = static_cast<std::uint32_t>(flow.protocol()) & 0xFF;
    const std::uint32_t port = flow.remote().port();
    for (const auto& row : ports) {
        // Both ends of the range are included. Where ranges overlap, the row that was loaded first
        // wins.
        if ((row.transport & transport) != 0 && row.port_l <= port && port <= row.port_h)
            return &row;
    }
    return nullptr;
}

std::u16string data_typer_t::make_app_key(const std::u16string& file_name, const std::u16string& publisher)
{
    // The separator keeps pairs apart that would otherwise join alike: "ab" with "c" gives "ab|c",
    // "a" with "bc" gives "a|bc".
    return file_name + u"|" + publisher;
}

void data_typer_t::mark_local_network(libpkt::data::flow_t& flow)
{
    const auto& addr = flow.remote().host().addr();
    bool local = false;
    if (addr.family() == libpkt::data::ip_addr_t::ipv4_k) {
        // The first octet is the value's lowest byte.
        const std::uint32_t v = addr.ipv4();
        const std::uint32_t a = v & 0xFF, b = (v >> 8) & 0xFF;
        local = a == 10 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168);
    } else if (addr.family() == libpkt::data::ip_addr_t::ipv6_k) {
        // Unique local addresses, fc00::/7 (fd00::/8 is the half in use).
        const std::string& bytes = addr.ipv6();
        // The mask drops the lowest bit, so both 0xFC and 0xFD pass. An empty address is rejected
        // before its first byte is read.
        local = !bytes.empty() && (std::uint8_t(bytes[0]) & 0xFE) == 0xFC;
    } else {
        return;
    }
    if (local)
        flow.mutable_type()->set_type(flow.type().type() | local_network_flag);
}

}  // namespace zorvane::service::tools
