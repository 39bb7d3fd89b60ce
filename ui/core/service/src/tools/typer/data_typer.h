#pragma once
// Types flows and applications from the type database ("storage.db"), which is read
// once at start into memory: protocol descriptions, port ranges, known applications
// with their protocol associations, and network-card vendors.
#include <tools/typer/vendor_mac_prefix.h>

#include <libpkt/proto/common/common.pb.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace zorvane::libdb::storage::sqlite {
class db_sqlite_t;
}

namespace zorvane::service::tools {

class data_typer_t {
public:
    struct proto_info_t {
        virtual ~proto_info_t() = default;
        std::int32_t app_id = -1;  // stays -1 unless the row is an application's association
        std::int32_t description_id = 0;
        std::int32_t type = 0;
    };
    struct app_info_t {
        virtual ~app_info_t() = default;
        std::int32_t id = -1;
        std::int32_t type = 0;
        proto_info_t proto;
    };
    struct port_info_t {
        virtual ~port_info_t() = default;
        std::int32_t id = -1;
        std::uint16_t port_l = 0;
        std::uint16_t port_h = 0;
        std::uint8_t transport = 0;  // bits of flow_t::protocol_e: 1 TCP, 2 UDP
        proto_info_t proto;
    };

    using apps_t = std::map<std::u16string, app_info_t>;
    using ports_t = std::vector<port_info_t>;
    using protocols_t = std::vector<libpkt::data::protocol_t>;
    using vendors_t = std::vector<vendor_mac_prefix_t>;
    // Takes the vendor list over by exchanging it with its own table.
    using vendor_sink_t = std::function<void(vendors_t&)>;

    static constexpr std::uint32_t unknown_app_type = 0x100;
    static constexpr std::uint32_t local_network_flag = 0x1000;

    static data_typer_t& instance();

    virtual ~data_typer_t() = default;
    data_typer_t(const data_typer_t&) = delete;
    data_typer_t& operator=(const data_typer_t&) = delete;

    // Where the vendor list goes at load (the network-node manager); set before startup.
    void set_vendor_sink(vendor_sink_t sink);

    // Reads the type database at `path` (UTF-8) read-only and closes it again. False for
    // an empty path, and with an ERROR line when no database file stands at the path;
    // a table that cannot be read is logged by the storage and stays empty.
    bool startup(const std::string& path);
    void cleanup() {}

    void type_flow(libpkt::data::flow_t& flow, const libpkt::data::application_info_t& app_info);
    void type_app(libpkt::data::application_info_t& app_info);
    // Calls `callback` once with a copy of the protocol list, after the lock is released.
    void get_protocols(const std::function<void(protocols_t&)>& callback);

protected:
    data_typer_t() = default;

    virtual void do_type_flow(libpkt::data::flow_t& flow, const libpkt::data::application_info_t& app_info);
    virtual void do_type_app(libpkt::data::application_info_t& app_info);

private:
    void load_protocols(libdb::storage::sqlite::db_sqlite_t& db);
    void load_ports(libdb::storage::sqlite::db_sqlite_t& db);
    void load_apps(libdb::storage::sqlite::db_sqlite_t& db);
    void load_vendors(libdb::storage::sqlite::db_sqlite_t& db);

    const app_info_t* find_app(const libpkt::data::application_info_t& app_info) const;
    const port_info_t* find_port(const libpkt::data::flow_t& flow) const;
    static std::u16string make_app_key(const std::u16string& file_name, const std::u16string& publisher);
    static void mark_local_network(libpkt::data::flow_t& flow);

    // The last application looked up, by its names as stored: a program's flows
    // come one after another, and its key is built (converted, upper-cased) once.
    struct last_app_t {
        bool valid = false;
        std::string filename;
        std::string publisher;
        const app_info_t* entry = nullptr;
    };

    std::mutex lock;
    mutable last_app_t last_app;
    apps_t apps;
    ports_t ports;
    protocols_t protocols;
    vendor_sink_t vendor_sink;
};

}  // namespace zorvane::service::tools
